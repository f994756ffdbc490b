// Measures the capture's last stage over the fake desktop: from the moment the pixels arrive to
// the reply line (redraw over black, crosshair, JPEG, Base64, focus record, line), on a 1280 x 800
// screen-like image, against its floor: the same JPEG encoding of the same pixels plus Base64
// alone. The two alternate which runs first; medians of thread CPU time and their ratio are printed.
#include <openssl/evp.h>
#include <turbojpeg.h>

#include <algorithm>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "fake-screen.h"
#include "screen-control.h"

static constexpr int Width = 1280;
static constexpr int Height = 800;

// CPU time of this thread: the work is all on one thread, and time the machine spends on other
// programs (the build, other tests) does not count against either side.
static double seconds()
{
    timespec t;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return t.tv_sec + t.tv_nsec * 1e-9;
}

static double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

static void fill(Pixels& p, int x0, int y0, int w, int h, uint32_t colour)
{
    for (int y = y0; y < std::min(y0 + h, p.height); y++)
        for (int x = x0; x < std::min(x0 + w, p.width); x++)
            reinterpret_cast<uint32_t*>(&p.data[size_t(y) * p.stride])[x] = colour;
}

// Something like a window on a screen: a light page with a sidebar, lines of dark "text" of
// uneven length, a few buttons, a shaded picture, and transparent space around the window.
static Pixels screenLike()
{
    Pixels p;
    p.width = Width;
    p.height = Height;
    p.stride = Width * 4;
    p.data.assign(size_t(p.stride) * Height, 0);
    fill(p, 40, 30, 1200, 740, 0xFFF4F4F2);
    fill(p, 40, 30, 240, 740, 0xFF2B2F36);
    uint32_t seed = 12345;
    auto next = [&seed] { return seed = seed * 1103515245 + 12345, (seed >> 16) & 0x7FFF; };
    for (int line = 0; line < 40; line++)
        for (int x = 300; x < 300 + 400 + int(next() % 480); x += 7)
            if (next() % 6)
                fill(p, x, 60 + line * 17, 5, 9, 0xFF202020 + (next() % 32) * 0x010101);
    for (int i = 0; i < 12; i++)
        fill(p, 60, 60 + i * 40, 180, 24, 0xFF3A6FD8 + (i % 3) * 0x00100800);
    for (int y = 500; y < 740; y++)
        for (int x = 700; x < 1180; x++)
            fill(p, x, y, 1, 1,
                 0xFF000000u | ((x * 3 + y) & 0xFF) << 16 | ((y * 2 - x) & 0xFF) << 8 | ((x ^ y) & 0xFF));
    return p;
}

static void startHelper(const Pixels& pixels)
{
    FakeScreen& w = freshScreen();
    w.apps = {app(500, "com.example.editor", "Editor")};
    w.frontmost = 500;
    w.windows = {window(500, {40, 30, 1200, 740})};
    w.displays = {{1, {0, 0, Width, Height}, 1.0}};
    w.sharedPixels = &pixels;
    w.keepOutput = false;
    serve(w, "com.example.editor", 0);
    w.timeline.clear();
    w.mainQueue.clear();
}

static void runNextHappening(FakeScreen& w)
{
    auto first = w.timeline.begin();
    Happening happening = std::move(first->second);
    w.timeline.erase(first);
    happening(w);
}

static void runQueued(FakeScreen& w)
{
    std::function<void()> work = std::move(w.mainQueue.front());
    w.mainQueue.pop_front();
    work();
}

// One capture through its stages; only the last, from the pixels to the reply, is timed.
static double throughPipeline()
{
    FakeScreen& w = screen();
    size_t before = w.linesWritten;
    handleChunk(R"({"id":1,"cmd":"capture","crosshair":true})"
                "\n");
    runNextHappening(w);
    runQueued(w);  // the content: asks for the pixels
    runNextHappening(w);
    double start = seconds();
    runQueued(w);  // the pixels: draw, encode, reply
    double took = seconds() - start;
    if (w.linesWritten != before + 1 || !w.timeline.empty() || !w.mainQueue.empty())
        std::fprintf(stderr, "the capture did not end with one reply\n"), std::exit(1);
    return took;
}

// The floor: the same encoder on the same pixels, then Base64, both into kept buffers.
static double throughFloor(const Pixels& p, size_t& jpegSize)
{
    static tjhandle encoder = tjInitCompress();
    static std::vector<unsigned char> jpeg(tjBufSize(Width, Height, TJSAMP_420));
    static std::vector<unsigned char> text(jpeg.size() / 3 * 4 + 8);
    double start = seconds();
    unsigned char* out = jpeg.data();
    unsigned long size = jpeg.size();
    if (tjCompress2(encoder, p.data.data(), Width, p.stride, Height, TJPF_BGRX, &out, &size, TJSAMP_420, 82,
                    TJFLAG_NOREALLOC) != 0)
        std::fprintf(stderr, "encoding failed\n"), std::exit(1);
    EVP_EncodeBlock(text.data(), jpeg.data(), static_cast<int>(size));
    jpegSize = size;
    return seconds() - start;
}

int main(int argc, char** argv)
{
    int rounds = argc > 1 ? std::atoi(argv[1]) : 101;
    if (rounds < 1)
        return std::fprintf(stderr, "usage: capture-bench [rounds, at least 1]\n"), 1;
    Pixels pixels = screenLike();
    startHelper(pixels);
    size_t jpegSize = 0;
    std::vector<double> pipeline, floor;
    throughPipeline();  // warm-up: the kept buffers, the caches
    throughFloor(pixels, jpegSize);
    for (int r = 0; r < rounds; r++) {
        if (r % 2)
            floor.push_back(throughFloor(pixels, jpegSize));
        pipeline.push_back(throughPipeline());
        if (r % 2 == 0)
            floor.push_back(throughFloor(pixels, jpegSize));
    }
    double ours = median(pipeline), bare = median(floor);
    std::printf("capture, %dx%d with crosshair (JPEG %zu bytes): pixels to reply line %.2f ms, "
                "JPEG + Base64 floor %.2f ms, ratio %.2f (target >= 0.80)\n",
                Width, Height, jpegSize, ours * 1e3, bare * 1e3, bare / ours);
    return 0;
}
