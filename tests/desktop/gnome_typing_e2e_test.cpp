// Typing text on the GNOME Wayland test desktop: what the layout has (shifted characters too) and
// what it lacks arrive exactly in the GTK 3 fixture's focused entry, a paste and the key after it
// keep their order, the clipboard another session set before is what it holds afterwards (every
// type while our session lives, its text after), an empty clipboard is not left holding what we
// typed, and text that cannot be typed is refused with nothing posted.
#include <gtest/gtest.h>

#include "gnome-testing.h"
#include "mutter-bus.h"
#include "remote-input.h"
#include "session-clipboard.h"

#include <linux/input-event-codes.h>

using sessionclipboard::Contents;

static const char* const Utf8Text = "text/plain;charset=utf-8";

// Polls the fixture's log until the entry's last change reads text; false after the time-out.
static bool entryReads(const Desktop& d, const std::string& entry, const std::string& text)
{
    return pollUntil([&] { return lastLineAfter(d.fixtureLog, "changed " + entry + " ") == text; }, 10);
}

// The fixture's last lines, for a failure's message.
static std::string logTail(const Desktop& d)
{
    auto lines = readLines(d.fixtureLog);
    std::string tail;
    for (size_t i = lines.size() > 8 ? lines.size() - 8 : 0; i < lines.size(); i++)
        tail += "\n  " + lines[i];
    return tail;
}

// Empties the focused entry (Ctrl+A, BackSpace) and waits until it says so.
static void clearEntry(const Desktop& d, RemoteInput& input)
{
    std::string error;
    for (auto [code, pressed] : std::vector<std::pair<uint32_t, bool>>{{KEY_LEFTCTRL, true},
                                                                       {KEY_A, true},
                                                                       {KEY_A, false},
                                                                       {KEY_LEFTCTRL, false},
                                                                       {KEY_BACKSPACE, true},
                                                                       {KEY_BACKSPACE, false}})
        ASSERT_TRUE(input.key(code, pressed, error)) << error;
    ASSERT_TRUE(entryReads(d, "name", "")) << "the name entry was not emptied";
}

// A second session on the desktop's bus that owns the clipboard, as the person's own copy would.
struct OtherSession {
    GDBusConnection* bus = nullptr;
    std::string path;
    sessionclipboard::Clipboard clipboard;

    bool open(const Desktop& d, std::string& error)
    {
        bus = mutterbus::connect(d.busAddress, error);
        GVariant* reply = nullptr;
        if (!bus || !mutterbus::call(bus, "/org/gnome/Mutter/RemoteDesktop", mutterbus::RemoteDesktopName,
                                     "CreateSession", nullptr, "(o)", &reply, error))
            return false;
        path = mutterbus::pathFrom(reply);
        return mutterbus::call(bus, path, "org.gnome.Mutter.RemoteDesktop.Session", "Start", nullptr, nullptr, nullptr,
                               error) &&
               clipboard.start(bus, path, error);
    }
    ~OtherSession()
    {
        clipboard.stop();
        if (bus)
            mutterbus::disconnect(bus);
    }
};

// Each test on a desktop of its own with the fixture's window listed, this process on its Wayland
// display (the layout is read from there).
class GnomeTyping : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(s.started) << s.desktop.error;
        useDesktopHere(d);
        ASSERT_NE(fixtureWindowOn(d).id, 0u) << "the fixture's window is not listed";
    }
    // Opens the session the test types through, kept for the test's life.
    void openInput() { ASSERT_TRUE(input.open(d.busAddress, error)) << error; }

    ScopedDesktop s{gnomeWaylandOptions()};
    Desktop& d = s.desktop;
    RemoteInput input;
    std::string error;
};

struct TypingCase {
    const char* what;
    std::string text;
};

