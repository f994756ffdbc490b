// Entry of the screen-control helper: the four command-line forms, the permission and application
// queries, and serve-mode start-up, whose checks run in a fixed order and stop at the first failure.
#include <string>
#include <vector>

#include <utf8proc.h>

#include "screen-control.h"

static constexpr long MaxDeadlineMs = 1860000;  // 31 minutes
static constexpr double TickInterval = 0.1;

static bool validUtf8(std::string_view text)
{
    auto* p = reinterpret_cast<const utf8proc_uint8_t*>(text.data());
    utf8proc_ssize_t left = static_cast<utf8proc_ssize_t>(text.size());
    while (left > 0) {
        utf8proc_int32_t codepoint;
        utf8proc_ssize_t n = utf8proc_iterate(p, left, &codepoint);
        if (n <= 0)
            return false;
        p += n;
        left -= n;
    }
    return true;
}

// A leading integer; values beyond the allowed range are kept beyond it without overflowing.
static long readMilliseconds(std::string_view text)
{
    LeadingInteger read = readLeadingInteger(text, MaxDeadlineMs + 1);
    long value = long(read.magnitude);
    return read.negative ? -value : value;
}

static int usageError()
{
    emit({{"error", "arguments"}});
    return 1;
}

static int startupError(std::string_view code)
{
    emit({{"event", "error"}, {"error", code}});
    return 1;
}

static int printPermissions(bool request)
{
    bool accessibility = accessibilityTrusted(request);
    bool screen = screenCaptureAllowed() || (request && requestScreenCapture());
    emit({{"accessibility", accessibility}, {"screen", screen}});
    return 0;
}

static bool listable(const RunningApp& app) { return app.regular && !app.bundleId.empty(); }

static json appEntry(const RunningApp& app)
{
    json category = nullptr;
    if (app.bundlePath && app.category)
        category = *app.category;
    return {{"bundle_id", app.bundleId},
            {"name", app.name.value_or(app.bundleId)},
            {"category", category},
            {"pid", app.pid},
            {"active", app.active}};
}

static int printApps()
{
    json apps = json::array();
    for (const RunningApp& app : runningApps())
        if (listable(app))
            apps.push_back(appEntry(app));
    emit({{"apps", apps}});
    return 0;
}

static void announceReady(const RunningApp& target)
{
    json path = nullptr;
    if (target.bundlePath)
        path = *target.bundlePath;
    emit({{"event", "ready"},
          {"pid", session().targetPid},
          {"name", target.name.value_or(session().targetBundle)},
          {"bundle_path", path}});
}

// Checks the target and the permissions, sets up the session, announces it and serves.
static int serve(std::string_view bundleArgument, std::string_view millisecondsArgument)
{
    resetSession();
    std::string bundle = validUtf8(bundleArgument) ? std::string(bundleArgument) : "";
    long milliseconds = readMilliseconds(millisecondsArgument);
    if (milliseconds < 1 || milliseconds > MaxDeadlineMs || bundle.empty())
        return startupError("arguments");
    std::optional<RunningApp> target = findApp(bundle);
    if (!target)
        return startupError("app_not_running");
    if (!accessibilityTrusted(false))
        return startupError("permission_accessibility");
    if (!screenCaptureAllowed())
        return startupError("permission_screen");
    // Where each input session needs the person's consent, it is asked last, once nothing else
    // would refuse the start; a refusal is missing accessibility.
    if (!startInputSession())
        return startupError("permission_accessibility");
    startSession(bundle, target->pid, parentPid(), now() + milliseconds / 1000.0);
    createEventSource();
    prohibitActivation();
    installTaps();
    readStdin();
    startRepeatingTimer(TickInterval, sessionTick);
    announceReady(*target);
    runMainLoop();
    return 0;
}

int screenControlMain(int argc, const char* const* argv)
{
    // A caller of execve may pass no arguments at all, not even the program's name.
    if (argc < 1)
        return usageError();
    std::vector<std::string_view> args(argv + 1, argv + argc);
    if (args.size() == 4) {
        if (args[0] != "--serve" || args[2] != "--deadline-ms")
            return usageError();
        return serve(args[1], args[3]);
    }
    if (args.size() != 1)
        return usageError();
    if (args[0] == "--check")
        return printPermissions(false);
    if (args[0] == "--request")
        return printPermissions(true);
    if (args[0] == "--apps")
        return printApps();
    return usageError();
}
