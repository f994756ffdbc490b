// Relay benchmark driver: pushes large streams each way and small-message round trips through
// each candidate relay (the two relays, socat, and a bare poll loop as the floor), side by side
// in interleaved rounds, and prints medians, the end-of-stream delay, peak memory and ratios.
// Usage: relay-bench BIN-DIR [MiB-per-run] [rounds]
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

enum class Hello { None, Line, Frame };

struct Candidate {
    std::string name;
    std::vector<std::string> argv;
    Hello hello;
};

struct Session {
    pid_t pid = -1;
    int in = -1;    // candidate's standard input
    int out = -1;   // candidate's standard output
    int conn = -1;  // our end of its socket connection
};

struct Figures {
    std::vector<double> up, down, roundTrip, endMs, rssKiB, cpuPerGiB;
};

static const size_t BlockSize = 1 << 20;  // the feeding and draining write/read size
static char SourceBlock[BlockSize];
static std::string Dir, SocketPath;
static int ListenFd = -1;

static double seconds()
{
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

static void die(const char* what)
{
    perror(what);
    exit(1);
}

static bool writeFully(int fd, const char* bytes, size_t length)
{
    while (length > 0) {
        ssize_t n = write(fd, bytes, length);
        if (n <= 0)
            return false;
        bytes += n;
        length -= (size_t)n;
    }
    return true;
}

static bool readFully(int fd, char* bytes, size_t length)
{
    while (length > 0) {
        ssize_t n = read(fd, bytes, length);
        if (n <= 0)
            return false;
        bytes += n;
        length -= (size_t)n;
    }
    return true;
}

static void setUp()
{
    char pattern[] = "/tmp/relay-bench-XXXXXX";
    if (!mkdtemp(pattern))
        die("mkdtemp");
    Dir = pattern;
    SocketPath = Dir + "/s";
    mkdir((Dir + "/keys").c_str(), 0700);
    std::ofstream(Dir + "/keys/bench") << std::string(64, 'b') << "\n";
    ListenFd = socket(AF_UNIX, SOCK_STREAM, 0);
    struct sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    strcpy(address.sun_path, SocketPath.c_str());
    if (bind(ListenFd, (struct sockaddr*)&address, sizeof address) || listen(ListenFd, 4))
        die("listen");
    std::mt19937_64 generator(7);
    for (size_t i = 0; i < BlockSize; i += 8) {
        uint64_t word = generator();
        memcpy(SourceBlock + i, &word, 8);
    }
}

// Completes the candidate's hello as the host application would.
static void answerHello(Session& s, Hello hello)
{
    char byte, text[512];
    if (hello == Hello::Line) {
        do
            if (read(s.conn, &byte, 1) != 1)
                die("hello line");
        while (byte != '\n');
        writeFully(s.conn, "OK\n", 3);
    } else if (hello == Hello::Frame) {
        uint32_t length;
        if (!readFully(s.conn, (char*)&length, 4) || length > sizeof text || !readFully(s.conn, text, length))
            die("hello frame");
    }
}

static Session openSession(const Candidate& c)
{
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) || pipe2(out, O_CLOEXEC))
        die("pipe");
    Session s;
    s.pid = fork();
    if (s.pid == 0) {
        dup2(in[0], 0);
        dup2(out[1], 1);
        std::vector<char*> args;
        for (const auto& a : c.argv)
            args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execvp(args[0], args.data());
        _exit(127);
    }
    close(in[0]);
    close(out[1]);
    s.in = in[1];
    s.out = out[0];
    s.conn = accept(ListenFd, nullptr, nullptr);
    if (s.conn < 0)
        die("accept");
    answerHello(s, c.hello);
    return s;
}

// Peak resident memory of the candidate so far, in KiB.
static double peakRssKiB(pid_t pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0)
            return atof(line.c_str() + 6);
    return 0;
}

