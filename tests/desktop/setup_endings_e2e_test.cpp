// The setup helper's Linux backend ended every way it can end while a key is borrowed for a
// character the layout lacks: afterwards the keyboard map is exactly as before.
#include <gtest/gtest.h>
// X headers after GoogleTest: their None and Bool macros break GoogleTest's headers.
#include "desktop.h"

#include <signal.h>
#include <unistd.h>

#include <string>

static const char* const Probe = SETUP_BACKEND_PROBE;

TEST(SetupEndings, EveryEndingGivesTheBorrowedKeyBack)
{
    DesktopOptions options;
    options.fixture = false;
    ScopedDesktop desktop(options);
    ASSERT_TRUE(desktop.started) << desktop.desktop.error;
    Desktop& d = desktop.desktop;
    useDesktopHere(d);
    struct {
        const char* ending;
        int status;
    } rows[] = {
        {"exception", 128 + SIGABRT},
        {"exit", 1},
        {"signal", 128 + SIGTERM},
    };
    for (const auto& row : rows) {
        std::string keymap = commandOutput("xmodmap -pke");
        ASSERT_FALSE(keymap.empty());
        DesktopPipes io;
        pid_t pid = launchPiped(d, row.ending, {Probe, row.ending}, io);
        ASSERT_NE(pid, 0) << row.ending;
        LineReader out;
        out.fd = io.output;
        EXPECT_EQ(out.next(10), "borrowed") << row.ending;
        EXPECT_NE(commandOutput("xmodmap -pke"), keymap) << row.ending << ": no key was borrowed";
        if (std::string(row.ending) == "signal")
            kill(pid, SIGTERM);
        EXPECT_EQ(write(io.input, "\n", 1), 1);
        EXPECT_EQ(waitChildExit(d, pid, 10), row.status) << row.ending;
        close(io.input);
        close(io.output);
        EXPECT_EQ(commandOutput("xmodmap -pke"), keymap) << row.ending << ": the borrowed key was not given back";
    }
}
