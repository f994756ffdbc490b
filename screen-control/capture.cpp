// Screen capture: the display showing the target's largest window, only the target's windows,
// scaled, optionally marked with a crosshair, returned as a Base64 JPEG. Three stages: the command,
// the content query's answer and the pixels' arrival, the last two handed back to the main thread.
#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <numbers>

#include "jpeg-bands.h"
#include "screen-control.h"

// What travels from one stage of a capture to the next; nothing else belongs to a capture.
struct CaptureParams {
    std::optional<json> id;
    std::optional<Rect> region;  // global points, as asked
    Point windowMid;
    int longLimit = 1280;
    bool crosshair = false;
    DisplayId display = 0;
    Rect displayBounds;
    Rect source;  // display-local points
};

static std::vector<WindowInfo> Windows;  // doCapture; reused for every window list
static JpegBuffer Jpeg;                  // onPixels: the JPEG file
static std::string Base64Text;           // onPixels: the JPEG as Base64

static constexpr int DefaultLongSide = 1280;
static constexpr int MinLongSide = 200;
static constexpr int MaxLongSide = 2400;
static constexpr double MinRegionSide = 4;
static constexpr double FallbackScale = 2.0;
static constexpr double CrosshairWidth = 3;
static constexpr int QualityPlain = 78;  // the encoder's 0-100 scale
static constexpr int QualityMarked = 82;

// ---- on the command ----

static bool capturable(const WindowInfo& w) { return w.ownerPid == session().targetPid && w.layer == 0 && w.bounds; }

// The target's largest on-screen window at layer 0; the frontmost among equals; none of area 0.
static const WindowInfo* largestTargetWindow()
{
    const WindowInfo* chosen = nullptr;
    double largest = 0;
    for (const WindowInfo& w : Windows) {
        if (!capturable(w))
            continue;
        double area = w.bounds->w * w.bounds->h;
        if (area > largest) {
            largest = area;
            chosen = &w;
        }
    }
    return chosen;
}

// "max_long" read as an integer; absent, 0 or not a number gives the default.
static int longSideLimit(const json& request)
{
    auto it = request.find("max_long");
    if (it == request.end() || !it->is_number())
        return DefaultLongSide;
    double asked = std::trunc(it->get<double>());
    if (asked == 0)
        return DefaultLongSide;
    return static_cast<int>(std::clamp(asked, double{MinLongSide}, double{MaxLongSide}));
}

// A key missing inside the region, or not a number, counts as 0.
static double regionValue(const json& region, const char* key)
{
    auto it = region.find(key);
    return it != region.end() && it->is_number() ? it->get<double>() : 0;
}

// "region" only when it is an object; anything else captures the whole display.
static std::optional<Rect> regionOf(const json& request)
{
    auto it = request.find("region");
    if (it == request.end() || !it->is_object())
        return std::nullopt;
    return Rect{regionValue(*it, "x"), regionValue(*it, "y"), regionValue(*it, "w"), regionValue(*it, "h")};
}

// Only a JSON true asks for the mark.
static bool wantsCrosshair(const json& request)
{
    auto it = request.find("crosshair");
    return it != request.end() && it->is_boolean() && it->get<bool>();
}

static void onContent(const CaptureParams& params, const CaptureContent* content);

void doCapture(const json* id, const json& request)
{
    if (!windowList(Windows))
        return fail(id, "no_window");
    const WindowInfo* window = largestTargetWindow();
    if (!window)
        return fail(id, "no_window");
    CaptureParams params;
    if (id)
        params.id = *id;
    params.longLimit = longSideLimit(request);
    params.region = regionOf(request);
    params.crosshair = wantsCrosshair(request);
    const Rect& b = *window->bounds;
    params.windowMid = {b.x + b.w / 2, b.y + b.h / 2};
    queryCaptureContent([params](const CaptureContent* content) { onContent(params, content); });
}

// ---- when the content is ready ----

static const json* idOf(const CaptureParams& params) { return params.id ? &*params.id : nullptr; }

