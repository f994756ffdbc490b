// The real screen-control program operating the GTK fixture on the test desktop: capture of the
// fixture's window only, element_at and focused over its widgets (also while the fixture is frozen),
// click, drag, move, type (up to the longest text), key and scroll as the fixture receives them, the
// password field refused, and only the person's own input stopping a watching session.
#include <gtest/gtest.h>
// X headers after GoogleTest: their None and Bool macros break GoogleTest's headers.
#include "desktop.h"
#include "serving.h"
#include "person.h"
#include "picture.h"

#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <iterator>
#include <optional>
#include <utility>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

using json = nlohmann::json;

static const char* const Program = SCREEN_CONTROL_PROGRAM;
static const char* const FixtureId = "org.krelvo.Fixture";
static const int ReturnKey = 36;  // the virtual key code of Return

static void pause(double seconds)
{
    timespec t{time_t(seconds), long((seconds - time_t(seconds)) * 1e9)};
    nanosleep(&t, nullptr);
}

struct Spot {
    int x = -1, y = -1;
};

class ActionsOnDesktop : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(startDesktop(d)) << d.error; }
    void TearDown() override
    {
        served.closePipes();
        stopDesktop(d);
    }

    // Starts serving the fixture and reads the start-up lines up to "ready"; the taps line.
    json serve()
    {
        EXPECT_TRUE(served.start(Program, FixtureId, 600000)) << served.ready;
        return served.taps;
    }

    json elementAt(Spot s) { return served.ask({{"cmd", "element_at"}, {"x", s.x}, {"y", s.y}}); }

    // The first point down a vertical line over the fixture whose innermost element matches.
    Spot findDown(int x, const std::function<bool(const json&)>& match)
    {
        for (int y = 90; y < 500; y += 4) {
            json chain = elementAt({x, y})["chain"];
            if (chain.is_array() && !chain.empty() && match(chain[0]))
                return {x, y + 4};  // a little inside the widget
        }
        return {};
    }

    Spot button()
    {
        return findDown(115, [](const json& e) { return e["label"] == "Press me"; });
    }
    Spot field(const char* role, bool secure)
    {
        return findDown(450, [&](const json& e) { return e["role"] == role && e["secure"] == secure; });
    }

    // The fixture's log once it has a line starting with prefix (all of it in any case).
    std::vector<std::string> logWith(const std::string& prefix)
    {
        waitForLine(d.fixtureLog, prefix, 10);
        return readLines(d.fixtureLog);
    }

    // The name field's text once it equals expected (its last text when the time is up).
    std::string lastNameText(const std::string& expected, double seconds = 10)
    {
        std::string last;
        pollUntil([&] { return (last = lastLineAfter(d.fixtureLog, "changed name ")) == expected; }, seconds);
        return last;
    }

    Desktop d;
    ServedProgram served{d};
};

