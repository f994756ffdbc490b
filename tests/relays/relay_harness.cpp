// Process-level harness for the relay tests: child processes on pipes, Unix-socket listeners
// (one of them as another user), bounded reads, and a two-way random stream with SHA-256 hashes.
#include "relay_harness.h"

#include <fcntl.h>
#include <grp.h>
#include <openssl/evp.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <random>

// Starts relays on pipes, serves the socket they connect to, and moves data through both under
// deadlines. Process starts go through startOnPipes, and the timed reads and accepts go through
// waitFor, which measures against a nowMs deadline. Records returned to the tests own their
// descriptors and pids, and -1 marks one that is closed or reaped, so the clean-up functions can
// tell what is left. Failures to set up pipes, directories or ordinary listeners abort the test
// program, while relay failures come back as values. The last part holds a relay at a system call
// with ptrace.
const char* const BridgePath = RELAY_MCP_PATH;
const char* const HostPath = RELAY_CHROME_HOST_PATH;
const char* const StandInPath = RELAY_STANDIN_PATH;

// Uses the monotonic clock, so a change of the wall clock cannot stretch or cut a deadline.
static long nowMs()
{
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1000L + t.tv_nsec / 1000000L;
}

// Waits for events on one descriptor until deadline (a nowMs value); false on time-out.
static bool waitFor(int fd, short events, long deadline)
{
    for (;;) {
        long left = deadline - nowMs();
        // A negative time-out would make poll wait for ever. With 0, a passed deadline still gets
        // one look, so data already there is found.
        if (left < 0)
            left = 0;
        struct pollfd slot = {fd, events, 0};
        int ready = poll(&slot, 1, (int)left);
        // The loop works out the remaining time again, so repeated signals do not extend the wait.
        if (ready < 0 && errno == EINTR)
            continue;
        // Also true when poll reports only a hang-up or error, so callers learn of an ended stream
        // from the read that follows.
        return ready > 0;
    }
}

// Starts argv with its standard input, output and error on fresh pipes whose other ends go into
// process; prepare runs in the child after the redirections, right before the exec.
static void startOnPipes(const std::vector<std::string>& argv, RelayProcess& process,
                         const std::function<void()>& prepare)
{
    int in[2], out[2], err[2];
    // Close-on-exec keeps the original pipe ends out of the relay. If it inherited the write end
    // of its own input, it would never see end of input.
    if (pipe2(in, O_CLOEXEC) || pipe2(out, O_CLOEXEC) || pipe2(err, O_CLOEXEC))
        abort();
    process.pid = fork();
    if (process.pid == 0) {
        // The copies made by dup2 do not carry close-on-exec, so these three survive the exec.
        dup2(in[0], 0);
        dup2(out[1], 1);
        dup2(err[1], 2);
        prepare();
        std::vector<char*> args;
        for (const auto& a : argv)
            args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        // No PATH search takes place: argv[0] must be the path of the binary. Ignored signals stay
        // ignored across the exec, so the relay inherits the SIGPIPE setting made below.
        execv(args[0], args.data());
        // Skips the exit handlers and buffered output copied from the test program. A binary that
        // cannot be run shows up as status 127.
        _exit(127);
    }
    // The parent must drop its copies of the child's ends, or reading the output would not reach
    // end of stream when the relay exits.
    close(in[0]);
    close(out[1]);
    close(err[1]);
    process.input = in[1];
    process.output = out[0];
    process.error = err[0];
}

RelayProcess startProcess(const std::vector<std::string>& argv, const StartOptions& options)
{
    RelayProcess process;
    startOnPipes(argv, process, [&options] {
        // The non-blocking flag belongs to the pipe end, not to the process, so the test's
        // opposite ends keep blocking.
        for (int fd : {0, 1})
            if (options.nonBlockingStreams)
                fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
        if (options.closedDescriptor >= 0)
            close(options.closedDescriptor);
    });
    return process;
}

