// krelvo-ulmora-chrome-setup: reports the accessibility permission, or installs or reloads the
// companion extension in the browser by operating its windows. One run per process.
#include "setup.h"

int main(int argc, char** argv)
{
    startPlatform([] { fail("unexpected_ui"); });
    return setupMain(std::vector<std::string>(argv + 1, argv + argc));
}
