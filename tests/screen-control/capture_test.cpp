// The capture command over the fake desktop: window and display choice, the region and size
// rules, every error at its stage, the JPEG as decoded (black under transparency, the crosshair's
// colour and extent, the quality), the Base64 text, and replies that come later and out of order.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <turbojpeg.h>

#include <array>
#include <cstdlib>

#include "fake-screen.h"
#include "screen-control.h"

using testing::ElementsAre;

// The editor with one window on the main display.
static FakeScreen& captureWorld() { return editorWorld({.windows = {window(EditorPid, {100, 100, 800, 600})}}); }

// The one reply to one capture request.
static json captureReply(FakeScreen& w, const std::string& request)
{
    std::vector<json> all = replies(serveLines(w, {request}));
    EXPECT_EQ(all.size(), 1u) << request;
    return all.empty() ? json() : all.front();
}

static std::string captureLine(const std::string& args)
{
    return R"({"id":9,"cmd":"capture")" + std::string(args.empty() ? "" : ",") + args + "}";
}

// ---- decoding what the reply carries ----

static int base64Value(char c)
{
    static const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    size_t at = alphabet.find(c);
    return at == std::string::npos ? -1 : static_cast<int>(at);
}

// Strict standard Base64: whole quads, "=" only at the end; empty on any fault.
static std::vector<unsigned char> fromBase64(const std::string& text)
{
    std::vector<unsigned char> out;
    if (text.size() % 4 != 0)
        return {};
    for (size_t i = 0; i < text.size(); i += 4) {
        bool last = i + 4 == text.size();
        int pad = last ? (text[i + 3] == '=') + (text[i + 2] == '=') : 0;
        uint32_t v = 0;
        for (int k = 0; k < 4; k++) {
            int d = k >= 4 - pad ? 0 : base64Value(text[i + k]);
            if (d < 0)
                return {};
            v = v << 6 | d;
        }
        for (int k = 0; k < 3 - pad; k++)
            out.push_back(static_cast<unsigned char>(v >> (16 - 8 * k)));
    }
    return out;
}

struct Rgb {
    int r, g, b;
};

struct Image {
    int width = 0;
    int height = 0;
    std::vector<unsigned char> rgb;
    Rgb at(int x, int y) const
    {
        const unsigned char* p = &rgb[(size_t(y) * width + x) * 3];
        return {p[0], p[1], p[2]};
    }
};

static Image decodeJpeg(const std::vector<unsigned char>& jpeg)
{
    Image image;
    tjhandle d = tjInitDecompress();
    int subsampling = 0, colourspace = 0;
    if (tjDecompressHeader3(d, jpeg.data(), jpeg.size(), &image.width, &image.height, &subsampling, &colourspace) ==
        0) {
        image.rgb.resize(size_t(image.width) * image.height * 3);
        if (tjDecompress2(d, jpeg.data(), jpeg.size(), image.rgb.data(), image.width, 0, image.height, TJPF_RGB, 0) !=
            0)
            image = {};
    }
    tjDestroy(d);
    return image;
}

// The JPEG of a success reply, after checking that its Base64 text is what a reference encoder
// makes of the same bytes.
static std::vector<unsigned char> jpegOf(const json& reply)
{
    const std::string& text = reply.at("data").get_ref<const std::string&>();
    std::vector<unsigned char> jpeg = fromBase64(text);
    std::string reference(4 * ((jpeg.size() + 2) / 3) + 1, '\0');
    int n =
        EVP_EncodeBlock(reinterpret_cast<unsigned char*>(reference.data()), jpeg.data(), static_cast<int>(jpeg.size()));
    reference.resize(n);
    EXPECT_EQ(text, reference);
    return jpeg;
}

static Image imageOf(const json& reply)
{
    Image image = decodeJpeg(jpegOf(reply));
    EXPECT_EQ(image.width, reply.at("width"));
    EXPECT_EQ(image.height, reply.at("height"));
    return image;
}

// ---- geometry: which display, which rectangle, how many pixels ----

struct Geometry {
    const char* name;
    std::vector<FakeDisplay> displays;
    std::vector<WindowInfo> windows;
    std::string args;
    std::string job;  // the logged capture request
    json shown;       // the reply's "display"
};