// Polls every 2 ms and sets pid to -1 once the child is reaped. Call it only while pid is
// positive: waitpid and kill give -1 a wider meaning.
int waitExit(RelayProcess& process, int timeoutMs)
{
    long deadline = nowMs() + timeoutMs;
    for (;;) {
        int status;
        pid_t done = waitpid(process.pid, &status, WNOHANG);
        if (done == process.pid) {
            process.pid = -1;
            // A child killed by SIGKILL, signal 9, gives 137.
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
        // Checked after waitpid, so a child that has already ended gives its real status even with
        // a time-out of 0.
        if (nowMs() > deadline) {
            kill(process.pid, SIGKILL);
            waitpid(process.pid, &status, 0);
            process.pid = -1;
            return -1;
        }
        usleep(2000);
    }
}

void closeInput(RelayProcess& process)
{
    if (process.input >= 0)
        close(process.input);
    process.input = -1;
}

// Safe to repeat, since each part is skipped once its field is -1. The time-out of 0 leaves a
// running child hardly any time before it is killed, so tests that check the exit status call
// waitExit first.
void finish(RelayProcess& process)
{
    closeInput(process);
    if (process.pid > 0)
        waitExit(process, 0);
    for (int* fd : {&process.output, &process.error})
        if (*fd >= 0)
            close(*fd), *fd = -1;
}

std::string makeTempDir()
{
    // mkdtemp writes the chosen name over the X characters, so this has to be a writable array.
    char pattern[] = "/tmp/relay-test-XXXXXX";
    if (!mkdtemp(pattern))
        abort();
    return pattern;
}

void removeTree(const std::string& path)
{
    // With an error code, remove_all reports a failure here instead of throwing during clean-up.
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
}

void writeFile(const std::string& path, const std::string& bytes)
{
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0 || !writeAllBytes(fd, bytes))
        abort();
    close(fd);
}

static int listenOn(const std::string& path, int backlog = 8)
{
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    struct sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    // The path must be shorter than sun_path, so that the zeroed structure leaves a terminating
    // zero after it.
    if (fd < 0 || path.size() >= sizeof address.sun_path)
        return -1;
    memcpy(address.sun_path, path.data(), path.size());
    if (bind(fd, (struct sockaddr*)&address, sizeof address) || listen(fd, backlog)) {
        close(fd);
        return -1;
    }
    return fd;
}

Listener listenAt(const std::string& path)
{
    Listener listener;
    // An empty dir records that the caller chose the path; closeListener then removes the socket
    // file but no directory.
    listener.dir = path.empty() ? makeTempDir() : "";
    listener.path = path.empty() ? listener.dir + "/s" : path;
    listener.fd = listenOn(listener.path);
    if (listener.fd < 0)
        abort();
    return listener;
}

// With a backlog of 0 the kernel queues exactly one connection.
Listener fullListener(int* queued)
{
    Listener listener;
    listener.dir = makeTempDir();
    listener.path = listener.dir + "/s";
    listener.fd = listenOn(listener.path, 0);
    *queued = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    struct sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    // Needs no length check, because the path made above is always 24 bytes.
    memcpy(address.sun_path, listener.path.data(), listener.path.size());
    // A Unix-socket connect succeeds as soon as it is queued, with no accept needed. That takes
    // the only place.
    if (listener.fd < 0 || connect(*queued, (struct sockaddr*)&address, sizeof address) != 0)
        abort();
    return listener;
}

void closeListener(Listener& listener)
{
    if (listener.fd >= 0)
        close(listener.fd);
    listener.fd = -1;
    unlink(listener.path.c_str());
    if (!listener.dir.empty())
        removeTree(listener.dir);
}

int acceptWithin(int listenFd, int timeoutMs)
{
    if (!waitFor(listenFd, POLLIN, nowMs() + timeoutMs))
        return -1;
    // Close-on-exec matters here: a relay started later would otherwise hold this connection open
    // and hide its end.
    return accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
}

// Reads until stop says enough, the stream ends, or the deadline passes.
template <typename Stop>
static std::string readUntil(int fd, int timeoutMs, size_t limit, Stop stop)
{
    std::string data;
    long deadline = nowMs() + timeoutMs;
    char chunk[65536];
    // The limit and stop are tested before waiting, so a read that already has enough returns at
    // once. One deadline covers the whole loop, not each read.
    while (data.size() < limit && !stop(data) && waitFor(fd, POLLIN, deadline)) {
        // Never asks for more than is still missing, so later bytes stay for the next call. With a
        // limit of 100 and 60 bytes in hand, it asks for 40.
        size_t want = std::min(sizeof chunk, limit - data.size());
        ssize_t got = read(fd, chunk, want);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        data.append(chunk, (size_t)got);
    }
    return data;
}

