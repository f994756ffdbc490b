// The Linux input layer on the test desktop, called as the helper calls it: posted clicks, keys,
// scrolls and text reach the fixture exactly; our own events are reported as ours, the person's
// (played through the Xvfb keyboard and mouse devices) and another XTest client's as not ours;
// the hardware key idle time ignores our keys; input sources follow the XKB group.
#include <gtest/gtest.h>
// X headers after GoogleTest: their None and Bool macros break GoogleTest's headers.
#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/XF86keysym.h>
#include <X11/extensions/XInput2.h>
#include <X11/keysym.h>
#include <sys/wait.h>

#include <algorithm>
#include <span>
#include <atomic>
#include <map>
#include <utility>

#include "input-harness.h"
#include "person.h"
#include "linux/loop.h"
#include "platform.h"
#include "keymap.h"
#include "x11.h"

static const int64_t Tag = 0x4B55;  // stands for the helper's own-event tag

static int countOf(const std::vector<std::string>& lines, const std::string& line)
{
    return int(std::count(lines.begin(), lines.end(), line));
}

class InputDesktop : public ::testing::Test {
protected:
    // One desktop for the whole program (both suites), stopped when the program's tests are over.
    static void SetUpTestSuite()
    {
        static bool tried = false;
        if (std::exchange(tried, true))
            return;
        std::string why;
        Started = startInputHarness(why);
        Why = why;
        struct Stop : ::testing::Environment {
            void TearDown() override { stopInputHarness(); }
        };
        ::testing::AddGlobalTestEnvironment(new Stop);
    }
    void SetUp() override
    {
        ASSERT_TRUE(Started) << Why;
        ASSERT_TRUE(findFixture());
        ASSERT_TRUE(waitForKeysGivenBack(20));
        ASSERT_TRUE(waitForWindowManagerIdle(20));
        takeTapEvents();
    }

    // The fixture's client area in global points (one point is one pixel here).
    bool findFixture()
    {
        bool found = false;
        onLoop([&] {
            std::vector<x11::WindowEntry> list;
            x11::Connection& c = mainConnection();
            x11::windowList(c, list);
            for (const auto& w : list)
                if (w.ownerPid == harnessDesktop().fixturePid && w.layer == 0) {
                    ::Window child;
                    int x, y;
                    XTranslateCoordinates(c.dpy, w.client, c.root, 0, 0, &x, &y, &child);
                    client = {double(x), double(y)};
                    found = true;
                    break;
                }
        });
        return found;
    }
    Point at(double dx, double dy) const { return {client.x + dx, client.y + dy}; }
    Point nameField() const { return at(300, 40); }
    Point pressMe() const { return at(40, 110); }

    void click(Point p, int64_t userData = Tag)
    {
        onLoop([&] {
            MouseEvent e;
            e.at = p;
            e.userData = userData;
            postMouse(e);
            for (uint32_t type : {LeftMouseDown, LeftMouseUp}) {
                e.type = type;
                e.clickState = 1;
                e.flags = 0;
                postMouse(e);
            }
        });
    }
    // Whether the key-down could be made.
    bool key(uint16_t virtualKey, uint64_t flags = 0)
    {
        bool made = false;
        onLoop([&] {
            KeyEvent e;
            e.virtualKey = virtualKey;
            e.flags = flags;
            e.userData = Tag;
            made = postKey(e);
            e.down = false;
            postKey(e);
        });
        return made;
    }
    std::vector<std::string> waitForLog(const std::string& line, double seconds = 5)
    {
        for (double t = 0; t < seconds; t += 0.05) {
            auto lines = readLines(harnessDesktop().fixtureLog);
            if (countOf(lines, line))
                return lines;
            usleep(50000);
        }
        return readLines(harnessDesktop().fixtureLog);
    }

    static bool Started;
    static std::string Why;
    Point client;
};

bool InputDesktop::Started;
std::string InputDesktop::Why;