// The first display holding the window's midpoint, else the first display; none without displays.
static std::optional<DisplayId> chooseDisplay(const CaptureContent& content, Point mid)
{
    for (DisplayId d : content.displays)
        if (rectContains(displayBounds(d), mid))
            return d;
    if (content.displays.empty())
        return std::nullopt;
    return content.displays.front();
}

static bool listsTarget(const CaptureContent& content)
{
    return std::find(content.appPids.begin(), content.appPids.end(), session().targetPid) != content.appPids.end();
}

// A rectangle with a negative side turned to cover the same area with positive sides.
static Rect standardized(Rect r)
{
    if (r.w < 0) {
        r.x += r.w;
        r.w = -r.w;
    }
    if (r.h < 0) {
        r.y += r.h;
        r.h = -r.h;
    }
    return r;
}

// The region in display-local points cut to the display; false when too small to capture.
static bool cutRegion(const Rect& region, const Rect& display, Rect& source)
{
    Rect r = standardized({region.x - display.x, region.y - display.y, region.w, region.h});
    double x0 = std::max(r.x, 0.0), y0 = std::max(r.y, 0.0);
    double x1 = std::min(r.x + r.w, display.w), y1 = std::min(r.y + r.h, display.h);
    source = {x0, y0, x1 - x0, y1 - y0};
    // Written so that a NaN from infinite input refuses too.
    return source.w >= MinRegionSide && source.h >= MinRegionSide;
}

// Pixels for a side: halves rounded away from zero, never below 1.
static int pixelSide(double pixels) { return static_cast<int>(std::max(1.0, std::round(pixels))); }

// The job at the final pixel size: scaled by the display's factor, reduced (never enlarged) so
// that the longer side fits the limit.
static CaptureJob jobFor(const CaptureParams& params)
{
    double scale = backingScale(params.display).value_or(FallbackScale);
    double longest = std::max(params.source.w, params.source.h) * scale;
    double reduction = longest > params.longLimit ? params.longLimit / longest : 1.0;
    CaptureJob job;
    job.display = params.display;
    job.source = params.source;
    job.width = pixelSide(params.source.w * scale * reduction);
    job.height = pixelSide(params.source.h * scale * reduction);
    job.pid = session().targetPid;
    return job;
}

static void onPixels(const CaptureParams& params, const json& title, const Pixels* pixels);

static void onContent(const CaptureParams& asked, const CaptureContent* content)
{
    if (!content)
        return fail(idOf(asked), "capture_denied");
    std::optional<DisplayId> display = chooseDisplay(*content, asked.windowMid);
    if (!display || !listsTarget(*content))
        return fail(idOf(asked), "no_window");
    CaptureParams params = asked;
    params.display = *display;
    params.displayBounds = displayBounds(*display);
    params.source = {0, 0, params.displayBounds.w, params.displayBounds.h};
    if (params.region && !cutRegion(*params.region, params.displayBounds, params.source))
        return fail(idOf(params), "bad_region");
    // The pixels always come later: the window's title is read meanwhile, while they are made.
    auto title = std::make_shared<json>();
    capturePixels(jobFor(params), [params, title](const Pixels* pixels) { onPixels(params, *title, pixels); });
    *title = focusedWindowTitle();
}

// ---- when the pixels are ready ----

// Pixels whose rows lie inside their data, in a layout cairo can draw into.
static bool readable(const Pixels& p)
{
    if (p.width <= 0 || p.height <= 0 || p.stride % 4 != 0)
        return false;
    if (p.stride < cairo_format_stride_for_width(CAIRO_FORMAT_ARGB32, p.width))
        return false;
    return p.data.size() >= size_t(p.stride) * size_t(p.height);
}

// A circle of radius max(min side / 12, 10) at the centre, then both arms, 1.6 radii each way.
static void drawCrosshair(cairo_t* cr, int width, int height)
{
    double cx = width / 2.0, cy = height / 2.0;
    double r = std::max(std::min(width, height) / 12.0, 10.0);
    cairo_set_source_rgb(cr, 0.93, 0.16, 0.36);
    cairo_set_line_width(cr, CrosshairWidth);
    cairo_new_path(cr);
    cairo_arc(cr, cx, cy, r, 0, 2 * std::numbers::pi);
    cairo_stroke(cr);
    cairo_move_to(cr, cx - 1.6 * r, cy);
    cairo_line_to(cr, cx + 1.6 * r, cy);
    cairo_move_to(cr, cx, cy - 1.6 * r);
    cairo_line_to(cr, cx, cy + 1.6 * r);
    cairo_stroke(cr);
}

