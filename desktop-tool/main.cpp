// krelvo-ulmora-desktop: registers the native-messaging host with the installed browsers, removes
// that registration again, and checks whether this desktop can run the helpers.
#include "desktop-tool.h"
#include "gnome-extension.h"
#include "registration.h"

#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

// Turns the command line into one of five commands, runs it, and maps the outcome to an exit
// status: 0 for success, 1 for a command that failed, 2 for a command line that does not read
// well. main parses into this struct before run picks the command, and the commands rely on the
// combinations parseOptions has already refused. The browser commands choose folders and hand them
// to the registration code; the extension commands print each finished step, even when a later one
// fails. The check command's own result is passed on as it is.
struct Options {
    std::string command;
    std::string socket;
    bool hasSocket = false;
    bool system = false;
    std::vector<std::string> browserDirs;
};

static const char* const Usage =
    "usage: krelvo-ulmora-desktop check\n"
    "       krelvo-ulmora-desktop register-browser --socket PATH [--system | --browser-dir DIR...]\n"
    "       krelvo-ulmora-desktop unregister-browser [--system | --browser-dir DIR...]\n"
    "       krelvo-ulmora-desktop install-gnome-extension\n"
    "       krelvo-ulmora-desktop uninstall-gnome-extension\n";

static int usage(const std::string& problem)
{
    if (!problem.empty())
        fprintf(stderr, "krelvo-ulmora-desktop: %s\n", problem.c_str());
    fputs(Usage, stderr);
    return 2;
}

// Meant for the browser commands alone, whose registration code rolls its changes back on failure.
// The extension commands can fail with a step already done, so they print their problem without
// this ending.
static int failure(const std::string& problem)
{
    fprintf(stderr, "krelvo-ulmora-desktop: %s; nothing was changed\n", problem.c_str());
    return 1;
}

// Empty when the command line reads well, else what is wrong with it.
static std::string parseOptions(int argc, char** argv, Options& o)
{
    if (argc < 2)
        return "no command given";
    o.command = argv[1];
    for (int i = 2; i < argc; i++) {
        std::string arg = argv[i];
        // An option that needs a value but stands last falls through to the error at the end of
        // the chain. The word after it is taken as it is, even if it begins with dashes. A
        // repeated --socket replaces the earlier one, while each --browser-dir is added.
        bool hasValue = i + 1 < argc;
        if (arg == "--system")
            o.system = true;
        else if (arg == "--socket" && hasValue)
            o.socket = argv[++i], o.hasSocket = true;
        else if (arg == "--browser-dir" && hasValue)
            o.browserDirs.push_back(argv[++i]);
        else
            return "unknown or incomplete option: " + arg;
    }
    bool registering = o.command == "register-browser";
    bool bare =
        o.command == "check" || o.command == "install-gnome-extension" || o.command == "uninstall-gnome-extension";
    if (!registering && o.command != "unregister-browser" && !bare)
        return "unknown command: " + o.command;
    // argc counts the program and the command, so anything above 2 means a further word was given.
    if (bare && argc > 2)
        return o.command + " takes no options";
    // One comparison catches both mistakes: registering without a socket, and a socket given to
    // unregister-browser.
    if (registering != o.hasSocket)
        return registering ? "register-browser needs --socket PATH" : "--socket belongs to register-browser";
    if (o.system && !o.browserDirs.empty())
        return "--system and --browser-dir exclude each other";
    return "";
}

// The installed native-messaging host: beside this program in the build tree, else in the
// package's private program folder relative to this program's own folder.
static std::string hostProgram()
{
    char self[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0)
        return "";
    // The length comes from readlink, which leaves the buffer without a terminating zero. Cutting
    // at the last slash turns /usr/bin/x into /usr/bin.
    std::string exe(self, (size_t)n);
    std::string dir = exe.substr(0, exe.find_last_of('/'));
    // The folder given by HOST_FROM_BINDIR is tried first, so it wins when both places hold a
    // host.
    for (std::string candidate :
         {dir + "/" HOST_FROM_BINDIR "/krelvo-ulmora-chrome-host", dir + "/krelvo-ulmora-chrome-host"}) {
        char resolved[PATH_MAX];
        // realpath fails for a path that does not exist, and otherwise yields one free of links
        // and dot-dot parts. That resolved path is what gets written into the launcher script.
        if (realpath(candidate.c_str(), resolved) && access(resolved, X_OK) == 0)
            return resolved;
    }
    return "";
}