TEST_F(InputDesktop, APostedClickPressesTheButtonWhereItWasPosted)
{
    Point p = pressMe();
    click(p);
    auto lines = waitForLog("clicked Press me");
    EXPECT_EQ(countOf(lines, "clicked Press me"), 1);
    char press[64];
    snprintf(press, sizeof press, "press 1 %.0f %.0f", p.x, p.y);
    EXPECT_EQ(countOf(lines, press), 1);
    Point now;
    onLoop([&] { now = pointerLocation(); });
    EXPECT_EQ(now.x, p.x);
    EXPECT_EQ(now.y, p.y);
}

// Chunks of 16 code units as the keyboard action sends them; characters missing from the keymap
// (all but the first text's) are bound to spare keys on the way.
TEST_F(InputDesktop, TypedTextFillsTheFieldExactly)
{
    const char* texts[] = {
        "Hello, World! The quick brown fox jumps over the lazy dog: 0123456789 ~`@#$%^&*()_+-=[]{}|;'\",./<>?",
        "Tiếng Việt có dấu: Trường học, người dùng, đường phố, ước mơ, nghiêng ngả, Đặng Thị Huyền Trâm.",
        "Αλφάβητο ΑΒΓΔΕΖΗΘΙΚΛΜΝΞΟΠΡΣΤΥΦΧΨΩ αβγδεζηθικλμνξοπρστυφχψω; Кириллица АБВГДЕЁЖЗИЙКЛМНОПРСТУФХЦЧШЩЪЫЬЭЮЯ "
        "абвгдеёжзийклмнопрстуфхцчшщъыьэюя; 日本語の文章と中文字符：東京都新宿区、北京市海淀区；한국어 문장입니다; "
        "עברית; العربية; ไทย; €£¥₩₹ “quotes” — 😀🎉🚀👍🏽 𝄞",
    };
    click(nameField());
    for (const char* text : texts) {
        clearNameField(Tag);
        typeLikeTheHelper(utf16(text), Tag);
        EXPECT_EQ(waitForNameText(text, 15), text);
    }
}

TEST_F(InputDesktop, KeysArriveWithTheirModifiersAndScrollLinesAsWheelClicks)
{
    click(nameField());
    key(0x00, 0x20000);   // shift A
    key(0x0B, 0x40000);   // control B
    key(0x08, 0x100000);  // command C: Control
    key(0x02, 0x140000);  // command and control D: one Control
    key(0x37);            // the Command key itself: Control
    key(0x7E);            // up arrow
    onLoop([&] {
        MouseEvent move;
        move.at = at(200, 250);
        move.userData = Tag;
        postMouse(move);
        ScrollEvent scroll;
        scroll.vertical = -3;
        scroll.horizontal = 2;
        scroll.userData = Tag;
        EXPECT_TRUE(postScroll(scroll));
        scroll.vertical = 1;
        scroll.horizontal = 0;
        EXPECT_TRUE(postScroll(scroll));
    });
    key(0x24);  // Return: the default button
    waitForLog("clicked OK");
    auto lines = waitForLog("scroll up");
    EXPECT_EQ(countOf(lines, "key A 0x1"), 1);
    EXPECT_EQ(countOf(lines, "key b 0x4"), 1);
    EXPECT_EQ(countOf(lines, "key c 0x4"), 1);
    EXPECT_EQ(countOf(lines, "key d 0x4"), 1);
    EXPECT_EQ(countOf(lines, "key Control_L 0x0"), 4) << "one Control for each of B, C and D, and the Command key";
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [](auto& l) { return l.rfind("key Super", 0) == 0; }), 0);
    EXPECT_EQ(countOf(lines, "key Up 0x0"), 1);
    EXPECT_EQ(countOf(lines, "scroll down"), 3);
    EXPECT_EQ(countOf(lines, "scroll left"), 2);
    EXPECT_EQ(countOf(lines, "scroll up"), 1);
    EXPECT_EQ(countOf(lines, "key Return 0x0"), 1);
    EXPECT_EQ(countOf(lines, "clicked OK"), 1);
}