static const FakeDisplay Main{1, {0, 0, 1920, 1080}, 1.0};
static const FakeDisplay Right{2, {1920, -200, 1280, 1024}, 1.0};
static const FakeDisplay Retina{1, {0, 0, 1440, 900}, 2.0};
static const WindowInfo OnMain = window(500, {100, 100, 800, 600});
static const WindowInfo OnRight = window(500, {2000, 0, 600, 400});

static json rect(double x, double y, double w, double h) { return {{"x", x}, {"y", y}, {"w", w}, {"h", h}}; }

void PrintTo(const Geometry& row, std::ostream* os) { *os << row.name; }
class CaptureGeometry : public testing::TestWithParam<Geometry> {};

TEST_P(CaptureGeometry, AsksForTheRightPixelsAndReportsTheRectangleShown)
{
    const Geometry& g = GetParam();
    FakeScreen& w = captureWorld();
    w.displays = g.displays;
    w.windows = g.windows;
    json reply = captureReply(w, captureLine(g.args));
    EXPECT_THAT(stepTexts(w), ElementsAre("capture content", g.job));
    ASSERT_EQ(reply.value("ok", false), true) << reply;
    EXPECT_EQ(reply["display"], g.shown);
    EXPECT_EQ(reply["id"], 9);
    std::string size = reply["width"].dump() + "x" + reply["height"].dump() + " pid";
    EXPECT_NE(g.job.find(size), std::string::npos) << size;
}

