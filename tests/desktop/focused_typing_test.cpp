// Typing while the server is held for a focus check: only keys bound beforehand are pressed.
// Binding a key waits for the application in front and grabs the server itself, which would free
// the held server early and keep every other client waiting meanwhile.
#include <gtest/gtest.h>
// X headers after GoogleTest: their None and Bool macros break GoogleTest's headers.
#include "desktop.h"

#include <X11/XKBlib.h>

#include <string>

#include "keymap.h"
#include "x11.h"

static bool lockGroup(const x11::Connection& c, unsigned group)
{
    XkbLockGroup(c.dpy, XkbUseCoreKbd, group);
    XSync(c.dpy, False);
    return pollUntil(
        [&] {
            XkbStateRec state{};
            return XkbGetState(c.dpy, XkbUseCoreKbd, &state) == Success && state.group == group;
        },
        5);
}

TEST(FocusedTyping, ALayoutSwitchedAfterPreparingIsBoundOutsideTheHold)
{
    ScopedDesktop desktop;
    ASSERT_TRUE(desktop.started) << desktop.desktop.error;
    Desktop& d = desktop.desktop;
    useDesktopHere(d);
    ASSERT_EQ(system(("setxkbmap -display " + d.display + " -layout us,ru").c_str()), 0);
    x11::Connection c;
    ASSERT_TRUE(x11::openConnection(c, d.display.c_str()));
    x11::activate(c, d.fixturePid);
    ASSERT_TRUE(pollUntil([&] { return x11::focusOwner(c) == d.fixturePid; }, 10));

    // Prepared under the first group, which has the letter; then the person switches to one
    // without it.
    x11::prepareTyping(c, u"a");
    ASSERT_TRUE(lockGroup(c, 1));
    x11::TypingCounts before = x11::typingCounts();
    std::string keymap = commandOutput("xmodmap -pke");
    bool typed = true;
    EXPECT_TRUE(x11::whileFocused(c, d.fixturePid, [&] { typed = x11::typePrepared(c, u"a", 0); }));
    EXPECT_FALSE(typed) << "typed with a key that had to be bound under the hold";
    EXPECT_EQ(x11::typingCounts().keymapChanges, before.keymapChanges) << "a key was bound under the hold";
    EXPECT_EQ(x11::typingCounts().secondsWaited, before.secondsWaited) << "typing waited under the hold";
    EXPECT_EQ(commandOutput("xmodmap -pke"), keymap);

    // Prepared again outside the hold, the letter goes out under it.
    x11::prepareTyping(c, u"a");
    EXPECT_EQ(x11::typingCounts().keymapChanges, before.keymapChanges + 1);
    EXPECT_TRUE(x11::whileFocused(c, d.fixturePid, [&] { typed = x11::typePrepared(c, u"a", 0); }));
    EXPECT_TRUE(typed);
    EXPECT_NE(waitForLine(d.fixtureLog, "key a ", 5), "") << "the letter never arrived";
    x11::endTyping(c);
    x11::restoreNow(c);
    EXPECT_EQ(commandOutput("xmodmap -pke"), keymap) << "the borrowed key was not given back";
    lockGroup(c, 0);
    x11::closeConnection(c);
}
