// The SDK's own client drives the installed bridge: it starts the bridge as an MCP client starts
// any server, then lists and calls the tools of the server behind the stand-in host application.
//   node client.mjs BRIDGE SOCKET KEYS CLIENT_ID WRONG_CLIENT_ID
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';

const [bridge, socket, keys, clientId, wrongClientId] = process.argv.slice(2);

function transportFor(id) {
  return new StdioClientTransport({
    command: bridge,
    args: ['--socket', socket, '--keys', keys, '--client', id],
    stderr: 'pipe',
  });
}

function textOf(result) {
  assert.equal(result.isError ?? false, false, JSON.stringify(result).slice(0, 300));
  return result.content[0].text;
}

const client = new Client({ name: 'krelvo-sdk-test', version: '1.0.0' });
await client.connect(transportFor(clientId));
console.log(`connected to ${client.getServerVersion().name}`);

const { tools } = await client.listTools();
assert.deepEqual(tools.map(t => t.name).sort(), ['echo', 'measure']);
console.log(`tools: ${tools.map(t => t.name).join(', ')}`);

assert.equal(textOf(await client.callTool({ name: 'echo', arguments: { text: 'xin chào' } })), 'xin chào');

// About 4 MiB of mixed scripts, both ways: the bridge relays in 64 KiB reads.
const big = Array.from({ length: 200000 }, (_, i) => `${i}:Ω€𝄞 `).join('');
const echoed = textOf(await client.callTool({ name: 'echo', arguments: { text: big } }));
assert.equal(echoed.length, big.length);
assert.ok(echoed === big, 'the large argument came back changed');
const measured = textOf(await client.callTool({ name: 'measure', arguments: { text: big } }));
assert.equal(measured, `${big.length} ${createHash('sha256').update(big).digest('hex')}`);
console.log(`large argument: ${Buffer.byteLength(big)} bytes round trip unchanged`);
await client.close();

// A client the host application does not know: the bridge ends before the protocol starts, and
// the SDK reports the failed start instead of hanging.
const stranger = new Client({ name: 'krelvo-sdk-test', version: '1.0.0' });
const refused = transportFor(wrongClientId);
let refusal = '';
refused.stderr.on('data', chunk => { refusal += chunk; });
await assert.rejects(stranger.connect(refused));
await new Promise(resolve => setTimeout(resolve, 200));
assert.match(refusal, /Krelvo Ulmora từ chối kết nối: unknown app/);
console.log(`refused client: ${refusal.trim()}`);