INSTANTIATE_TEST_SUITE_P(Table, CaptureGeometry,
                         testing::Values(Geometry{"Scale2WholeDisplay",
                                                  {Retina},
                                                  {OnMain},
                                                  "",
                                                  "capture display 1 src 0,0 1440x900 -> 1280x800 pid 500",
                                                  rect(0, 0, 1440, 900)},
                                         Geometry{"SmallRegionNotEnlarged",
                                                  {Retina},
                                                  {OnMain},
                                                  R"("max_long":1280,"region":{"x":10,"y":20,"w":100,"h":50})",
                                                  "capture display 1 src 10,20 100x50 -> 200x100 pid 500",
                                                  rect(10, 20, 100, 50)},
                                         Geometry{"DefaultLimit",
                                                  {Main},
                                                  {OnMain},
                                                  "",
                                                  "capture display 1 src 0,0 1920x1080 -> 1280x720 pid 500",
                                                  rect(0, 0, 1920, 1080)},
                                         Geometry{"ZeroIsTheDefault",
                                                  {Main},
                                                  {OnMain},
                                                  R"("max_long":0)",
                                                  "capture display 1 src 0,0 1920x1080 -> 1280x720 pid 500",
                                                  rect(0, 0, 1920, 1080)},
                                         Geometry{"SmallLimitRaisedAndHalfRoundedUp",
                                                  {Main},
                                                  {OnMain},
                                                  R"("max_long":100)",
                                                  "capture display 1 src 0,0 1920x1080 -> 200x113 pid 500",
                                                  rect(0, 0, 1920, 1080)},
                                         Geometry{"NegativeLimit",
                                                  {Main},
                                                  {OnMain},
                                                  R"("max_long":-7)",
                                                  "capture display 1 src 0,0 1920x1080 -> 200x113 pid 500",
                                                  rect(0, 0, 1920, 1080)},
                                         Geometry{"FractionDropped",
                                                  {Main},
                                                  {OnMain},
                                                  R"("max_long":800.9)",
                                                  "capture display 1 src 0,0 1920x1080 -> 800x450 pid 500",
                                                  rect(0, 0, 1920, 1080)},
                                         Geometry{"LargeLimitLowered",
                                                  {{1, {0, 0, 3000, 2000}, 1.0}},
                                                  {OnMain},
                                                  R"("max_long":5000)",
                                                  "capture display 1 src 0,0 3000x2000 -> 2400x1600 pid 500",
                                                  rect(0, 0, 3000, 2000)},
                                         Geometry{"NeverEnlarged",
                                                  {Main},
                                                  {OnMain},
                                                  R"("max_long":5000)",
                                                  "capture display 1 src 0,0 1920x1080 -> 1920x1080 pid 500",
                                                  rect(0, 0, 1920, 1080)},
                                         Geometry{"LimitAsTextIgnored",
                                                  {Main},
                                                  {OnMain},
                                                  R"("max_long":"900")",
                                                  "capture display 1 src 0,0 1920x1080 -> 1280x720 pid 500",
                                                  rect(0, 0, 1920, 1080)},
                                         Geometry{"RegionCutToTheDisplay",
                                                  {Main},
                                                  {OnMain},
                                                  R"("region":{"x":1800,"y":1000,"w":400,"h":400})",
                                                  "capture display 1 src 1800,1000 120x80 -> 120x80 pid 500",
                                                  rect(1800, 1000, 120, 80)},
                                         Geometry{"FourPointsAfterCutting",
                                                  {Main},
                                                  {OnMain},
                                                  R"("region":{"x":1916,"y":-50,"w":100,"h":100})",
                                                  "capture display 1 src 1916,0 4x50 -> 4x50 pid 500",
                                                  rect(1916, 0, 4, 50)},
                                         Geometry{"RegionAsText",
                                                  {Main},
                                                  {OnMain},
                                                  R"("region":"0,0,10,10")",
                                                  "capture display 1 src 0,0 1920x1080 -> 1280x720 pid 500",
                                                  rect(0, 0, 1920, 1080)},
                                         Geometry{"RegionAsList",
                                                  {Main},
                                                  {OnMain},
                                                  R"("region":[0,0,10,10])",
                                                  "capture display 1 src 0,0 1920x1080 -> 1280x720 pid 500",
                                                  rect(0, 0, 1920, 1080)},
                                         Geometry{"RegionNull",
                                                  {Main},
                                                  {OnMain},
                                                  R"("region":null)",
                                                  "capture display 1 src 0,0 1920x1080 -> 1280x720 pid 500",
                                                  rect(0, 0, 1920, 1080)},
                                         Geometry{"MissingRegionKeysAreZero",
                                                  {Main},
                                                  {OnMain},
                                                  R"("region":{"w":300,"h":200})",
                                                  "capture display 1 src 0,0 300x200 -> 300x200 pid 500",
                                                  rect(0, 0, 300, 200)},
                                         Geometry{"NegativeSidesTurned",
                                                  {Main},
                                                  {OnMain},
                                                  R"("region":{"x":300,"y":300,"w":-100,"h":-50.5})",
                                                  "capture display 1 src 200,249.5 100x50.5 -> 100x51 pid 500",
                                                  rect(200, 249.5, 100, 50.5)},
                                         Geometry{"NoScreenMeansScale2",
                                                  {{1, {0, 0, 1000, 500}, std::nullopt}},
                                                  {OnMain},
                                                  R"("max_long":2400)",
                                                  "capture display 1 src 0,0 1000x500 -> 2000x1000 pid 500",
                                                  rect(0, 0, 1000, 500)},
                                         Geometry{"RegionOnTheWindowsDisplay",
                                                  {Main, Right},
                                                  {OnRight},
                                                  R"("region":{"x":2000,"y":-100,"w":200,"h":100})",
                                                  "capture display 2 src 80,100 200x100 -> 200x100 pid 500",
                                                  rect(2000, -100, 200, 100)},
                                         Geometry{"MidpointOnALeftEdgeBelongsRight",
                                                  {Main, Right},
                                                  {window(500, {1820, 100, 200, 100})},
                                                  "",
                                                  "capture display 2 src 0,0 1280x1024 -> 1280x1024 pid 500",
                                                  rect(1920, -200, 1280, 1024)},
                                         Geometry{"MidpointOffEveryDisplay",
                                                  {Main, Right},
                                                  {window(500, {-900, 100, 200, 100})},
                                                  "",
                                                  "capture display 1 src 0,0 1920x1080 -> 1280x720 pid 500",
                                                  rect(0, 0, 1920, 1080)},
                                         Geometry{"LargestWindowWins",
                                                  {Main, Right},
                                                  {window(500, {0, 0, 100, 100}), window(500, {2000, 0, 600, 400})},
                                                  "",
                                                  "capture display 2 src 0,0 1280x1024 -> 1280x1024 pid 500",
                                                  rect(1920, -200, 1280, 1024)},
                                         Geometry{"FrontmostOfEqualsWins",
                                                  {Main, Right},
                                                  {window(500, {2000, 0, 600, 400}), window(500, {0, 0, 600, 400})},
                                                  "",
                                                  "capture display 2 src 0,0 1280x1024 -> 1280x1024 pid 500",
                                                  rect(1920, -200, 1280, 1024)},
                                         Geometry{
                                             "OnlyLayerZeroOfTheTarget",
                                             {Main, Right},
                                             {window(500, {1920, 0, 1000, 900}, 3), window(600, {1920, 0, 1000, 900}),
                                              WindowInfo{500, 0, 1.0, std::nullopt}, window(500, {10, 10, 50, 50})},
                                             "",
                                             "capture display 1 src 0,0 1920x1080 -> 1280x720 pid 500",
                                             rect(0, 0, 1920, 1080)}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- errors, each at its stage ----

struct Refusal {
    const char* name;
    std::function<void(FakeScreen&)> world;
    std::string args;
    std::string error;
};

void PrintTo(const Refusal& row, std::ostream* os) { *os << row.name; }
class CaptureErrors : public testing::TestWithParam<Refusal> {};

static Pixels pixelsOf(int width, int height, int stride, size_t bytes)
{
    Pixels p;
    p.width = width;
    p.height = height;
    p.stride = stride;
    p.data.assign(bytes, 0xFF);
    return p;
}

TEST_P(CaptureErrors, AnswerTheirCode)
{
    const Refusal& r = GetParam();
    FakeScreen& w = captureWorld();
    w.displays = {Main, Right};
    r.world(w);
    FakeRun run = serveLines(w, {captureLine(r.args)});
    EXPECT_THAT(replies(run), ElementsAre(json{{"ok", false}, {"error", r.error}, {"id", 9}}));
}

INSTANTIATE_TEST_SUITE_P(
    Table, CaptureErrors,
    testing::Values(
        Refusal{"NoWindowList", [](FakeScreen& w) { w.noWindowList = true; }, "", "no_window"},
        Refusal{"NoWindows", [](FakeScreen& w) { w.windows.clear(); }, "", "no_window"},
        Refusal{"OnlyOtherLayers",
                [](FakeScreen& w) {
                    w.windows = {window(500, {0, 0, 500, 500}, 8)};
                },
                "", "no_window"},
        Refusal{"OnlyZeroArea",
                [](FakeScreen& w) {
                    w.windows = {window(500, {5, 5, 0, 300})};
                },
                "", "no_window"},
        Refusal{"OnlyOtherApps",
                [](FakeScreen& w) {
                    w.windows = {window(600, {0, 0, 500, 500})};
                },
                "", "no_window"},
        Refusal{"ContentWithoutDisplays", [](FakeScreen& w) { w.contentDisplays.emplace(); }, "", "no_window"},
        Refusal{"ContentWithoutTheTarget", [](FakeScreen& w) { w.contentApps = {600}; }, "", "no_window"},
        Refusal{"ContentRefused", [](FakeScreen& w) { w.content.kind = CaptureOutcome::Fail; }, "", "capture_denied"},
        Refusal{"RegionJustTooNarrow", [](FakeScreen&) {}, R"("region":{"x":1916.1,"y":0,"w":100,"h":100})",
                "bad_region"},
        Refusal{"RegionJustTooLow", [](FakeScreen&) {}, R"("region":{"x":0,"y":-96.1,"w":100,"h":100})", "bad_region"},
        Refusal{"RegionOnAnotherDisplay", [](FakeScreen&) {}, R"("region":{"x":2000,"y":100,"w":200,"h":200})",
                "bad_region"},
        Refusal{"RegionEmpty", [](FakeScreen&) {}, R"("region":{})", "bad_region"},
        Refusal{"RegionHuge", [](FakeScreen&) {}, R"("region":{"x":1e308,"y":0,"w":1e308,"h":-1e308})", "bad_region"},
        Refusal{"PixelsFailed", [](FakeScreen& w) { w.pixels.kind = CaptureOutcome::Fail; }, "", "capture_failed"},
        Refusal{"PixelsEmpty", [](FakeScreen& w) { w.paint = [](const CaptureJob&) { return pixelsOf(0, 0, 0, 0); }; },
                "", "encode_failed"},
        Refusal{"RowsTooShort",
                [](FakeScreen& w) { w.paint = [](const CaptureJob&) { return pixelsOf(64, 8, 200, 1600); }; }, "",
                "encode_failed"},
        Refusal{"DataTooShort",
                [](FakeScreen& w) { w.paint = [](const CaptureJob&) { return pixelsOf(64, 8, 256, 2047); }; }, "",
                "encode_failed"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Capture, AfterAnErrorTheNextCaptureSucceeds)
{
    FakeScreen& w = captureWorld();
    w.content.kind = CaptureOutcome::Fail;
    w.at(0.3, [](FakeScreen& world) { world.content.kind = CaptureOutcome::Deliver; });
    w.at(0.4, send(R"({"id":10,"cmd":"capture"})"
                   "\n"));
    FakeRun run = serveLines(w, {captureLine("")});
    std::vector<json> all = replies(run);
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0], J(R"({"ok":false,"error":"capture_denied","id":9})"));
    EXPECT_EQ(all[1]["ok"], true);
    EXPECT_EQ(all[1]["id"], 10);
}

TEST(Capture, StoppedSessionIsRefusedAtOnce)
{
    FakeScreen& w = captureWorld();
    FakeRun run = serveLines(w, {R"({"cmd":"stop"})", captureLine("")});
    std::vector<json> all = replies(run);
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[2], J(R"({"ok":false,"error":"stopped","id":9})"));
    EXPECT_THAT(stepTexts(w), ElementsAre());
}

TEST(Capture, AStepThatNeverCompletesLeavesNoReplyAndServingGoesOn)
{
    FakeScreen& w = captureWorld();
    w.pixels.kind = CaptureOutcome::Never;
    FakeRun run = serveLines(w, {captureLine(""), R"({"id":2,"cmd":"frontmost"})"}, 5.0);
    EXPECT_THAT(replies(run), ElementsAre(J(R"({"ok":true,"frontmost":true,"id":2})")));
}

// ---- the reply and the image ----

TEST(Capture, ReplyCarriesTheImageAndNothingElse)
{
    FakeScreen& w = captureWorld();
    Element win = axElement(500, {{"AXTitle", axText("Notes — draft")}});
    w.appElements[500] = axElement(500, {{"AXFocusedWindow", axRef(win)}});
    json reply = captureReply(w, captureLine(""));
    std::vector<std::string> keys;
    for (auto& [key, value] : reply.items())
        keys.push_back(key);
    EXPECT_THAT(
        keys, testing::UnorderedElementsAre("ok", "data", "mime", "width", "height", "display", "window_title", "id"));
    EXPECT_EQ(reply["mime"], "image/jpeg");
    EXPECT_EQ(reply["window_title"], focusedInfo()["window_title"]);
    Image image = imageOf(reply);
    EXPECT_EQ(image.width, 1280);
    EXPECT_EQ(image.height, 720);
    Rgb grey = image.at(640, 360);  // the fake's default pixels
    EXPECT_NEAR(grey.r, 0x80, 3);
    EXPECT_NEAR(grey.g, 0x80, 3);
    EXPECT_NEAR(grey.b, 0x80, 3);
}

TEST(Capture, TheLineHoldsNoSpaceAndTheIdOfAnyType)
{
    FakeScreen& w = captureWorld();
    FakeRun run = serveLines(w, {R"({"id":{"n":[1,"x"]},"cmd":"capture"})"});
    ASSERT_EQ(run.output.size(), 3u);
    const std::string& line = run.output[2].text;
    EXPECT_EQ(line.find(' '), std::string::npos);
    EXPECT_EQ(J(line)["id"], J(R"({"n":[1,"x"]})"));
}

// Image content: transparent on the left, half-transparent white next to it, opaque blue elsewhere.
static constexpr Rgb Blue{40, 90, 200};
static Pixels bands(const CaptureJob& job)
{
    Pixels p;
    p.width = job.width;
    p.height = job.height;
    p.stride = job.width * 4 + 64;  // rows padded, as some platforms deliver them
    p.data.assign(size_t(p.stride) * p.height, 0);
    for (int y = 0; y < p.height; y++)
        for (int x = 0; x < p.width; x++) {
            auto* px = reinterpret_cast<uint32_t*>(&p.data[size_t(y) * p.stride + 4 * x]);
            if (x >= p.width / 4 && x < p.width * 3 / 8)
                *px = 0x80808080;  // white at half alpha, premultiplied
            else if (x >= p.width * 3 / 8)
                *px = 0xFF000000u | Blue.r << 16 | Blue.g << 8 | Blue.b;
        }
    return p;
}

static constexpr Rgb Mark{237, 41, 92};  // (0.93, 0.16, 0.36)

static void expectColour(const Image& image, int x, int y, Rgb want, int tolerance)
{
    Rgb got = image.at(x, y);
    EXPECT_NEAR(got.r, want.r, tolerance) << "at " << x << "," << y;
    EXPECT_NEAR(got.g, want.g, tolerance) << "at " << x << "," << y;
    EXPECT_NEAR(got.b, want.b, tolerance) << "at " << x << "," << y;
}

static double luma(Rgb c) { return 0.299 * c.r + 0.587 * c.g + 0.114 * c.b; }

static int distance2(Rgb a, Rgb b)
{
    return (a.r - b.r) * (a.r - b.r) + (a.g - b.g) * (a.g - b.g) + (a.b - b.b) * (a.b - b.b);
}

// The mark is 3 pixels wide, so the encoder's halved colour resolution mixes it with what lies
// next to it; its brightness is kept at full resolution. A pixel of the mark is nearer to the
// mark's colour than to the image's and as bright as the mark.
static void expectMark(const Image& image, int x, int y)
{
    Rgb got = image.at(x, y);
    EXPECT_LT(distance2(got, Mark), distance2(got, Blue))
        << "at " << x << "," << y << ": " << got.r << " " << got.g << " " << got.b;
    EXPECT_NEAR(luma(got), luma(Mark), 15) << "at " << x << "," << y;
}

static Image capturedBands(const std::string& args, Rect display)
{
    FakeScreen& w = captureWorld();
    w.displays = {{1, display, 1.0}};
    w.windows = {window(500, {0, 0, 50, 50})};
    w.paint = bands;
    return imageOf(captureReply(w, captureLine(args)));
}

TEST(Capture, TransparencyComesOutBlackAndTheImageOverIt)
{
    Image image = capturedBands("", {0, 0, 1280, 800});
    expectColour(image, 100, 100, {0, 0, 0}, 4);
    expectColour(image, 400, 100, {128, 128, 128}, 6);
    expectColour(image, 900, 100, Blue, 6);
    expectColour(image, 560, 400, Blue, 6);  // where the mark would be
}

TEST(Capture, CrosshairHasItsColourRadiusAndArms)
{
    Image image = capturedBands(R"("crosshair":true)", {0, 0, 1280, 800});
    // Centre (640, 400), radius 800 / 12 = 66.67, arms to 106.67 each way.
    const int onMark[][2] = {{545, 400}, {735, 400}, {640, 305}, {640, 495}, {687, 353}, {593, 447}, {640, 400}};
    for (auto [x, y] : onMark)
        expectMark(image, x, y);
    const int offMark[][2] = {{760, 400}, {640, 280}, {610, 370}, {680, 430}, {700, 300}};
    for (auto [x, y] : offMark)
        expectColour(image, x, y, Blue, 12);
    expectColour(image, 100, 100, {0, 0, 0}, 4);
}

TEST(Capture, CrosshairRadiusIsAtLeastTenPixels)
{
    Image image = capturedBands(R"("crosshair":true)", {0, 0, 160, 60});
    // Centre (80, 30): the circle's radius is 10 (60 / 12 is smaller), arms reach 16.
    expectMark(image, 80 + 7, 30 - 7);
    expectMark(image, 80 + 14, 30);
    expectMark(image, 80, 30 + 14);
    expectColour(image, 80 + 22, 30, Blue, 20);
    expectColour(image, 80 + 4, 30 - 4, Blue, 30);
}

// The first luminance quantiser of the JPEG: 7 at quality 78, 6 at quality 82.
static int firstLumaQuantiser(const std::vector<unsigned char>& jpeg)
{
    for (size_t i = 0; i + 5 < jpeg.size(); i++)
        if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xDB && (jpeg[i + 4] & 0x0F) == 0)
            return jpeg[i + 5];
    return -1;
}

