// A small MCP server built with the SDK, standing behind the stand-in host application: the
// bridge's client reaches it through the socket. Its tools return what they were given.
import { createHash } from 'node:crypto';
import { McpServer } from '@modelcontextprotocol/sdk/server/mcp.js';
import { StdioServerTransport } from '@modelcontextprotocol/sdk/server/stdio.js';
import { z } from 'zod';

const server = new McpServer({ name: 'standin-tools', version: '1.0.0' });

server.registerTool('echo', {
  description: 'Returns its text unchanged',
  inputSchema: { text: z.string() },
}, async ({ text }) => ({ content: [{ type: 'text', text }] }));

server.registerTool('measure', {
  description: 'Length in UTF-16 units and SHA-256 of its text',
  inputSchema: { text: z.string() },
}, async ({ text }) => ({
  content: [{ type: 'text', text: `${text.length} ${createHash('sha256').update(text).digest('hex')}` }],
}));

await server.connect(new StdioServerTransport());
