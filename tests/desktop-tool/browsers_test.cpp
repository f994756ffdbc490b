// Which running executable is which known browser, as the desktop check reads /proc.
#include "browsers.h"

#include <gtest/gtest.h>

#include <string>

TEST(Browsers, ProgramsAreKnownByTheirPathAlsoWhenReplaced)
{
    const Browser& chromium = knownBrowsers()[1];
    ASSERT_EQ(std::string(chromium.name), "Chromium");
    struct {
        const char* exe;
        bool browser;
    } cases[] = {
        {"/usr/lib/chromium/chromium", true},
        {"/usr/lib/chromium/chromium (deleted)", true},  // upgraded while it runs
        {"/usr/lib/chromium-browser/chromium-browser (deleted)", true},
        {"/usr/lib/chromium/chrome_crashpad_handler", false},
        {"/usr/lib/chromium/chrome_crashpad_handler (deleted)", false},
        {"/usr/lib/chromium/chromium (deleted) (deleted)", false},
        {"/opt/google/chrome/chrome", false},
        {" (deleted)", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(isBrowserProgram(chromium, c.exe), c.browser) << c.exe;
}