TEST_F(GnomeTyping, TextArrivesExactlyWhetherTheLayoutHasItOrNot)
{
    ASSERT_NO_FATAL_FAILURE(openInput());
    const TypingCase cases[] = {
        {"ASCII, shifted characters included", "Hello, World! ~`@#$%^&*()_+{}|:\"<>? 0-9=[]\\;',./"},
        {"characters the layout lacks", "é ж 中 €"},
        {"mixed", "Zoë paid €5 for 中文, Жанна said \"ok\"!"},
        {"the layout's own Euro sign between keys", "price: 5€ only"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        clearEntry(d, input);
        ASSERT_TRUE(input.typeText(c.text, error)) << error;
        EXPECT_TRUE(entryReads(d, "name", c.text)) << logTail(d);
    }
}

// With Caps Lock on, a letter's own key types the other case: the text still arrives exactly.
TEST_F(GnomeTyping, CapsLockOnStillTypesTheExactCase)
{
    ASSERT_NO_FATAL_FAILURE(openInput());
    for (bool pressed : {true, false})
        ASSERT_TRUE(input.key(KEY_CAPSLOCK, pressed, error)) << error;
    ASSERT_NE(waitForLine(d.fixtureLog, "key Caps_Lock", 10), "");
    ASSERT_TRUE(input.typeText("aBc 1!", error)) << error;
    EXPECT_TRUE(entryReads(d, "name", "aBc 1!")) << logTail(d);
}

// The Tab after a pasted stretch moves the focus to the password entry: had it overtaken the
// paste, the pasted text would land there instead.
TEST_F(GnomeTyping, APasteAndTheKeyAfterItKeepTheirOrder)
{
    ASSERT_NO_FATAL_FAILURE(openInput());
    ASSERT_TRUE(input.typeText("Zoë\tp中ss", error)) << error;
    EXPECT_TRUE(entryReads(d, "name", "Zoë")) << logTail(d);
    EXPECT_TRUE(entryReads(d, "password", "p中ss")) << logTail(d);
}

TEST_F(GnomeTyping, ThePersonsClipboardIsGivenBack)
{
    // The person's copy, and a viewer that reads the clipboard as any client pastes from it.
    OtherSession person, viewer;
    ASSERT_TRUE(person.open(d, error)) << error;
    ASSERT_TRUE(viewer.open(d, error)) << error;
    const Contents copied = {{Utf8Text, "the person's 🙂 copy"}, {"text/html", "<b>the person's copy</b>"}};
    ASSERT_TRUE(person.clipboard.offer(copied, error)) << error;
    {
        RemoteInput ours;
        ASSERT_TRUE(ours.open(d.busAddress, error)) << error;
        ASSERT_TRUE(ours.typeText("中", error)) << error;
        ASSERT_TRUE(entryReads(d, "name", "中")) << logTail(d);
        // Read as the viewer hears of each change, which can come a moment after typeText returns.
        Contents after;
        auto reads = [&](const Contents& expected) {
            return pollUntil([&] { return viewer.clipboard.read(after, 1 << 20, error) && after == expected; }, 5);
        };
        EXPECT_TRUE(reads(copied)) << "while our session lives, every type is given back as it was";
        // The person's next copy is theirs: typing again keeps that one, not the first.
        const Contents second = {{Utf8Text, "a second copy"}};
        ASSERT_TRUE(person.clipboard.offer(second, error)) << error;
        ASSERT_TRUE(ours.typeText("ж", error)) << error;
        ASSERT_TRUE(entryReads(d, "name", "中ж")) << logTail(d);
        EXPECT_TRUE(reads(second));
    }
    // Our session ended: the compositor's own copy of the text is what remains (it keeps no other
    // type of a client that goes).
    Contents after;
    ASSERT_TRUE(pollUntil([&] { return viewer.clipboard.read(after, 1 << 20, error) && after.count(Utf8Text); }, 5))
        << error;
    EXPECT_EQ(after[Utf8Text], "a second copy");
}

TEST_F(GnomeTyping, AnEmptyClipboardIsNotLeftHoldingWhatWasTyped)
{
    OtherSession viewer;
    ASSERT_TRUE(viewer.open(d, error)) << error;
    Contents before;
    ASSERT_TRUE(viewer.clipboard.read(before, 1 << 20, error)) << error;
    ASSERT_TRUE(before.empty()) << "the test desktop's clipboard should start empty";
    {
        RemoteInput ours;
        ASSERT_TRUE(ours.open(d.busAddress, error)) << error;
        ASSERT_TRUE(ours.typeText("s3cret中", error)) << error;
        ASSERT_TRUE(entryReads(d, "name", "s3cret中")) << logTail(d);
    }
    // The empty text is given back as our session closes, which the viewer hears of a moment later
    // (a read at once found no offer at all); what was typed must never show meanwhile.
    const Contents emptyText = {{Utf8Text, ""}};
    Contents after;
    bool leaked = false;
    pollUntil(
        [&] {
            bool read = viewer.clipboard.read(after, 1 << 20, error);
            leaked = leaked || (read && after.count(Utf8Text) && after[Utf8Text] != "");
            return read && after == emptyText;
        },
        5);
    EXPECT_EQ(after, emptyText);
    EXPECT_FALSE(leaked) << "the clipboard held text after our session";
}

TEST_F(GnomeTyping, TextThatCannotBeTypedIsRefusedWithNothingPosted)
{
    ASSERT_NO_FATAL_FAILURE(openInput());
    for (std::string text :
         {std::string("ok\x01"), std::string("中\x1b"), std::string("ab\xff"), std::string("\xc3\x28 é")}) {
        SCOPED_TRACE(text);
        error.clear();
        EXPECT_FALSE(input.typeText(text, error));
        EXPECT_NE(error, "");
    }
    EXPECT_EQ(waitForLine(d.fixtureLog, "changed name", 1), "") << "something of a refused text was typed";
    ASSERT_TRUE(input.typeText("still types", error)) << error;
    EXPECT_TRUE(entryReads(d, "name", "still types")) << logTail(d);
}