// CPU time the candidate has used so far, in milliseconds (the scheduler's own count, in ns).
static double cpuMs(pid_t pid)
{
    std::ifstream schedstat("/proc/" + std::to_string(pid) + "/schedstat");
    double ns = 0;
    schedstat >> ns;
    return ns / 1e6;
}

static void closeSession(Session& s)
{
    for (int fd : {s.in, s.out, s.conn})
        if (fd >= 0)
            close(fd);
    if (s.pid > 0) {
        kill(s.pid, SIGKILL);
        waitpid(s.pid, nullptr, 0);
    }
}

// MiB/s of `bytes` written in large blocks into `into` and read back out of `from`.
static double stream(int into, int from, size_t bytes)
{
    double start = seconds();
    std::thread source([into, bytes] {
        for (size_t sent = 0; sent < bytes; sent += BlockSize)
            if (!writeFully(into, SourceBlock, std::min(BlockSize, bytes - sent)))
                return;
    });
    static char sink[BlockSize];
    size_t received = 0;
    while (received < bytes) {
        ssize_t n = read(from, sink, sizeof sink);
        if (n <= 0)
            break;
        received += (size_t)n;
    }
    double elapsed = seconds() - start;
    source.join();
    if (received < bytes)
        die("stream ended early");
    return (double)bytes / (1 << 20) / elapsed;
}

// Mean microseconds for a 64-byte message to go in, be echoed by the host, and come back.
static double roundTrip(Session& s, int count)
{
    char message[64], back[64];
    memset(message, 'm', sizeof message);
    double start = seconds();
    for (int i = 0; i < count; i++) {
        if (!writeFully(s.in, message, sizeof message) || !readFully(s.conn, back, sizeof back) ||
            !writeFully(s.conn, back, sizeof back) || !readFully(s.out, back, sizeof back))
            die("round trip");
    }
    return (seconds() - start) / count * 1e6;
}

// Milliseconds from closing the candidate's input until the host has seen the end of the stream
// and the candidate has exited.
static double endDelayMs(Session& s)
{
    char byte;
    double start = seconds();
    close(s.in);
    s.in = -1;
    while (read(s.conn, &byte, 1) > 0) {
    }
    waitpid(s.pid, nullptr, 0);
    s.pid = -1;
    return (seconds() - start) * 1e3;
}

static void measure(const Candidate& c, size_t bytes, Figures& f)
{
    Session s = openSession(c);
    f.up.push_back(stream(s.in, s.conn, bytes));
    f.down.push_back(stream(s.conn, s.out, bytes));
    f.cpuPerGiB.push_back(cpuMs(s.pid) / ((double)(2 * bytes) / (1 << 30)));
    f.roundTrip.push_back(roundTrip(s, 5000));
    f.rssKiB.push_back(peakRssKiB(s.pid));
    f.endMs.push_back(endDelayMs(s));
    closeSession(s);
}

static double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// The best round: the most MiB/s, the least CPU, time and memory. Other load on the machine
// only ever slows a round down, so the best round is the closest to the candidate's own cost.
static Figures best(const Figures& f)
{
    auto most = [](const std::vector<double>& v) { return std::vector<double>{*std::max_element(v.begin(), v.end())}; };
    auto least = [](const std::vector<double>& v) {
        return std::vector<double>{*std::min_element(v.begin(), v.end())};
    };
    return {most(f.up), most(f.down), least(f.roundTrip), least(f.endMs), least(f.rssKiB), least(f.cpuPerGiB)};
}

static void printTable(const char* title, const std::vector<Candidate>& candidates, const std::vector<Figures>& figures)
{
    printf("\n%-26s %10s %10s %11s %14s %9s %13s\n", title, "up MiB/s", "down MiB/s", "CPU ms/GiB", "round trip us",
           "exit ms", "peak RSS KiB");
    for (size_t i = 0; i < candidates.size(); i++)
        printf("%-26s %10.0f %10.0f %11.0f %14.1f %9.2f %13.0f\n", candidates[i].name.c_str(), median(figures[i].up),
               median(figures[i].down), median(figures[i].cpuPerGiB), median(figures[i].roundTrip),
               median(figures[i].endMs), median(figures[i].rssKiB));
}

