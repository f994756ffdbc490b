// The setup helper's Linux backend holding a borrowed key, ended on request, for the tests of its
// endings: it binds a character the layout lacks (no browser is followed, so nothing is typed),
// says "borrowed", waits for a line on standard input, then ends as its argument says.
//   setup-backend-probe exception|exit|signal
#include <cstdio>
#include <stdexcept>
#include <string>

#include "setup.h"

int main(int argc, char** argv)
{
    startPlatform([] { fail("unexpected_ui"); });
    std::string ending = argc == 2 ? argv[1] : "";
    if (!inputPostingAllowed()) {
        writeLine("no desktop");
        return 2;
    }
    postUnicodeKey(true, u"\u03a9");
    writeLine("borrowed");
    char line[16];
    if (!std::fgets(line, sizeof line, stdin))
        return 3;
    if (ending == "exception")
        throw std::runtime_error("an exception nobody catches");
    if (ending == "exit")
        exitProcess(1);
    runLoopWait(30);  // a termination request ends the process in here
    return 4;
}
