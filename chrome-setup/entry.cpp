// The setup helper's entry: the command line's three forms. The install run's deadline counts
// from here, after the folder check and the permission test.
#include <nlohmann/json.hpp>

#include "setup.h"

static constexpr double RunSeconds = 90;

// The folder check comes before the permission test, so a bad folder is reported as such
// even on a machine without the permission; the deadline counts from after both.
[[noreturn]] static void install(const std::string& folder)
{
    if (!validExtension(folder))
        fail("invalid_extension");
    if (!accessibilityTrusted())
        fail("permission_required");
    Deadline = now() + RunSeconds;
    runInstall(folder);
}

[[noreturn]] static void reportTrust(bool prompt)
{
    emitLine({{"trusted", accessibilityTrustedPrompting(prompt)}});
    exitProcess(0);
}

int setupMain(const std::vector<std::string>& args)
{
    if (args.size() == 2 && args[0] == "--install")
        install(args[1]);
    if (args.size() == 1 && args[0] == "--check")
        reportTrust(false);
    if (args.size() == 1 && args[0] == "--request")
        reportTrust(true);
    fail("arguments");
}