// Keys without an equivalent post nothing, modifiers included.
TEST_F(InputDesktop, KeysWithoutEquivalentPostNothing)
{
    for (uint16_t code : {0x34, 0x3F, 0x42, 0x7F, 0x80, 0xFFFF})
        EXPECT_FALSE(key(code, 0x20000)) << code;
    EXPECT_TRUE(takeTapEvents().empty());
}

static int personEvents(const std::vector<TapRecord>& seen, uint32_t type)
{
    return int(
        std::count_if(seen.begin(), seen.end(), [&](const TapRecord& r) { return r.userData == 0 && r.type == type; }));
}

static int ownEvents(const std::vector<TapRecord>& seen)
{
    return int(std::count_if(seen.begin(), seen.end(), [](const TapRecord& r) { return r.userData == Tag; }));
}

TEST_F(InputDesktop, ThePersonsInputIsNotOursAndOursIsNeverThePersons)
{
    Person person(harnessDesktop().display);
    ASSERT_TRUE(person.keyboard && person.mouse);
    person.pressKey(50);  // Shift_L: a change of flags
    person.pressKey(67);  // F1: a key press
    person.moveBy(5, 3);
    auto seen = takeTapEvents();
    EXPECT_EQ(personEvents(seen, FlagsChanged), 2);
    EXPECT_EQ(personEvents(seen, KeyDown), 1);
    EXPECT_EQ(personEvents(seen, MouseMoved), 1);
    EXPECT_EQ(ownEvents(seen), 0);

    // Our events interleaved with the person's: each side keeps its own.
    click(at(200, 250));
    person.pressKey(67);
    key(0x7E, 0x20000);
    person.moveBy(-5, -3);
    seen = takeTapEvents();
    EXPECT_EQ(personEvents(seen, KeyDown), 1);
    EXPECT_EQ(personEvents(seen, MouseMoved), 1);
    EXPECT_EQ(seen.size(), 2u + 1 + 2 + 2 + 1);  // move, down, up; shift twice; up arrow
}

TEST_F(InputDesktop, AnotherXTestClientIsNotUs)
{
    pid_t pid = launchOnDesktop(harnessDesktop(), "xdotool", {"xdotool", "key", "F2"});
    ASSERT_GT(pid, 0);
    waitpid(pid, nullptr, 0);
    auto seen = takeTapEvents();
    EXPECT_EQ(personEvents(seen, KeyDown), 1);
    EXPECT_EQ(ownEvents(seen), 0);
}

// Thousands of own events of every kind, fast, with a click grab of the window manager among
// them: not one is reported as the person's.
TEST_F(InputDesktop, ThousandsOfOwnEventsAreNeverThePersons)
{
    click(nameField());
    int posted = 0;
    onLoop([&] {
        MouseEvent e;
        e.userData = Tag;
        for (int i = 0; i < 300; i++) {
            e.type = MouseMoved;
            e.at = at(150 + i % 50, 240 + i % 20);
            postMouse(e);
            posted++;
            if (i % 10 == 0) {
                for (uint32_t type : {LeftMouseDown, LeftMouseDragged, LeftMouseUp}) {
                    e.type = type;
                    e.at.x += 2;
                    postMouse(e);
                    posted++;
                }
            }
        }
    });
    typeLikeTheHelper(utf16(std::string(400, 'x') + "ÄÖÜ ÀÉÎ ñ ŁŃŚŹ ŞĞİ ЖЗИЙ αβγ"), Tag);
    auto seen = takeTapEvents();
    int foreign = int(std::count_if(seen.begin(), seen.end(), [](const TapRecord& r) { return r.userData != Tag; }));
    EXPECT_EQ(foreign, 0);
    EXPECT_GT(ownEvents(seen), posted + 400);
}

