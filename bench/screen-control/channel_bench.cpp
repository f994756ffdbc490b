// Measures the command channel against its floor: a stream of small requests (status, cursor)
// through handleChunk and dispatch over the fake desktop, versus a bare loop that cuts the same
// lines, parses each with the same JSON library and writes a fixed reply; and one 1 MiB request
// line versus parsing it alone. The two small-request loops alternate which runs first; medians
// are printed with their ratios.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "fake-screen.h"
#include "screen-control.h"

static constexpr size_t ChunkSize = 65536;  // what the standard-input reader hands over at most

static double seconds()
{
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

static double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

static std::string smallRequests(size_t count)
{
    std::string stream;
    for (size_t i = 0; i < count; i++)
        stream += i % 2 ? R"({"id":)" + std::to_string(i) +
                              R"(,"cmd":"cursor"})"
                              "\n"
                        : R"({"id":)" + std::to_string(i) +
                              R"(,"cmd":"status"})"
                              "\n";
    return stream;
}

// A request line just under the input bound, its bulk in an argument nobody reads.
static std::string bigRequest()
{
    std::string line = R"({"id":1,"cmd":"status","pad":[)";
    for (int i = 0; line.size() < 1048000; i++)
        line += (i ? "," : "") + std::string(R"({"name":"item)") + std::to_string(i) + R"(","value":)" +
                std::to_string(i * 7) + ",\"on\":true}";
    return line + "]}";
}

static void startHelper()
{
    FakeScreen& w = freshScreen();
    w.apps = {app(500, "com.example.editor", "Editor")};
    w.frontmost = 500;
    w.keepOutput = false;
    serve(w, "com.example.editor", 0);
}

static double throughChannel(const std::string& stream)
{
    double start = seconds();
    for (size_t at = 0; at < stream.size(); at += ChunkSize)
        handleChunk(std::string_view(stream).substr(at, ChunkSize));
    return seconds() - start;
}

// The floor: cut lines from the same chunks, parse each, write a fixed reply.
static double throughFloor(const std::string& stream)
{
    static std::string pending;
    double start = seconds();
    for (size_t at = 0; at < stream.size(); at += ChunkSize) {
        pending.append(std::string_view(stream).substr(at, ChunkSize));
        size_t from = 0;
        for (size_t nl; (nl = pending.find('\n', from)) != std::string::npos; from = nl + 1) {
            json parsed = json::parse(pending.begin() + from, pending.begin() + nl, nullptr, false);
            if (parsed.is_object())
                writeOutputLine(R"({"ok":true})");
        }
        pending.erase(0, from);
    }
    return seconds() - start;
}

static double parseAndFree(const std::string& line)
{
    double start = seconds();
    {
        json parsed = json::parse(line, nullptr, false);
    }
    return seconds() - start;
}

static double parseAlone(const std::string& line)
{
    double start = seconds();
    json parsed = json::parse(line, nullptr, false);
    double took = seconds() - start;
    if (!parsed.is_object())
        std::abort();
    return took;
}

int main(int argc, char** argv)
{
    size_t count = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 50000;
    int rounds = argc > 2 ? std::atoi(argv[2]) : 31;
    int bigRounds = argc > 3 ? std::atoi(argv[3]) : 7;
    startHelper();
    std::string stream = smallRequests(count);
    std::string big = bigRequest();
    std::string bigLine = big + "\n";
    std::vector<double> channel, floor, bigChannel, bigParse, bigParseFree;
    throughChannel(stream);  // warm-up: the heap, the caches, the output buffer
    throughFloor(stream);
    for (int r = 0; r < rounds; r++) {
        size_t before = screen().linesWritten;
        if (r % 2)
            floor.push_back(throughFloor(stream));
        channel.push_back(throughChannel(stream));
        if (r % 2 == 0)
            floor.push_back(throughFloor(stream));
        if (screen().linesWritten - before != 2 * count)
            return std::fprintf(stderr, "the channel did not answer every request\n"), 1;
    }
    for (int r = 0; r < bigRounds; r++) {
        bigChannel.push_back(throughChannel(bigLine));
        bigParse.push_back(parseAlone(big));
        bigParseFree.push_back(parseAndFree(big));
    }
    if (channel.empty() || bigChannel.empty())
        return std::fprintf(stderr, "usage: requests rounds big-rounds, each at least 1\n"), 1;
    double ours = count / median(channel), bare = count / median(floor);
    std::printf("small requests: channel %.0f req/s, bare parse-and-reply floor %.0f req/s, "
                "ratio %.2f (target >= 0.80)\n",
                ours, bare, ours / bare);
    std::printf("1 MiB request line (%zu bytes): channel %.2f ms, JSON parse alone %.2f ms, "
                "ratio %.2f (target <= 1.50)\n",
                big.size(), median(bigChannel) * 1e3, median(bigParse) * 1e3, median(bigChannel) / median(bigParse));
    std::printf("  (parsing and freeing it takes %.2f ms)\n", median(bigParseFree) * 1e3);
    return 0;
}