std::string readAll(int fd, int timeoutMs)
{
    return readUntil(fd, timeoutMs, SIZE_MAX, [](const std::string&) { return false; });
}

std::string readExactly(int fd, size_t count, int timeoutMs)
{
    return readUntil(fd, timeoutMs, count, [](const std::string&) { return false; });
}

// Reads one byte at a time, so whatever follows the line feed stays in the descriptor for the next
// reader.
std::string readLine(int fd, int timeoutMs)
{
    std::string line;
    long deadline = nowMs() + timeoutMs;
    char byte;
    while (waitFor(fd, POLLIN, deadline) && read(fd, &byte, 1) == 1) {
        line += byte;
        if (byte == '\n')
            break;
    }
    return line;
}

// Has no time-out and expects a blocking descriptor; on a non-blocking one a full buffer returns
// false with part of the data written.
bool writeAllBytes(int fd, const std::string& bytes)
{
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        done += (size_t)n;
    }
    return true;
}

bool endsWithNoData(int fd, int timeoutMs)
{
    if (!waitFor(fd, POLLIN, nowMs() + timeoutMs))
        return false;
    char byte;
    // If data did arrive, this takes one byte of it, so the stream cannot be compared in full
    // afterwards.
    return read(fd, &byte, 1) <= 0;
}

std::string frame(const std::string& text)
{
    uint32_t length = (uint32_t)text.size();
    std::string bytes(4, '\0');
    // Lowest byte first: a length of 300, or 0x12c, becomes 2c 01 00 00.
    for (int i = 0; i < 4; i++)
        bytes[i] = (char)((length >> (8 * i)) & 0xff);
    return bytes + text;
}

std::string decimal(long value) { return std::to_string(value); }

// The same seed gives the same bytes in each run, so a failed exchange can be repeated.
static std::string randomBytes(size_t count, uint64_t seed)
{
    std::mt19937_64 generator(seed);
    std::string bytes(count, '\0');
    for (size_t i = 0; i < count; i += 8) {
        uint64_t word = generator();
        // The last word may be cut short: for a count of 20 the copies are 8, 8 and 4 bytes.
        memcpy(&bytes[i], &word, std::min<size_t>(8, count - i));
    }
    return bytes;
}

// Finishes the digest and frees the context, so the caller must not use it again.
static std::string hexDigest(EVP_MD_CTX* context)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    EVP_DigestFinal_ex(context, digest, &size);
    EVP_MD_CTX_free(context);
    static const char hex[] = "0123456789abcdef";
    std::string text;
    for (unsigned int i = 0; i < size; i++)
        text += {hex[digest[i] >> 4], hex[digest[i] & 15]};
    return text;
}

static EVP_MD_CTX* newDigest()
{
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    EVP_DigestInit_ex(context, EVP_sha256(), nullptr);
    return context;
}

static std::string digestOf(const std::string& bytes)
{
    EVP_MD_CTX* context = newDigest();
    EVP_DigestUpdate(context, bytes.data(), bytes.size());
    return hexDigest(context);
}

// Writes the next piece of data at *done into fd; false when the descriptor failed.
static bool pushSome(int fd, const std::string& data, size_t* done)
{
    // Offers at most 256 KiB per call, so the loop in exchangeRandom soon gets back to the other
    // direction.
    size_t piece = std::min<size_t>(1 << 18, data.size() - *done);
    ssize_t n = write(fd, data.data() + *done, piece);
    if (n < 0)
        return errno == EAGAIN || errno == EINTR;
    *done += (size_t)n;
    return true;
}

// Reads what is there from fd into the digest; false at the end of the stream or on an error.
static bool pullSome(int fd, EVP_MD_CTX* digest, size_t* received)
{
    // Static, to keep 256 KiB off the stack. The contents matter only within one call.
    static char chunk[1 << 18];
    ssize_t n = read(fd, chunk, sizeof chunk);
    if (n < 0)
        return errno == EAGAIN || errno == EINTR;
    if (n == 0)
        return false;
    EVP_DigestUpdate(digest, chunk, (size_t)n);
    *received += (size_t)n;
    return true;
}