// An event Xlib reads into its queue while the loop prepares (a source that asks the server
// something) is handled at once: poll() cannot see it there, and nothing else may wake the loop.
static std::atomic<bool> MarkerArmed{false}, MarkerSeen{false};

TEST_F(InputDesktop, AnEventReadWhilePreparingIsHandledWithoutWaiting)
{
    Display* other = XOpenDisplay(harnessDesktop().display.c_str());
    ASSERT_TRUE(other);
    Atom marker = XInternAtom(other, "KRELVO_LOOP_MARKER", False);
    onLoop([&] {
        Display* dpy = mainConnection().dpy;
        XWindowAttributes a;
        XGetWindowAttributes(dpy, DefaultRootWindow(dpy), &a);
        XSelectInput(dpy, DefaultRootWindow(dpy), a.your_event_mask | PropertyChangeMask);
        XSync(dpy, False);
        addXEventHandler([marker](XEvent& e) {
            if (e.type == PropertyNotify && e.xproperty.atom == marker)
                MarkerSeen = true;
            return false;
        });
        addLoopSource({[other, marker](std::vector<pollfd>&, int&) {
                           if (!MarkerArmed.exchange(false))
                               return;
                           long one = 1;
                           XChangeProperty(other, DefaultRootWindow(other), marker, XA_CARDINAL, 32, PropModeReplace,
                                           reinterpret_cast<unsigned char*>(&one), 1);
                           XSync(other, False);
                           XSync(mainConnection().dpy, False);  // reads the notification into the queue
                       },
                       [](std::span<const pollfd>) {}});
    });
    MarkerArmed = true;
    onLoop([] {});  // one more turn, whose preparing sets the marker
    bool seen = false;
    for (int i = 0; i < 200 && !(seen = MarkerSeen); i++)
        usleep(10000);
    EXPECT_TRUE(seen) << "the loop slept with the event in Xlib's queue";
    XCloseDisplay(other);
}

TEST_F(InputDesktop, HardwareKeyIdleTimeIgnoresOurKeys)
{
    usleep(300000);
    double before = 0, afterOwn = 0, afterPerson = 0;
    onLoop([&] { before = secondsSinceHardwareKeyDown(); });
    ASSERT_GT(before, 0.25);
    key(0x7E);
    typeLikeTheHelper(u"abc", Tag);
    onLoop([&] { afterOwn = secondsSinceHardwareKeyDown(); });
    EXPECT_GT(afterOwn, before);
    Person person(harnessDesktop().display);
    ASSERT_TRUE(person.keyboard);
    person.pressKey(67);
    onLoop([&] { afterPerson = secondsSinceHardwareKeyDown(); });
    EXPECT_LT(afterPerson, 0.2);
}

// One group here (us): a plain layout that types ASCII, current, selectable.
TEST_F(InputDesktop, InputSourcesAreXkbGroups)
{
    onLoop([&] {
        InputSource cur = currentInputSource();
        EXPECT_EQ(cur, 1);
        EXPECT_EQ(sourceKind(cur), SourceKind::KeyboardLayout);
        EXPECT_EQ(asciiCapableLayout(), 1);
        EXPECT_EQ(sourceKind(7), SourceKind::Unknown);
        selectInputSource(cur);
        EXPECT_EQ(currentInputSource(), 1);
    });
}

// ---- keyboard layouts ----