static void printRatios(const char* name, const Figures& relay, const Figures& socat, const Figures& floor)
{
    printf("%-26s vs socat: up %.2fx down %.2fx CPU %.2fx round trip %.2fx\n", name,
           median(relay.up) / median(socat.up), median(relay.down) / median(socat.down),
           median(socat.cpuPerGiB) / median(relay.cpuPerGiB), median(socat.roundTrip) / median(relay.roundTrip));
    printf("%-26s vs floor: up %.2fx down %.2fx CPU %.2fx round trip %.2fx\n", "", median(relay.up) / median(floor.up),
           median(relay.down) / median(floor.down), median(floor.cpuPerGiB) / median(relay.cpuPerGiB),
           median(floor.roundTrip) / median(relay.roundTrip));
}

static void printResults(const std::vector<Candidate>& candidates, const std::vector<Figures>& figures)
{
    std::vector<Figures> bests;
    for (const auto& f : figures)
        bests.push_back(best(f));
    printTable("best round", candidates, bests);
    printTable("median round", candidates, figures);
    printf("\nratios of the best rounds (above 1: the relay is faster or cheaper)\n");
    printRatios("krelvo-ulmora-mcp", bests[2], bests[1], bests[0]);
    printRatios("krelvo-ulmora-chrome-host", bests[3], bests[1], bests[0]);
    printf("\nratios of the median rounds\n");
    printRatios("krelvo-ulmora-mcp", figures[2], figures[1], figures[0]);
    printRatios("krelvo-ulmora-chrome-host", figures[3], figures[1], figures[0]);
    printf("(up: client or browser -> host application; CPU ms/GiB: the candidate's own CPU time\n"
           " per GiB relayed; exit ms: from the end of its input until it has closed and exited)\n");
}

int main(int argc, char** argv)
{
    if (argc < 2)
        return fprintf(stderr, "usage: relay-bench BIN-DIR [MiB-per-run] [rounds]\n"), 2;
    std::string bin = argv[1];
    size_t bytes = (size_t)(argc > 2 ? atoi(argv[2]) : 128) << 20;
    int rounds = argc > 3 ? atoi(argv[3]) : 11;
    if (bytes == 0 || rounds < 1)
        return fprintf(stderr, "usage: relay-bench BIN-DIR [MiB-per-run] [rounds]\n"), 2;
    signal(SIGPIPE, SIG_IGN);
    setUp();
    std::vector<Candidate> candidates = {
        {"floor (64 KiB poll loop)", {bin + "/relay-floor", SocketPath}, Hello::None},
        {"socat -b 65536", {"socat", "-b", "65536", "STDIO", "UNIX-CONNECT:" + SocketPath}, Hello::None},
        {"krelvo-ulmora-mcp",
         {bin + "/krelvo-ulmora-mcp", "--socket", SocketPath, "--keys", Dir + "/keys", "--client", "bench"},
         Hello::Line},
        {"krelvo-ulmora-chrome-host",
         {bin + "/krelvo-ulmora-chrome-host", "--socket", SocketPath, "chrome-extension://bench/"},
         Hello::Frame},
    };
    std::vector<Figures> figures(candidates.size());
    printf("%zu MiB each way per run, %d interleaved rounds\n", bytes >> 20, rounds);
    // Each round starts with a different candidate, so no one always follows the same one.
    for (int round = 0; round < rounds; round++)
        for (size_t k = 0; k < candidates.size(); k++) {
            size_t i = (k + (size_t)round) % candidates.size();
            measure(candidates[i], bytes, figures[i]);
        }
    printResults(candidates, figures);
    close(ListenFd);
    unlink(SocketPath.c_str());
    std::string cleanup = "rm -rf '" + Dir + "'";
    return system(cleanup.c_str()) == 0 ? 0 : 1;
}