static bool has(const std::vector<std::string>& lines, const std::string& line)
{
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

TEST_F(ActionsOnDesktop, CaptureShowsTheFixtureWindowOnly)
{
    // A second application with its own red swatch, in front, away from the target's window.
    ASSERT_NE(launchFixture(d, "second", {"--app-id", "org.krelvo.Second", "--geometry", "1000,500,480,360"}), 0)
        << d.error;
    json taps = serve();
    EXPECT_EQ(taps, json({{"event", "taps"}, {"mouse", 1}, {"keys", 1}}));
    json shot = served.ask({{"cmd", "capture"}});
    ASSERT_EQ(shot["ok"], true) << shot.dump().substr(0, 300);
    EXPECT_EQ(shot["mime"], "image/jpeg");
    EXPECT_EQ(shot["display"], json({{"x", 0}, {"y", 0}, {"w", 1920}, {"h", 1080}}));
    EXPECT_EQ(shot["window_title"], "Krelvo Fixture");
    EXPECT_EQ(shot["width"], 1280);
    EXPECT_EQ(shot["height"], 720);

    std::optional<Picture> picture = decodeJpeg(fromBase64(shot["data"].get<std::string>()));
    ASSERT_TRUE(picture);
    ASSERT_EQ(picture->width, 1280);
    ASSERT_EQ(picture->height, 720);
    // Red pixels in image coordinates: the target's swatch only, inside its window (points
    // 100,100 to 580,460 before the window manager's frame, scaled by 2/3).
    int left = picture->width, top = picture->height, right = -1, bottom = -1, bright = 0;
    for (int y = 0; y < picture->height; y++)
        for (int x = 0; x < picture->width; x++) {
            const unsigned char* p = picture->at(x, y);
            if (p[0] > 200 && p[1] < 60 && p[2] < 60) {
                left = std::min(left, x), right = std::max(right, x);
                top = std::min(top, y), bottom = std::max(bottom, y);
            }
            if (x >= 420 && (p[0] > 40 || p[1] > 40 || p[2] > 40))
                bright++;
        }
    ASSERT_GE(right, 0) << "no red swatch in the picture";
    EXPECT_GE(right - left, 40) << "the swatch is at least 100 points wide";
    EXPECT_GE(left, 60);
    EXPECT_LE(right, 400);
    EXPECT_GE(top, 60);
    EXPECT_LE(bottom, 330);
    EXPECT_EQ(bright, 0) << "right of the target's window everything is black, the second window too";
    for (auto [x, y] : {std::pair{5, 5}, {1275, 715}, {700, 400}, {30, 600}}) {
        const unsigned char* p = picture->at(x, y);
        EXPECT_LT(p[0] + p[1] + p[2], 40) << x << "," << y;
    }
}

TEST_F(ActionsOnDesktop, ClickPressesTheButtonThatElementAtDescribes)
{
    serve();
    Spot at = button();
    ASSERT_GE(at.y, 0) << "no \"Press me\" button found down the fixture";
    json hit = elementAt(at);
    EXPECT_EQ(hit["inside_app"], true) << hit;
    EXPECT_EQ(hit["owner_is_target"], 1) << hit;
    ASSERT_TRUE(hit["chain"].is_array() && hit["chain"].size() >= 2 && hit["chain"].size() <= 5) << hit;
    EXPECT_EQ(hit["chain"][0],
              json({{"role", "AXButton"}, {"subrole", nullptr}, {"label", "Press me"}, {"secure", false}}));

    EXPECT_EQ(served.ask({{"cmd", "click"}, {"x", at.x}, {"y", at.y}}), json({{"ok", true}}));
    std::vector<std::string> log = logWith("clicked");
    EXPECT_TRUE(has(log, "press 1 " + std::to_string(at.x) + " " + std::to_string(at.y))) << log.size();
    EXPECT_TRUE(has(log, "clicked Press me"));
    EXPECT_FALSE(has(log, "clicked OK"));

    // Outside the fixture's window: refused, nothing posted.
    EXPECT_EQ(served.ask({{"cmd", "click"}, {"x", 1800}, {"y", 1000}})["error"], "outside_app");
}

// A widget deep in containers gives the five innermost entries; the title bar (the window
// manager's frame around the fixture's window) gives the window alone.
TEST_F(ActionsOnDesktop, ElementAtChainsFollowTheNesting)
{
    serve();
    Spot deep = findDown(115, [](const json& e) { return e["label"] == "Deep"; });
    ASSERT_GE(deep.y, 0) << "no \"Deep\" button found down the fixture";
    json chain = elementAt(deep)["chain"];
    ASSERT_EQ(chain.size(), 5u) << chain;
    EXPECT_EQ(chain[0]["role"], "AXButton");
    EXPECT_NE(chain[4]["role"], "AXWindow") << chain;

    json title = elementAt({300, 110});
    EXPECT_EQ(title["inside_app"], true) << title;
    EXPECT_EQ(
        title["chain"],
        json::array({{{"role", "AXWindow"}, {"subrole", nullptr}, {"label", "Krelvo Fixture"}, {"secure", false}}}));
}

TEST_F(ActionsOnDesktop, TypeFillsTheFocusedNameFieldExactly)
{
    serve();
    Spot name = field("AXTextField", false);
    ASSERT_GE(name.y, 0) << "no text field found down the fixture";
    json hit = elementAt(name);
    ASSERT_FALSE(hit["chain"].empty()) << hit;
    EXPECT_EQ(hit["chain"][0],
              json({{"role", "AXTextField"}, {"subrole", nullptr}, {"label", "Name:"}, {"secure", false}}));

    ASSERT_EQ(served.ask({{"cmd", "click"}, {"x", name.x}, {"y", name.y}})["ok"], true);
    json focus;
    ASSERT_TRUE(pollUntil([&] {
        focus = served.ask({{"cmd", "focused"}});
        return focus["focused"].is_object() && focus["focused"]["role"] == "AXTextField";
    })) << focus;
    EXPECT_EQ(focus,
              json({{"ok", true},
                    {"focused", {{"role", "AXTextField"}, {"subrole", nullptr}, {"label", "Name:"}, {"secure", false}}},
                    {"window_title", "Krelvo Fixture"},
                    {"default_button", "OK"},
                    {"secure_input", 0}}));

    const std::string first = "Hello, Tiếng Việt có dấu: Nguyễn Thị Hương";
    const std::string second = " Ελληνικά русский 日本語 한국어 עברית ∑≠≤ 😀🎉";
    EXPECT_EQ(served.ask({{"cmd", "type"}, {"text", first}}), json({{"ok", true}}));
    EXPECT_EQ(lastNameText(first), first);
    EXPECT_EQ(served.ask({{"cmd", "type"}, {"text", second}}), json({{"ok", true}}));
    EXPECT_EQ(lastNameText(first + second), first + second);

    // Return in the field activates the window's default button.
    EXPECT_EQ(served.ask({{"cmd", "key"}, {"code", ReturnKey}}), json({{"ok", true}}));
    std::vector<std::string> log = logWith("clicked OK");
    EXPECT_TRUE(has(log, "key Return 0x0"));
    EXPECT_TRUE(has(log, "clicked OK"));
}

// Behind another application the fixture still answers focused with its own window, and input
// is refused until it is in front again.
TEST_F(ActionsOnDesktop, BehindAnotherWindowFocusedStillAnswersAndInputIsRefused)
{
    ASSERT_NE(launchFixture(d, "second",
                            {"--app-id", "org.krelvo.Second", "--title", "Second", "--geometry", "150,150,480,360"}),
              0)
        << d.error;
    serve();
    ASSERT_TRUE(pollUntil([&] { return served.ask({{"cmd", "frontmost"}})["frontmost"] == false; }));
    json focus = served.ask({{"cmd", "focused"}});
    EXPECT_EQ(focus["ok"], true);
    EXPECT_EQ(focus["window_title"], "Krelvo Fixture") << focus;
    EXPECT_EQ(focus["default_button"], "OK") << focus;
    EXPECT_EQ(served.ask({{"cmd", "type"}, {"text", "nope"}}), json({{"ok", false}, {"error", "not_frontmost"}}));
    EXPECT_EQ(served.ask({{"cmd", "key"}, {"code", ReturnKey}}), json({{"ok", false}, {"error", "not_frontmost"}}));
    pause(0.5);
    for (const std::string& line : readLines(d.fixtureLog))
        EXPECT_EQ(line.rfind("key ", 0), std::string::npos) << line;
}

TEST_F(ActionsOnDesktop, ScrollLinesArriveInTheirDirection)
{
    serve();
    Spot at = button();
    ASSERT_GE(at.y, 0);
    EXPECT_EQ(served.ask({{"cmd", "scroll"}, {"x", at.x}, {"y", at.y}, {"dy", 2}}), json({{"ok", true}}));
    EXPECT_TRUE(has(logWith("scroll"), "scroll up"));
    EXPECT_EQ(served.ask({{"cmd", "scroll"}, {"x", at.x}, {"y", at.y}, {"dy", -2}}), json({{"ok", true}}));
    EXPECT_TRUE(has(logWith("scroll down"), "scroll down"));
    std::vector<std::string> log = readLines(d.fixtureLog);
    EXPECT_FALSE(has(log, "scroll left") || has(log, "scroll right"));
}

TEST_F(ActionsOnDesktop, ThePasswordFieldIsSecureAndRefusesTyping)
{
    serve();
    Spot secret = field("AXTextField", true);
    ASSERT_GE(secret.y, 0) << "no secure field found down the fixture";
    json hit = elementAt(secret);
    EXPECT_EQ(
        hit["chain"][0],
        json({{"role", "AXTextField"}, {"subrole", "AXSecureTextField"}, {"label", "Password:"}, {"secure", true}}))
        << hit;
    ASSERT_EQ(served.ask({{"cmd", "click"}, {"x", secret.x}, {"y", secret.y}})["ok"], true);
    json focus;
    ASSERT_TRUE(pollUntil([&] {
        focus = served.ask({{"cmd", "focused"}});
        return focus["focused"].is_object() && focus["focused"]["secure"] == true;
    })) << focus;
    EXPECT_EQ(served.ask({{"cmd", "type"}, {"text", "hunter2"}}), json({{"ok", false}, {"error", "secure_field"}}));
    pause(0.5);
    for (const std::string& line : readLines(d.fixtureLog))
        EXPECT_EQ(line.rfind("changed password", 0), std::string::npos) << line;
}

// The helper's own click, typing and key leave a watching session running; then each of the
// person's kinds of input (a key on the Xvfb keyboard, a move of the Xvfb mouse) stops it.
TEST_F(ActionsOnDesktop, OnlyThePersonsInputStopsAWatchingSession)
{
    Person person(d.display);
    ASSERT_TRUE(person.keyboard && person.mouse);
    struct Case {
        const char* name;
        std::function<void()> play;
    } cases[] = {
        {"keyboard", [&] { person.pressKey(67); }},  // F1
        {"mouse", [&] { person.moveBy(7, 5); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        serve();
        Spot name = field("AXTextField", false);
        ASSERT_GE(name.y, 0);
        EXPECT_EQ(served.ask({{"cmd", "watch"}, {"on", true}})["ok"], true);
        EXPECT_EQ(served.ask({{"cmd", "click"}, {"x", name.x}, {"y", name.y}})["ok"], true);
        EXPECT_EQ(served.ask({{"cmd", "type"}, {"text", "ours ưu tiên"}})["ok"], true);
        EXPECT_EQ(served.ask({{"cmd", "key"}, {"code", ReturnKey}})["ok"], true);
        logWith("clicked OK");
        pause(1);  // any late event of ours would have stopped the session by now
        json status = served.ask({{"cmd", "status"}});
        EXPECT_EQ(status["stopped"], false) << status;
        EXPECT_EQ(status["watching"], true) << status;

        c.play();
        EXPECT_EQ(served.next(), json({{"event", "stop"}, {"reason", "user_input"}}));
        EXPECT_EQ(served.ask({{"cmd", "click"}, {"x", name.x}, {"y", name.y}})["error"], "stopped");
        EXPECT_EQ(served.end(), 0);
    }
}

static json cursorAt(Spot s) { return {{"ok", true}, {"x", s.x}, {"y", s.y}}; }

// The fixture's lines about the pointer's button: presses, moves while held, releases.
static std::vector<std::string> buttonLines(const std::vector<std::string>& log)
{
    std::vector<std::string> lines;
    for (const std::string& line : log)
        for (const char* kind : {"press ", "drag ", "release "})
            if (line.rfind(kind, 0) == 0)
                lines.push_back(line);
    return lines;
}

// A drag pressed in the name field: the field holds the pointer while the button is down, so every
// move reaches the fixture. The moves lie on the line from start to end in twelve equal steps (the
// toolkit may merge some), the last one on the end point where the button comes up.
TEST_F(ActionsOnDesktop, DragPressesMovesAlongTheLineAndReleasesAtTheEnd)
{
    serve();
    Spot name = field("AXTextField", false);
    ASSERT_GE(name.y, 0) << "no text field found down the fixture";
    Spot from{name.x - 200, name.y}, to{name.x + 40, name.y + 24};  // 20 and 2 points a step
    ASSERT_EQ(elementAt(from)["chain"][0]["role"], "AXTextField");

    json before = served.ask({{"cmd", "cursor"}});
    EXPECT_EQ(served.ask({{"cmd", "drag"}, {"x0", from.x}, {"y0", from.y}, {"x1", 1800}, {"y1", 1000}}),
              json({{"ok", false}, {"error", "outside_app"}}));
    EXPECT_EQ(served.ask({{"cmd", "cursor"}}), before) << "a refused drag does not even move the pointer";

    EXPECT_EQ(served.ask({{"cmd", "drag"}, {"x0", from.x}, {"y0", from.y}, {"x1", to.x}, {"y1", to.y}}),
              json({{"ok", true}}));
    std::vector<std::string> lines = buttonLines(logWith("release"));
    ASSERT_GE(lines.size(), 3u) << testing::PrintToString(lines);
    EXPECT_EQ(lines.front(), "press 1 " + std::to_string(from.x) + " " + std::to_string(from.y));
    EXPECT_EQ(lines.back(), "release 1 " + std::to_string(to.x) + " " + std::to_string(to.y));
    int step = 0;
    for (size_t i = 1; i + 1 < lines.size(); i++) {
        int x = 0, y = 0;
        ASSERT_EQ(sscanf(lines[i].c_str(), "drag %d %d", &x, &y), 2) << lines[i];
        int k = (x - from.x) / 20;
        EXPECT_TRUE(k > step && k <= 12 && x == from.x + 20 * k && y == from.y + 2 * k)
            << lines[i] << " after step " << step;
        step = std::max(step, k);
    }
    EXPECT_EQ(lines[lines.size() - 2], "drag " + std::to_string(to.x) + " " + std::to_string(to.y));
    EXPECT_EQ(served.ask({{"cmd", "cursor"}}), cursorAt(to));
}

// Move goes anywhere, also where click is refused, and presses nothing. A scroll afterwards marks
// the point in the fixture's log by which any button event of the moves would have arrived.
TEST_F(ActionsOnDesktop, MovePlacesThePointerAndPressesNothing)
{
    serve();
    Spot press = button();
    ASSERT_GE(press.y, 0) << "no \"Press me\" button found down the fixture";
    struct Case {
        const char* where;
        Spot at;
        bool inside;
    } cases[] = {
        {"over the fixture's button", press, true},
        {"over the bare desktop", {1500, 900}, false},
        {"over the fixture's title bar", {300, 110}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.where);
        EXPECT_EQ(served.ask({{"cmd", "move"}, {"x", c.at.x}, {"y", c.at.y}}), json({{"ok", true}}));
        EXPECT_EQ(served.ask({{"cmd", "cursor"}}), cursorAt(c.at));
        if (!c.inside) {
            EXPECT_EQ(served.ask({{"cmd", "click"}, {"x", c.at.x}, {"y", c.at.y}})["error"], "outside_app");
        }
    }
    EXPECT_EQ(served.ask({{"cmd", "scroll"}, {"x", press.x}, {"y", press.y}, {"dy", 1}}), json({{"ok", true}}));
    std::vector<std::string> log = logWith("scroll");
    EXPECT_TRUE(has(log, "scroll up"));
    EXPECT_EQ(buttonLines(log), std::vector<std::string>{});
    for (const std::string& line : log)
        EXPECT_NE(line.rfind("clicked", 0), 0u) << line;
}

static size_t utf16Units(const std::string& utf8)
{
    size_t units = 0;
    for (unsigned char b : utf8)
        units += (b & 0xC0) != 0x80 ? (b >= 0xF0 ? 2 : 1) : 0;
    return units;
}

// Exactly `units` UTF-16 code units cycling through Latin, Vietnamese, Greek, Cyrillic, CJK and
// emoji: most characters are not on the keyboard map, and every emoji takes two units.
static std::string mixedText(size_t units)
{
    static const char* const Pieces[] = {
        "Plain words, digits 0123456789 and marks !?;:() ",
        "Tiếng Việt: những người bạn đồng hành đã đến được bờ sông. ",
        "Ελληνικά: η γρήγορη καφέ αλεπού πηδά πάνω από τον σκύλο. ",
        "Кириллица: широкая электрификация южных губерний даст мощный толчок. ",
        "漢字と仮名：春はあけぼの、夏は夜、秋は夕暮れ、冬はつとめて。中文测试输入法。",
        "emoji 😀🎉🚀 ",
    };
    std::string text;
    size_t count = 0;
    for (size_t i = 0; count < units; i++) {
        const char* piece = Pieces[i % std::size(Pieces)];
        for (size_t at = 0; piece[at] && count < units;) {
            size_t len = 1;
            while ((piece[at + len] & 0xC0) == 0x80)
                len++;
            std::string character(piece + at, len);
            size_t cost = utf16Units(character);
            if (count + cost > units)
                character = ".", cost = 1;  // an emoji would overshoot by one unit
            text += character;
            count += cost;
            at += len;
        }
    }
    return text;
}

// Where two long texts first part, for a readable failure.
static std::string firstDifference(const std::string& got, const std::string& expected)
{
    size_t at = std::mismatch(got.begin(), got.end(), expected.begin(), expected.end()).first - got.begin();
    while (at > 0 && at < expected.size() && (expected[at] & 0xC0) == 0x80)
        at--;  // from the start of the character
    return "they part at byte " + std::to_string(at) + " of " + std::to_string(expected.size()) + ": got \"" +
           got.substr(at, 40) + "\", expected \"" + expected.substr(at, 40) + "\"";
}

// The longest text accepted arrives whole in a watching session, which it leaves running; one
// unit more is refused and types nothing (the field then holds exactly the long text).
TEST_F(ActionsOnDesktop, FourThousandUnitsOfMixedScriptsArriveExactlyWhileWatching)
{
    serve();
    Spot name = field("AXTextField", false);
    ASSERT_GE(name.y, 0) << "no text field found down the fixture";
    EXPECT_EQ(served.ask({{"cmd", "watch"}, {"on", true}}), json({{"ok", true}}));
    ASSERT_EQ(served.ask({{"cmd", "click"}, {"x", name.x}, {"y", name.y}})["ok"], true);
    ASSERT_TRUE(pollUntil([&] { return served.ask({{"cmd", "focused"}})["focused"]["role"] == "AXTextField"; }));

    const std::string longest = mixedText(4000);
    ASSERT_EQ(utf16Units(longest), 4000u);
    EXPECT_EQ(served.ask({{"cmd", "type"}, {"text", longest + "x"}}), json({{"ok", false}, {"error", "bad_text"}}));
    EXPECT_EQ(served.ask({{"cmd", "type"}, {"text", longest}}, 60), json({{"ok", true}}));
    // The toolkit lays the whole line out again for every character, so the field lags the reply by
    // tens of seconds on a busy machine.
    std::string arrived = lastNameText(longest, 80);
    EXPECT_TRUE(arrived == longest) << firstDifference(arrived, longest);

    json status = served.ask({{"cmd", "status"}});
    EXPECT_EQ(status["stopped"], false) << status;
    EXPECT_EQ(status["watching"], true) << status;
}

// A stopped target answers no accessibility request: element_at and focused answer without it
// (nothing under the point, nothing focused) within the time-out, and the program keeps serving.
// Once the target runs again, so do the answers.
TEST_F(ActionsOnDesktop, AFrozenTargetLeavesTheProgramAnswering)
{
    serve();
    Spot press = button();
    ASSERT_GE(press.y, 0) << "no \"Press me\" button found down the fixture";
    ASSERT_EQ(kill(d.fixturePid, SIGSTOP), 0);
    struct Thaw {
        pid_t pid;
        ~Thaw() { kill(pid, SIGCONT); }
    } thaw{d.fixturePid};

    // Bounds of a few seconds: each request gives up on the target after one.
    EXPECT_EQ(served.ask({{"cmd", "element_at"}, {"x", press.x}, {"y", press.y}}, 5),
              json({{"ok", true}, {"inside_app", true}, {"owner_is_target", 0}, {"chain", json::array()}}));
    EXPECT_EQ(served.ask({{"cmd", "focused"}}, 5), json({{"ok", true},
                                                         {"focused", nullptr},
                                                         {"window_title", nullptr},
                                                         {"default_button", nullptr},
                                                         {"secure_input", 0}}));
    EXPECT_EQ(served.ask({{"cmd", "status"}}, 3),
              json({{"ok", true}, {"stopped", false}, {"frontmost", true}, {"watching", false}, {"paused", false}}));
    EXPECT_EQ(served.ask({{"cmd", "cursor"}}, 3)["ok"], true);

    ASSERT_EQ(kill(d.fixturePid, SIGCONT), 0);
    json hit;
    EXPECT_TRUE(pollUntil([&] {
        hit = elementAt(press);
        return hit["chain"].is_array() && !hit["chain"].empty() && hit["chain"][0]["label"] == "Press me";
    })) << hit;
    EXPECT_EQ(hit["owner_is_target"], 1) << hit;
    json focus = served.ask({{"cmd", "focused"}});
    EXPECT_EQ(focus["window_title"], "Krelvo Fixture") << focus;
    EXPECT_EQ(focus["default_button"], "OK") << focus;
}