// The pixels become the bitmap where they lie, with the mark drawn into them; its stride is theirs.
// Read as RGB24, which ignores the alpha byte, premultiplied pixels are exactly the image drawn
// over opaque black: transparent parts come out black without a fill, a blend or a copy.
static bool drawBitmap(const Pixels& pixels, bool crosshair)
{
    if (!crosshair)
        return true;
    cairo_surface_t* bitmap = cairo_image_surface_create_for_data(pixels.data.data(), CAIRO_FORMAT_RGB24, pixels.width,
                                                                  pixels.height, pixels.stride);
    cairo_t* cr = cairo_create(bitmap);
    drawCrosshair(cr, pixels.width, pixels.height);
    cairo_surface_flush(bitmap);
    bool drawn = cairo_status(cr) == CAIRO_STATUS_SUCCESS;
    cairo_destroy(cr);
    cairo_surface_destroy(bitmap);
    return drawn;
}

static constexpr char Base64Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Every 12-bit value as its two Base64 characters: three bytes become two lookups.
struct Base64Pairs {
    char pair[4096][2];
    constexpr Base64Pairs() : pair{}
    {
        for (int v = 0; v < 4096; v++) {
            pair[v][0] = Base64Alphabet[v >> 6];
            pair[v][1] = Base64Alphabet[v & 63];
        }
    }
};
static constexpr Base64Pairs Pairs;

// Standard Base64 with "=" padding and no line breaks, into out (its memory kept for next time).
static void encodeBase64(const unsigned char* in, size_t size, std::string& out)
{
    out.resize((size + 2) / 3 * 4);
    char* o = out.data();
    size_t i = 0;
    for (; i + 3 <= size; i += 3, o += 4) {
        uint32_t v = uint32_t{in[i]} << 16 | uint32_t{in[i + 1]} << 8 | in[i + 2];
        std::copy_n(Pairs.pair[v >> 12], 2, o);
        std::copy_n(Pairs.pair[v & 0xFFF], 2, o + 2);
    }
    if (i == size)
        return;
    uint32_t v = uint32_t{in[i]} << 16 | (i + 1 < size ? uint32_t{in[i + 1]} << 8 : 0);
    o[0] = Base64Alphabet[v >> 18];
    o[1] = Base64Alphabet[(v >> 12) & 63];
    o[2] = i + 1 < size ? Base64Alphabet[(v >> 6) & 63] : '=';
    o[3] = '=';
}

static void replyImage(const CaptureParams& params, const json& title, int width, int height)
{
    const Rect& d = params.displayBounds;
    const Rect& s = params.source;
    json shown = {{"x", d.x + s.x}, {"y", d.y + s.y}, {"w", s.w}, {"h", s.h}};
    replyWithPlainText(idOf(params),
                       {{"ok", true},
                        {"mime", "image/jpeg"},
                        {"width", width},
                        {"height", height},
                        {"display", std::move(shown)},
                        {"window_title", title}},
                       "data", Base64Text);
}

static void onPixels(const CaptureParams& params, const json& title, const Pixels* pixels)
{
    if (!pixels)
        return fail(idOf(params), "capture_failed");
    if (!readable(*pixels) || !drawBitmap(*pixels, params.crosshair))
        return fail(idOf(params), "encode_failed");
    int quality = params.crosshair ? QualityMarked : QualityPlain;
    // Bands of the picture are encoded on two threads at once.
    if (!encodeJpegBands(pixels->data.data(), pixels->width, pixels->height, pixels->stride, quality, true, Jpeg))
        return fail(idOf(params), "encode_failed");
    encodeBase64(Jpeg.bytes.get(), Jpeg.size, Base64Text);
    replyImage(params, title, pixels->width, pixels->height);
}