static bool runOnDesktop(const std::vector<std::string>& argv)
{
    pid_t pid = launchOnDesktop(harnessDesktop(), argv[0], argv, {}, "-");
    int status = -1;
    return pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

static unsigned lockedModifiers()
{
    XkbStateRec state{};
    onLoop([&] { XkbGetState(mainConnection().dpy, XkbUseCoreKbd, &state); });
    return state.locked_mods;
}

static void lockCaps(bool on)
{
    onLoop([&] {
        XkbLockModifiers(mainConnection().dpy, XkbUseCoreKbd, LockMask, on ? LockMask : 0);
        XSync(mainConnection().dpy, False);
    });
}

static unsigned keymapChanges()
{
    unsigned n = 0;
    onLoop([&] { n = x11::typingCounts().keymapChanges; });
    return n;
}

struct LayoutRow {
    const char* name;
    std::vector<std::string> setxkbmap;
    int group;
    bool capsLock;
    std::string native;  // text the layout types with its own keys
};

// Row names in test listings instead of byte dumps.
void PrintTo(const LayoutRow& row, std::ostream* os) { *os << row.name; }

static const std::string AsciiText = "Hello, World: 0123456789 ~`!@#$%^&*()_+-=[]{}|\\;:'\",.<>/? ABCxyz";

static const LayoutRow LayoutRows[] = {
    {"us", {"-layout", "us"}, 1, false, AsciiText},
    {"de", {"-layout", "de"}, 1, false, "Grüße, Straße! äöü ÄÖÜ @€{}[]\\|~µ²³°§ qwertz 0123456789 ?=)(/&%$\"!"},
    {"fr", {"-layout", "fr"}, 1, false, "àéèçù ²&\"'(-_)= azerty 0123456789 €@#{[|\\]} µ*ù%!:;,?./§"},
    {"us_ru_second_group", {"-layout", "us,ru"}, 2, false, AsciiText},
    {"us_ctrl_swapcaps", {"-layout", "us", "-option", "ctrl:swapcaps"}, 1, false, AsciiText},
    {"us_caps_lock_on", {"-layout", "us"}, 1, true, AsciiText},
};

class LayoutDesktop : public InputDesktop, public ::testing::WithParamInterface<LayoutRow> {
protected:
    void SetUp() override
    {
        InputDesktop::SetUp();
        ASSERT_TRUE(setLayout(GetParam().setxkbmap));
        onLoop([&] { selectInputSource(GetParam().group); });
        lockCaps(GetParam().capsLock);
    }
    void TearDown() override
    {
        lockCaps(false);
        onLoop([&] { selectInputSource(1); });
        setLayout({"-layout", "us"});
    }
    static bool setLayout(const std::vector<std::string>& args)
    {
        std::vector<std::string> argv = {"setxkbmap", "-display", harnessDesktop().display, "-option", ""};
        argv.insert(argv.end(), args.begin(), args.end());
        return runOnDesktop(argv) && waitForWindowManagerIdle(20);
    }
};

// A fixed sentence of ASCII and Latin-1 arrives exactly on every layout, also under Caps Lock and
// in a second group; the characters a layout has change no key; Control is Control wherever the
// layout puts it, and Caps Lock stays as it was.
TEST_P(LayoutDesktop, TypesWithTheLayoutsOwnKeys)
{
    const std::string sentence = "The quick brown fox: 0123456789 ~`!@#$%^&*()_+-=[]{}|\\;:'\",.<>/? "
                                 "Grüße, Çà déjà vu, £5 ±½ ¿¡ ÆØÅ æøå ÿ ß µ §°";
    const LayoutRow& row = GetParam();
    unsigned locked = lockedModifiers();
    ASSERT_EQ(bool(locked & LockMask), row.capsLock);
    click(nameField());

    clearNameField(Tag);
    unsigned before = keymapChanges();
    typeLikeTheHelper(utf16(row.native), Tag);
    EXPECT_EQ(waitForNameText(row.native, 15), row.native);
    EXPECT_EQ(keymapChanges(), before) << "the layout's own characters borrow no key";

    clearNameField(Tag);
    typeLikeTheHelper(utf16(sentence), Tag);
    EXPECT_EQ(waitForNameText(sentence, 15), sentence);
    EXPECT_TRUE(waitForKeysGivenBack(20));

    key(0x00, 0x40000);  // ctrl + the key of A
    auto lines = waitForLog("key ");
    std::string last;
    for (const std::string& line : lines)
        if (line.rfind("key ", 0) == 0)
            last = line;
    EXPECT_EQ(last.substr(last.rfind(' ') + 1), "0x4") << last;
    EXPECT_EQ(lockedModifiers(), locked) << "Caps Lock and Num Lock as they were";
    onLoop([&] { EXPECT_EQ(currentInputSource(), row.group) << "the group as it was"; });
}

INSTANTIATE_TEST_SUITE_P(Layouts, LayoutDesktop, ::testing::ValuesIn(LayoutRows),
                         [](const ::testing::TestParamInfo<LayoutRow>& info) { return std::string(info.param.name); });

// Each key's symbols as the server holds them now, trailing NoSymbol left out.
static std::map<int, std::vector<KeySym>> keySymbols(Display* dpy)
{
    std::map<int, std::vector<KeySym>> keys;
    int low, high, width;
    XDisplayKeycodes(dpy, &low, &high);
    KeySym* syms = XGetKeyboardMapping(dpy, KeyCode(low), high - low + 1, &width);
    for (int kc = low; kc <= high; kc++) {
        std::vector<KeySym> key(syms + (kc - low) * width, syms + (kc - low + 1) * width);
        while (!key.empty() && key.back() == NoSymbol)
            key.pop_back();
        keys[kc] = key;
    }
    XFree(syms);
    return keys;
}

static std::vector<int> keysWithoutSymbols(Display* dpy)
{
    std::vector<int> spare;
    for (const auto& [kc, syms] : keySymbols(dpy))
        if (kc >= 9 && syms.empty())
            spare.push_back(kc);
    return spare;
}

// How another client grabs a key: core, or XInput2 on one device id (desktops that take their
// bindings through XInput2 name the master keyboard, 3 on a fresh server).
enum class GrabKind { Core, Xi2MasterKeyboard, Xi2AllMasterDevices, Xi2AllDevices };

static void grabKey(Display* dpy, int keycode, GrabKind kind)
{
    if (kind == GrabKind::Core) {
        XGrabKey(dpy, keycode, AnyModifier, DefaultRootWindow(dpy), True, GrabModeAsync, GrabModeAsync);
        return;
    }
    int device = kind == GrabKind::Xi2MasterKeyboard     ? 3
                 : kind == GrabKind::Xi2AllMasterDevices ? XIAllMasterDevices
                                                         : XIAllDevices;
    unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
    XISetMask(bits, XI_KeyPress);
    XIEventMask mask{device, int(sizeof bits), bits};
    XIGrabModifiers any{int(XIAnyModifier), 0};
    ASSERT_EQ(XIGrabKeycode(dpy, device, keycode, DefaultRootWindow(dpy), XIGrabModeAsync, XIGrabModeAsync, True, &mask,
                            1, &any),
              0);
}

// Key presses the grabbing client was given, core or XInput2.
static int pressesDelivered(Display* dpy)
{
    XSync(dpy, False);
    int presses = 0;
    while (XPending(dpy)) {
        XEvent e;
        XNextEvent(dpy, &e);
        presses += e.type == KeyPress || (e.xcookie.type == GenericEvent && e.xcookie.evtype == XI_KeyPress);
    }
    return presses;
}

static std::string grabKindName(const ::testing::TestParamInfo<GrabKind>& info)
{
    static const char* const names[] = {"Core", "Xi2MasterKeyboard", "Xi2AllMasterDevices", "Xi2AllDevices"};
    return names[int(info.param)];
}

class GrabbedKeys : public InputDesktop, public ::testing::WithParamInterface<GrabKind> {};

// A key another client has grabbed (a desktop's hotkey), by either protocol on any device id that
// sees our keys, is never borrowed: only one spare key is left free, the text still arrives whole,
// and the grabbing client gets no key press.
TEST_P(GrabbedKeys, AGrabbedSpareKeyIsNeverBorrowed)
{
    Display* other = XOpenDisplay(harnessDesktop().display.c_str());
    ASSERT_TRUE(other);
    std::vector<int> spare = keysWithoutSymbols(other);
    ASSERT_GE(spare.size(), 2u);
    for (size_t i = 0; i + 1 < spare.size(); i++)
        grabKey(other, spare[i], GetParam());
    XSync(other, False);

    click(nameField());
    clearNameField(Tag);
    const std::string text = "price: 5€, Ω ohm, ¤";
    typeLikeTheHelper(utf16(text), Tag);
    EXPECT_EQ(waitForNameText(text, 15), text);
    EXPECT_TRUE(waitForKeysGivenBack(20));
    EXPECT_EQ(pressesDelivered(other), 0);
    XCloseDisplay(other);
}

INSTANTIATE_TEST_SUITE_P(Grabs, GrabbedKeys,
                         ::testing::Values(GrabKind::Core, GrabKind::Xi2MasterKeyboard, GrabKind::Xi2AllMasterDevices,
                                           GrabKind::Xi2AllDevices),
                         grabKindName);

// Keys an application acts on itself (Save, Send, Open, ...) are never borrowed, even when every
// other key is taken: a text that would need one is refused, and those keys keep their symbols.
TEST_F(InputDesktop, AKeyAnApplicationActsOnIsNeverBorrowed)
{
    Display* other = XOpenDisplay(harnessDesktop().display.c_str());
    ASSERT_TRUE(other);
    const std::map<int, std::vector<KeySym>> before = keySymbols(other);
    const KeySym commands[] = {XF86XK_Save, XF86XK_Send,  XF86XK_Reply, XF86XK_MailForward,
                               XF86XK_Open, XF86XK_Close, XF86XK_New};
    std::vector<int> left;
    for (const auto& [kc, syms] : before) {
        bool command = std::any_of(syms.begin(), syms.end(), [&](KeySym s) {
            return std::find(std::begin(commands), std::end(commands), s) != std::end(commands);
        });
        if (command)
            left.push_back(kc);
        else if (kc >= 9)
            grabKey(other, kc, GrabKind::Core);
    }
    XSync(other, False);
    ASSERT_GE(left.size(), 4u) << "the test keymap has command keys";

    bool typed = true;
    onLoop([&] {
        KeyEvent e;
        e.userData = Tag;
        e.text = utf16("\u03A9");
        typed = postKey(e);
        endTyping();
    });
    EXPECT_FALSE(typed);
    EXPECT_TRUE(keySymbols(other) == before) << "no command key was rebound";
    XCloseDisplay(other);
}

// With every key without symbols taken by other clients' grabs, typing borrows a key that only
// launches an application, and gives it back with the very symbols it had: afterwards the whole
// keymap is as it was.
TEST_F(InputDesktop, ALauncherKeyIsBorrowedWhenNoOtherIsFreeAndGivenBackAsItWas)
{
    Display* other = XOpenDisplay(harnessDesktop().display.c_str());
    ASSERT_TRUE(other);
    const std::map<int, std::vector<KeySym>> before = keySymbols(other);
    for (int kc : keysWithoutSymbols(other))
        XGrabKey(other, kc, AnyModifier, DefaultRootWindow(other), True, GrabModeAsync, GrabModeAsync);
    XSync(other, False);

    click(nameField());
    clearNameField(Tag);
    unsigned changes = keymapChanges();
    const std::string text = "5€ and Ω";
    typeLikeTheHelper(utf16(text), Tag);
    EXPECT_EQ(waitForNameText(text, 15), text);
    EXPECT_GT(keymapChanges(), changes) << "a key was borrowed";
    EXPECT_TRUE(waitForKeysGivenBack(20));
    EXPECT_TRUE(keySymbols(other) == before) << "every key holds what it held before";
    XCloseDisplay(other);
}

// With every key grabbed by another client, no key can be borrowed: a text holding a character
// the layout lacks is refused whole, its letters too, and nothing is posted. Once the grabs are
// gone, the same text types.
TEST_F(InputDesktop, ATextNoKeyCanTypeIsRefusedWholeUntilAKeyIsFree)
{
    click(nameField());
    clearNameField(Tag);
    Display* other = XOpenDisplay(harnessDesktop().display.c_str());
    ASSERT_TRUE(other);
    int low, high;
    XDisplayKeycodes(other, &low, &high);
    for (int kc = std::max(9, low); kc <= high; kc++)
        XGrabKey(other, kc, AnyModifier, DefaultRootWindow(other), True, GrabModeAsync, GrabModeAsync);
    XSync(other, False);
    takeTapEvents();

    const std::u16string text = utf16("ab\u03A9");
    bool typed = true;
    onLoop([&] {
        KeyEvent e;
        e.userData = Tag;
        e.text = text;
        typed = postKey(e);
        endTyping();
    });
    EXPECT_FALSE(typed);
    EXPECT_TRUE(takeTapEvents().empty()) << "nothing of the text was posted";
    XCloseDisplay(other);

    typeLikeTheHelper(text, Tag);
    EXPECT_EQ(waitForNameText("ab\u03A9", 15), "ab\u03A9");
    EXPECT_TRUE(waitForKeysGivenBack(20));
}

// A borrowed key another client rewrote while we held it is no longer ours: the characters it
// held and those planned for it are bound to another key, and the text arrives whole.
TEST_F(InputDesktop, ABorrowedKeyRewrittenByAnotherClientIsLeftAndItsCharactersBoundElsewhere)
{
    click(nameField());
    clearNameField(Tag);
    Display* other = XOpenDisplay(harnessDesktop().display.c_str());
    ASSERT_TRUE(other);
    const KeySym omega = 0x10003A9;
    typeLikeTheHelper(utf16("\u03A9"), Tag);
    int borrowed = 0;
    for (const auto& [kc, syms] : keySymbols(other))
        if (std::count(syms.begin(), syms.end(), omega))
            borrowed = kc;
    ASSERT_NE(borrowed, 0) << "the first text borrowed a key";
    KeySym plain = XK_KP_F4;
    XChangeKeyboardMapping(other, borrowed, 1, &plain, 1);
    XSync(other, False);

    typeLikeTheHelper(utf16("\u03A9\u0436"), Tag);
    EXPECT_EQ(waitForNameText("\u03A9\u03A9\u0436", 15), "\u03A9\u03A9\u0436");
    EXPECT_TRUE(waitForKeysGivenBack(20));
    KeySym none = NoSymbol;
    XChangeKeyboardMapping(other, borrowed, 1, &none, 1);
    XCloseDisplay(other);
}

// An application reads the keymap when it reads the key press that follows a change. One that
// has not read its last press yet (blocked here, waiting on something else) uses no CPU time: the
// key borrowed for the text's last character goes back only once it has read its input, so the
// last character arrives too, and the key is given back afterwards.
TEST_F(InputDesktop, TheLastBorrowedKeyWaitsForTheApplicationToReadItsPress)
{
    click(nameField());
    clearNameField(Tag);
    const std::string text = "xxxx\U0001F389";
    const std::string& log = harnessDesktop().fixtureLog;
    ASSERT_EQ(kill(harnessDesktop().fixturePid, SIGUSR1), 0);
    ASSERT_TRUE(pollUntil([&] { return readLines(log).back() == "blocking"; }, 5));
    typeLikeTheHelper(utf16(text), Tag);
    EXPECT_EQ(waitForNameText(text, 15), text);
    EXPECT_TRUE(waitForKeysGivenBack(20));
}
