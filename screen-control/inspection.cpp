// Accessibility inspection: the element under a point and the target's focus, and the readers the
// other command families share: a point from a request, whether a point shows the target, one-line
// clipped texts, element labels and element records.
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <vector>

#include <utf8proc.h>

#include "screen-control.h"

static std::vector<WindowInfo> Windows;  // pointInTarget; reused for every list

// An unresponsive application holds a request no longer than this.
static constexpr double MessagingTimeout = 1.0;
// The element under the point and at most this many ancestors.
static constexpr int MaxAncestors = 4;
static constexpr double LookThroughAlpha = 0.01;
static constexpr size_t LabelLimit = 200;
static constexpr size_t TitleLimit = 160;

// ---- points ----

static bool finiteNumber(const json& value) { return value.is_number() && std::isfinite(value.get<double>()); }

bool validPoint(const json& request, const char* xKey, const char* yKey, Point& at)
{
    auto x = request.find(xKey);
    auto y = request.find(yKey);
    if (x == request.end() || y == request.end() || !finiteNumber(*x) || !finiteNumber(*y))
        return false;
    at = {x->get<double>(), y->get<double>()};
    return true;
}

// Left and top edges are inside, right and bottom edges are not; an empty rectangle holds nothing.
// A rectangle with a negative width or height is taken from its other corner.
bool rectContains(const Rect& r, Point p)
{
    double x0 = std::min(r.x, r.x + r.w), y0 = std::min(r.y, r.y + r.h);
    return x0 <= p.x && p.x < x0 + std::abs(r.w) && y0 <= p.y && p.y < y0 + std::abs(r.h);
}

// The host's own windows and nearly invisible ones do not hide what lies beneath them.
static bool lookedThrough(const WindowInfo& w)
{
    return w.ownerPid == session().ulmoraPid || w.alpha.value_or(0) <= LookThroughAlpha || !w.bounds;
}

bool pointInTarget(Point p)
{
    if (!windowList(Windows))
        return false;
    for (const WindowInfo& w : Windows)
        if (!lookedThrough(w) && rectContains(*w.bounds, p))
            return w.ownerPid == session().targetPid;
    return false;
}

// ---- texts ----

