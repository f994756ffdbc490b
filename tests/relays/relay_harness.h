// Process-level harness for the relay tests: starts a relay with pipes on its standard streams,
// plays the host application on a real Unix socket, and bounds every wait with a time-out so a
// hung relay fails the test instead of blocking the suite.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

extern const char* const BridgePath;   // the built krelvo-ulmora-mcp
extern const char* const HostPath;     // the built krelvo-ulmora-chrome-host
extern const char* const StandInPath;  // tools/host-standin

// A started relay: the test writes its standard input and reads its output and error.
struct RelayProcess {
    pid_t pid = -1;
    int input = -1;   // write end of the child's standard input
    int output = -1;  // read end of the child's standard output
    int error = -1;   // read end of the child's standard error
};

// How the child's standard streams are handed over, for the hostile starts.
struct StartOptions {
    int closedDescriptor = -1;        // 0, 1 or 2: started with that descriptor closed
    bool nonBlockingStreams = false;  // the child's standard input and output are non-blocking
};
RelayProcess startProcess(const std::vector<std::string>& argv, const StartOptions& options = {});
// Closes the test's ends and reaps the child (killing it if it is still running).
void finish(RelayProcess& process);
// Exit status once the child has ended, or -1 if it is still running after timeoutMs (then it
// is killed). A child that died of a signal gives 128 + the signal.
int waitExit(RelayProcess& process, int timeoutMs);
void closeInput(RelayProcess& process);

// A fresh directory under /tmp, removed with everything in it by removeTree.
std::string makeTempDir();
void removeTree(const std::string& path);
void writeFile(const std::string& path, const std::string& bytes);

// A listening Unix socket at path (in a fresh directory unless path is given).
struct Listener {
    std::string dir;
    std::string path;
    int fd = -1;
};
Listener listenAt(const std::string& path = "");
// A listener that stopped accepting: its queue is full with one connection nobody accepted, so a
// further connect() blocks. The queued connection's descriptor is kept in queued.
Listener fullListener(int* queued);
void closeListener(Listener& listener);
// Accepted connection, or -1 if nobody connected within timeoutMs.
int acceptWithin(int listenFd, int timeoutMs);

// Everything until the end of the stream, or what arrived before timeoutMs ran out.
std::string readAll(int fd, int timeoutMs);
// Exactly count bytes; fewer if the stream ends or timeoutMs passes first.
std::string readExactly(int fd, size_t count, int timeoutMs);
// Bytes up to and including the first line feed (or what arrived before the stream ended).
std::string readLine(int fd, int timeoutMs);
bool writeAllBytes(int fd, const std::string& bytes);
// True when the stream ends (read gives 0 or an error) within timeoutMs, with nothing before it.
bool endsWithNoData(int fd, int timeoutMs);

// A native-messaging frame: the text's length in 4 little-endian bytes, then the text.
std::string frame(const std::string& text);
std::string decimal(long value);

// The results of pushing `bytes` random bytes each way at once through a relay.
struct Exchange {
    size_t upSent = 0, upReceived = 0;      // relay's standard input -> host side
    size_t downSent = 0, downReceived = 0;  // host side -> relay's standard output
    std::string upSentHash, upReceivedHash, downSentHash, downReceivedHash;
    bool timedOut = false;
};
Exchange exchangeRandom(int relayIn, int relayOut, int hostFd, size_t bytes, int timeoutMs);

// A listener run by a forked child as the user nobody. receivedBytes() reports how many bytes
// its one accepted connection carried before it ended.
struct ForeignListener {
    pid_t pid = -1;
    std::string dir;
    std::string path;
    int report = -1;  // read end of the child's report pipe
};
bool canRunAsOtherUser();
ForeignListener startForeignListener();
long receivedBytes(ForeignListener& listener, int timeoutMs);
void stopForeignListener(ForeignListener& listener);

// Starts the bridge under ptrace and stops it at its first write to a descriptor other than
// standard error (the hello). Returns false where that cannot be done (no ptrace, not x86-64);
// the caller then resumes it with resumeTraced.
bool startStoppedAtFirstWrite(const std::vector<std::string>& argv, RelayProcess& process);
void resumeTraced(RelayProcess& process);