Exchange exchangeRandom(int relayIn, int relayOut, int hostFd, size_t bytes, int timeoutMs)
{
    // Different seeds give each direction its own data, so bytes sent back the wrong way cannot
    // match the expected hash.
    std::string up = randomBytes(bytes, 1), down = randomBytes(bytes, 2);
    Exchange result;
    result.upSentHash = digestOf(up);
    result.downSentHash = digestOf(down);
    EVP_MD_CTX *upDigest = newDigest(), *downDigest = newDigest();
    // With blocking descriptors a large write could stall this single thread while the relay waits
    // for its output to be read, and neither side would move.
    for (int fd : {relayIn, relayOut, hostFd})
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    long deadline = nowMs() + timeoutMs;
    bool alive = true;
    while (alive && (result.upReceived < bytes || result.downReceived < bytes)) {
        if (nowMs() > deadline) {
            result.timedOut = true;
            break;
        }
        short hostEvents = (short)((result.downSent < bytes ? POLLOUT : 0) | (result.upReceived < bytes ? POLLIN : 0));
        // poll ignores negative descriptors. Without this, a direction that is done but still
        // writable would wake the loop constantly.
        struct pollfd slots[3] = {{result.upSent < bytes ? relayIn : -1, POLLOUT, 0},
                                  {result.downReceived < bytes ? relayOut : -1, POLLIN, 0},
                                  {hostEvents ? hostFd : -1, hostEvents, 0}};
        // Waits at most 200 ms, so the deadline is checked even when nothing moves.
        if (poll(slots, 3, 200) <= 0)
            continue;
        // Any event counts, including an error: if the relay has closed its input, the write fails
        // and ends the exchange.
        if (slots[0].revents)
            alive = pushSome(relayIn, up, &result.upSent);
        if (alive && slots[1].revents)
            alive = pullSome(relayOut, downDigest, &result.downReceived);
        if (alive && (slots[2].revents & POLLOUT))
            alive = pushSome(hostFd, down, &result.downSent);
        // A hang-up can arrive with data still queued, so it leads to a read; only a read of 0
        // bytes or a real error stops the loop.
        if (alive && (slots[2].revents & (POLLIN | POLLHUP | POLLERR)))
            alive = pullSome(hostFd, upDigest, &result.upReceived);
    }
    // Covers whatever arrived, so a broken or timed-out exchange still returns usable counts and
    // hashes.
    result.upReceivedHash = hexDigest(upDigest);
    result.downReceivedHash = hexDigest(downDigest);
    for (int fd : {relayIn, relayOut, hostFd})
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return result;
}

bool canRunAsOtherUser() { return geteuid() == 0 && getpwnam("nobody") != nullptr; }

// The child's side: become nobody, listen, accept one connection and count what it carries.
[[noreturn]] static void runForeignListener(const std::string& path, int ready, int report)
{
    struct passwd* nobody = getpwnam("nobody");
    // The order matters: once setuid has given up root, the process may no longer change its
    // groups.
    if (!nobody || setgroups(0, nullptr) || setgid(nobody->pw_gid) || setuid(nobody->pw_uid))
        _exit(1);
    int fd = listenOn(path);
    char ok = fd >= 0 ? 'y' : 'n';
    // Sends the answer on failure too, so the parent does not sit out its time-out.
    if (write(ready, &ok, 1) != 1 || fd < 0)
        _exit(1);
    int conn = acceptWithin(fd, 10000);
    // Remains -1 if nobody connects, which keeps that apart from a connection that carried 0
    // bytes.
    long count = -1;
    if (conn >= 0) {
        count = 0;
        char chunk[4096];
        ssize_t got;
        while (waitFor(conn, POLLIN, nowMs() + 10000) && (got = read(conn, chunk, sizeof chunk)) > 0)
            count += got;
    }
    if (write(report, &count, sizeof count) != (ssize_t)sizeof count)
        _exit(1);
    _exit(0);
}