TEST(Capture, QualityIsHigherWithTheMark)
{
    FakeScreen& w = captureWorld();
    FakeRun run = serveLines(w, {captureLine(""), captureLine(R"("crosshair":true)"), captureLine(R"("crosshair":1)")});
    std::vector<json> all = replies(run);
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(firstLumaQuantiser(jpegOf(all[0])), 7);
    EXPECT_EQ(firstLumaQuantiser(jpegOf(all[1])), 6);
    EXPECT_EQ(firstLumaQuantiser(jpegOf(all[2])), 7);  // only a JSON true asks for the mark
}

TEST(Capture, Base64PaddingOfEveryLength)
{
    // Images of several sizes give JPEG files of every length modulo 3; each text must match
    // the reference encoder (checked in jpegOf).
    std::array<int, 3> seen{};
    for (int side = 40; side < 52; side++) {
        FakeScreen& w = captureWorld();
        w.displays = {{1, {0, 0, double(side), double(side)}, 1.0}};
        w.windows = {window(500, {0, 0, 10, 10})};
        w.paint = bands;
        std::vector<unsigned char> jpeg = jpegOf(captureReply(w, captureLine("")));
        ASSERT_FALSE(jpeg.empty());
        seen[jpeg.size() % 3]++;
    }
    EXPECT_GT(seen[0] * seen[1] * seen[2], 0);
}