static void listDone(const char* verb, const std::vector<std::string>& done)
{
    for (const std::string& line : done)
        printf("%s %s\n", verb, line.c_str());
}

static int registerBrowsers(const Options& o)
{
    // The socket and the host are checked before any folder is chosen, so a mistake in either ends
    // the run with nothing opened.
    std::string problem = socketProblem(o.socket);
    if (!problem.empty())
        return failure(problem);
    std::string host = hostProgram();
    if (host.empty())
        return failure("the native-messaging host krelvo-ulmora-chrome-host is not installed beside this program");
    std::vector<HostsFolder> folders;
    std::vector<std::string> done;
    // The false asks only for browsers found on this machine; folders named with --browser-dir
    // replace that search. Writing starts only if choosing succeeded, and both put their reason in
    // problem.
    if (!chooseFolders(o.system, false, o.browserDirs, folders, problem) ||
        !writeRegistrations(folders, o.socket, host, done, problem))
        return failure(problem);
    listDone("registered for", done);
    return 0;
}

static int unregisterBrowsers(const Options& o)
{
    std::vector<HostsFolder> folders;
    std::vector<std::string> done;
    std::string problem;
    // The true asks for the folders of all known browsers, so a registration left behind by a
    // browser since uninstalled is found too.
    if (!chooseFolders(o.system, true, o.browserDirs, folders, problem) || !removeRegistrations(folders, done, problem))
        return failure(problem);
    listDone("removed from", done);
    // Finding nothing to remove is a success, so the command can be repeated.
    if (done.empty())
        printf("no registration was found\n");
    return 0;
}

// GNOME Shell loads an extension installed while it runs only at the next login.
static int installGnomeExtension()
{
    std::vector<std::string> done;
    std::string problem;
    bool ok = installShellExtension(done, problem);
    // Finished steps are printed before ok is looked at, so a run that copied the files but could
    // not enable them shows how far it came.
    for (const std::string& line : done)
        printf("%s\n", line.c_str());
    if (!ok)
        return fprintf(stderr, "krelvo-ulmora-desktop: %s\n", problem.c_str()), 1;
    ExtensionState state = readExtensionState();
    // The switch is tested first because, while it is set, a new login would not start the
    // extension and the second note would mislead.
    if (state.userExtensionsOff)
        printf("note: GNOME's extensions are switched off (org.gnome.shell disable-user-extensions); "
               "it runs once they are switched on again\n");
    else if (state.shellAnswers && state.serviceVersion == 0)
        printf("note: the running GNOME Shell loads it at your next login\n");
    return 0;
}

static int uninstallGnomeExtension()
{
    std::vector<std::string> done;
    std::string problem;
    bool ok = uninstallShellExtension(done, problem);
    for (const std::string& line : done)
        printf("%s\n", line.c_str());
    if (!ok)
        return fprintf(stderr, "krelvo-ulmora-desktop: %s\n", problem.c_str()), 1;
    return 0;
}

static int run(const Options& o)
{
    if (o.command == "check")
        return runCheck();
    if (o.command == "install-gnome-extension")
        return installGnomeExtension();
    if (o.command == "uninstall-gnome-extension")
        return uninstallGnomeExtension();
    if (o.command == "register-browser")
        return registerBrowsers(o);
    // No test is needed here: parseOptions lets only five commands through, and the other four
    // have returned above.
    return unregisterBrowsers(o);
}

int main(int argc, char** argv)
{
    // Help that was asked for goes to standard output with status 0, unlike usage(), which writes
    // to standard error and returns 2. It must be the only argument.
    if (argc == 2 && (!strcmp(argv[1], "--help") || !strcmp(argv[1], "-h")))
        return fputs(Usage, stdout), 0;
    Options o;
    if (std::string problem = parseOptions(argc, argv, o); !problem.empty())
        return usage(problem);
    // Every expected problem is reported on its own; this is the last word on one nobody foresaw
    // (a library refusing its input, memory running out), so it never ends as an abort.
    try {
        return run(o);
    } catch (const std::exception& e) {
        fprintf(stderr, "krelvo-ulmora-desktop: unexpected failure: %s\n", e.what());
        return 1;
    }
}