ForeignListener startForeignListener()
{
    ForeignListener listener;
    listener.dir = makeTempDir();
    // mkdtemp makes the directory accessible to its owner alone, so nobody could not create the
    // socket in it otherwise.
    chmod(listener.dir.c_str(), 0777);
    listener.path = listener.dir + "/s";
    int ready[2], report[2];
    if (pipe2(ready, O_CLOEXEC) || pipe2(report, O_CLOEXEC))
        abort();
    listener.pid = fork();
    if (listener.pid == 0)
        runForeignListener(listener.path, ready[1], report[1]);
    // With the parent's write ends closed, a child that dies early gives end of stream rather than
    // a full wait.
    close(ready[1]);
    close(report[1]);
    listener.report = report[0];
    std::string answer = readExactly(ready[0], 1, 5000);
    close(ready[0]);
    // Clears pid to -1, which is how the caller learns that the start failed.
    if (answer != "y")
        stopForeignListener(listener);
    return listener;
}

long receivedBytes(ForeignListener& listener, int timeoutMs)
{
    std::string bytes = readExactly(listener.report, sizeof(long), timeoutMs);
    long count = -1;
    if (bytes.size() == sizeof count)
        memcpy(&count, bytes.data(), sizeof count);
    return count;
}

void stopForeignListener(ForeignListener& listener)
{
    if (listener.pid > 0) {
        // Harmless if the child has already exited: until it is reaped, its pid cannot pass to
        // another process.
        kill(listener.pid, SIGKILL);
        waitpid(listener.pid, nullptr, 0);
    }
    listener.pid = -1;
    if (listener.report >= 0)
        close(listener.report);
    listener.report = -1;
    removeTree(listener.dir);
}

// A relay that has ended must show up as a failed write in the test, not kill it.
static const bool IgnoringSigpipe = signal(SIGPIPE, SIG_IGN) != SIG_ERR;

#if defined(__x86_64__)
#include <sys/ptrace.h>
#include <sys/syscall.h>
#include <sys/user.h>

// Runs the traced child from one system-call stop to the next; false once it is gone.
static bool nextSyscallStop(pid_t pid)
{
    int status;
    for (;;) {
        if (ptrace(PTRACE_SYSCALL, pid, nullptr, nullptr) != 0 || waitpid(pid, &status, 0) != pid)
            return false;
        if (WIFEXITED(status) || WIFSIGNALED(status))
            return false;
        // The 0x80 bit, set because of PTRACE_O_TRACESYSGOOD, tells system-call stops from signal
        // stops. The loop resumes from signal stops without delivering the signal.
        if (WIFSTOPPED(status) && WSTOPSIG(status) == (SIGTRAP | 0x80))
            return true;
    }
}

bool startStoppedAtFirstWrite(const std::vector<std::string>& argv, RelayProcess& process)
{
    // Asking to be traced makes the child stop right after a successful exec, which the waitpid
    // below collects.
    startOnPipes(argv, process, [] { ptrace(PTRACE_TRACEME, 0, nullptr, nullptr); });
    int status;
    if (waitpid(process.pid, &status, 0) != process.pid || !WIFSTOPPED(status))
        return false;
    ptrace(PTRACE_SETOPTIONS, process.pid, nullptr, PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL);
    // A system call stops the child twice, on entry and on exit, so this flips at each stop.
    bool entering = true;
    while (nextSyscallStop(process.pid)) {
        struct user_regs_struct regs;
        ptrace(PTRACE_GETREGS, process.pid, nullptr, &regs);
        // On x86-64 orig_rax holds the call number and rdi its first argument, here the
        // descriptor. Stopping on entry means none of the bytes have been written yet.
        if (entering && regs.orig_rax == SYS_write && regs.rdi != 2)
            return true;
        entering = !entering;
    }
    return false;
}

// Detaching lets the held write go ahead and the relay run on untraced.
void resumeTraced(RelayProcess& process) { ptrace(PTRACE_DETACH, process.pid, nullptr, nullptr); }
#else
// Still starts the relay, so a caller that gets false has a process to pass to finish.
bool startStoppedAtFirstWrite(const std::vector<std::string>& argv, RelayProcess& process)
{
    process = startProcess(argv);
    return false;
}

void resumeTraced(RelayProcess&) {}
#endif