// ---- replies that come later ----

TEST(Capture, TwoCapturesAnswerInTheOrderTheyFinish)
{
    FakeScreen& w = captureWorld();
    w.pixels.delay = 0.5;
    // Each pixel request takes the delay set when it is made: the first at 0.06 s, the second
    // at 0.07 s, after their content queries.
    w.at(0.065, [](FakeScreen& world) { world.pixels.delay = 0.05; });
    FakeRun run = serveLines(w, {R"({"id":"slow","cmd":"capture"})",
                                 R"({"id":"fast","cmd":"capture","crosshair":true})", R"({"id":3,"cmd":"status"})"});
    std::vector<json> all = replies(run);
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[0]["id"], 3);
    EXPECT_EQ(all[1]["id"], "fast");
    EXPECT_EQ(all[2]["id"], "slow");
    EXPECT_EQ(all[1]["ok"], true);
    EXPECT_EQ(all[2]["ok"], true);
    EXPECT_EQ(firstLumaQuantiser(jpegOf(all[1])), 6);
    EXPECT_EQ(firstLumaQuantiser(jpegOf(all[2])), 7);
}

TEST(Capture, ACaptureUnderWayWhenTheSessionStopsStillSucceeds)
{
    FakeScreen& w = captureWorld();
    w.pixels.delay = 0.3;
    FakeRun run = serveLines(w, {captureLine(""), R"({"id":2,"cmd":"stop"})"});
    std::vector<json> all = replies(run);
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[0], J(R"({"event":"stop","reason":"user_stop"})"));
    EXPECT_EQ(all[1], J(R"({"ok":true,"id":2})"));
    EXPECT_EQ(all[2]["ok"], true);
    EXPECT_EQ(all[2]["id"], 9);
}

TEST(Capture, ServedWhilePausedAndWithTheTargetBehind)
{
    FakeScreen& w = captureWorld();
    w.frontmost = 600;
    FakeRun run = serveLines(w, {R"({"cmd":"pause","on":true})", captureLine("")});
    std::vector<json> all = replies(run);
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[1]["ok"], true);
}