bool isNewline(char32_t c) { return (c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029; }

// Trimmed from both ends of a clipped text; a newline counts, as it becomes a space.
static bool isBlank(char32_t c)
{
    return c == 0x09 || isNewline(c) || utf8proc_category(static_cast<utf8proc_int32_t>(c)) == UTF8PROC_CATEGORY_ZS;
}

// The code point at text[i], moving i past it; a malformed byte reads as U+FFFD.
static char32_t nextCodePoint(std::string_view text, size_t& i)
{
    utf8proc_int32_t c;
    auto* p = reinterpret_cast<const utf8proc_uint8_t*>(text.data() + i);
    utf8proc_ssize_t n = utf8proc_iterate(p, static_cast<utf8proc_ssize_t>(text.size() - i), &c);
    if (n <= 0) {
        i++;
        return 0xFFFD;
    }
    i += static_cast<size_t>(n);
    return static_cast<char32_t>(c);
}

static void appendCodePoint(std::string& out, char32_t c)
{
    utf8proc_uint8_t bytes[4];
    utf8proc_ssize_t n = utf8proc_encode_char(static_cast<utf8proc_int32_t>(c), bytes);
    out.append(reinterpret_cast<const char*>(bytes), static_cast<size_t>(n));
}

static size_t utf16Units(char32_t c) { return c > 0xFFFF ? 2 : 1; }

static bool onlyBlanksFrom(std::string_view text, size_t i)
{
    while (i < text.size())
        if (!isBlank(nextCodePoint(text, i)))
            return false;
    return true;
}

static void trimTrailingBlanks(std::string& out)
{
    size_t end = out.size();
    while (end > 0) {
        size_t start = end - 1;
        while (start > 0 && (static_cast<unsigned char>(out[start]) & 0xC0) == 0x80)
            start--;
        size_t i = start;
        if (!isBlank(nextCodePoint(out, i)))
            break;
        end = start;
    }
    out.resize(end);
}

// One line: newlines become spaces, blanks are trimmed from both ends, and the result is cut to
// limit UTF-16 code units without an ellipsis. A character needing two units that would straddle
// the cut is left out whole. Walks only as far as the cut, so a huge text costs no copy.
std::string clip(std::string_view text, size_t limit)
{
    size_t i = 0;
    while (i < text.size()) {
        size_t here = i;
        if (!isBlank(nextCodePoint(text, i))) {
            i = here;
            break;
        }
    }
    std::string out;
    size_t units = 0;
    while (i < text.size()) {
        size_t here = i;
        char32_t c = nextCodePoint(text, i);
        if (units + utf16Units(c) > limit) {
            i = here;
            break;
        }
        units += utf16Units(c);
        appendCodePoint(out, isNewline(c) ? U' ' : c);
    }
    if (onlyBlanksFrom(text, i))
        trimTrailingBlanks(out);
    return out;
}

// ---- elements ----

static std::optional<std::string> textOf(const AxValue& value)
{
    if (value.kind != AxValue::Text)
        return std::nullopt;
    return value.text;
}

static std::optional<std::string> textAttribute(const Element& element, std::string_view axName)
{
    return textOf(attribute(element, axName));
}

static Element elementAttribute(const Element& element, std::string_view axName)
{
    AxValue value = attribute(element, axName);
    return value.kind == AxValue::ElementRef ? value.element : nullptr;
}

// Roles whose value is what a person reads on them; a text field's value is what was typed.
static bool valueIsLabel(const std::optional<std::string>& role)
{
    return role && (*role == "AXStaticText" || *role == "AXButton" || *role == "AXMenuItem" || *role == "AXLink");
}

// The text of the element that titles this one: its value when that is a text, even an empty
// one, else its title.
static std::optional<std::string> titleElementText(const Element& element)
{
    Element titler = elementAttribute(element, "AXTitleUIElement");
    if (!titler)
        return std::nullopt;
    if (auto value = textAttribute(titler, "AXValue"))
        return value;
    return textAttribute(titler, "AXTitle");
}

static void appendPart(std::string& label, const std::optional<std::string>& part)
{
    if (!part || part->empty())
        return;
    if (!label.empty())
        label += " \u00B7 ";
    label += *part;
}

// labelOf for an element whose role was already read.
static std::string labelWithRole(const Element& element, const std::optional<std::string>& role)
{
    std::string label;
    for (const char* axName : {"AXTitle", "AXDescription", "AXPlaceholderValue", "AXHelp", "AXIdentifier"})
        appendPart(label, textAttribute(element, axName));
    if (valueIsLabel(role))
        appendPart(label, textAttribute(element, "AXValue"));
    appendPart(label, titleElementText(element));
    return clip(label, LabelLimit);
}

std::string labelOf(const Element& element) { return labelWithRole(element, textAttribute(element, "AXRole")); }

static json textOrNull(const std::optional<std::string>& text) { return text ? json(*text) : json(nullptr); }

json describe(const Element& element)
{
    std::optional<std::string> role = textAttribute(element, "AXRole");
    std::optional<std::string> subrole = textAttribute(element, "AXSubrole");
    bool secure = role == "AXSecureTextField" || subrole == "AXSecureTextField";
    return {{"role", textOrNull(role)},
            {"subrole", textOrNull(subrole)},
            {"label", labelWithRole(element, role)},
            {"secure", secure}};
}

// ---- the focus record ----

static Element targetApp()
{
    Element app = appElement(session().targetPid);
    if (app)
        setMessagingTimeout(app, MessagingTimeout);
    return app;
}

static json titleOf(const Element& window)
{
    auto title = textAttribute(window, "AXTitle");
    return title ? json(clip(*title, TitleLimit)) : json(nullptr);
}

json focusedInfo()
{
    json record = {{"focused", nullptr},
                   {"window_title", nullptr},
                   {"default_button", nullptr},
                   {"secure_input", secureInputEnabled() ? 1 : 0}};
    Element app = targetApp();
    if (!app)
        return record;
    if (Element focused = elementAttribute(app, "AXFocusedUIElement"))
        record["focused"] = describe(focused);
    Element window = elementAttribute(app, "AXFocusedWindow");
    if (!window)
        return record;
    record["window_title"] = titleOf(window);
    if (Element button = elementAttribute(window, "AXDefaultButton"))
        record["default_button"] = labelOf(button);
    return record;
}

// The focus record's "window_title" alone, without the reads the rest of the record needs.
json focusedWindowTitle()
{
    Element app = targetApp();
    Element window = app ? elementAttribute(app, "AXFocusedWindow") : nullptr;
    return window ? titleOf(window) : json(nullptr);
}

// ---- element_at ----

// The hit test takes single precision; a finite point beyond its range goes to the nearest edge.
static float single(double v) { return static_cast<float>(std::fmax(-FLT_MAX, std::fmin(FLT_MAX, v))); }

static bool endsChain(const json& record) { return record["role"] == "AXWindow" || record["role"] == "AXApplication"; }

// The element and its ancestors outward, ending at the first window or application element.
static json chainFrom(Element current)
{
    json chain = json::array();
    for (int depth = 0;; depth++) {
        chain.push_back(describe(current));
        if (endsChain(chain.back()) || depth >= MaxAncestors)
            break;
        current = elementAttribute(current, "AXParent");
        if (!current)
            break;
    }
    return chain;
}

void doElementAt(const json* id, const json& request)
{
    Point p;
    if (!validPoint(request, "x", "y", p))
        return fail(id, "bad_point");
    setMessagingTimeout(nullptr, MessagingTimeout);
    Element hit = elementAt(single(p.x), single(p.y));
    std::optional<pid_t> owner = hit ? pidOf(hit) : std::nullopt;
    json chain = hit ? chainFrom(hit) : json::array();
    reply(id, json{{"ok", true},
                   {"inside_app", pointInTarget(p)},
                   {"owner_is_target", owner == session().targetPid ? 1 : 0},
                   {"chain", std::move(chain)}});
}
