// The command channel: standard input cut into JSON request lines, the command table and its
// dispatcher, and the commands answered here (status, activate, frontmost, watch, pause, focused,
// cursor, stop). Replies go out through output.cpp.
#include "screen-control.h"

using CommandHandler = void (*)(const json* id, const json& request);

// What must hold before a command runs; the dispatcher replies with the refusal otherwise.
enum class Needs {
    Nothing,
    Running,       // the session is not stopped: "stopped"
    InputAllowed,  // guardInput: "stopped", "paused", "not_frontmost"
};

struct Command {
    std::string_view name;
    Needs needs;
    CommandHandler handler;
};

static std::string Pending;  // readStdin, handleChunk

// Input held without a line feed beyond this ends the process: the host keeps lines below it.
static constexpr size_t PendingLimit = 1048576;
// Deeper request lines are refused: echoing such an "id" would recurse once per level.
static constexpr int NestingLimit = 512;

static constexpr double WatchGrace = 0.4;
static constexpr double ResumeGrace = 0.6;
static constexpr double ActivateGrace = 1.5;

// ---- reading requests ----

// Bracket depth of a line outside strings, stopping once it exceeds the limit. A line shorter
// than the limit cannot reach it and is not scanned.
static bool nestedTooDeep(std::string_view line)
{
    if (line.size() <= NestingLimit)
        return false;
    int depth = 0;
    bool inString = false;
    for (size_t i = 0; i < line.size(); i++) {
        char c = line[i];
        if (inString) {
            if (c == '\\')
                i++;
            else if (c == '"')
                inString = false;
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            if (++depth > NestingLimit)
                return true;
        } else if (c == ']' || c == '}') {
            depth--;
        }
    }
    return false;
}

// The one place the JSON library may throw on outside input.
static bool parseRequest(std::string_view line, json& request)
{
    if (nestedTooDeep(line))
        return false;
    try {
        request = json::parse(line.begin(), line.end(), nullptr, false);
    } catch (const json::exception&) {
        return false;
    }
    return request.is_object();
}

static const json* idOf(const json& request)
{
    auto it = request.find("id");
    return it == request.end() ? nullptr : &*it;
}

// ---- truth values and re-arming ----

// A text is true when its leading integer is not zero, or when a Y or T (either case) follows the
// sign and any zeros: "1", "-2", "yes", "true", "0t".
static bool truthOfText(const std::string& text)
{
    LeadingInteger read = readLeadingInteger(text, 1);
    if (read.magnitude != 0)
        return true;
    if (read.end == text.size())
        return false;
    char c = text[read.end];
    return c == 'Y' || c == 'y' || c == 'T' || c == 't';
}

// "on": absent, null, arrays and objects are false; numbers are true when not zero.
static bool truthOf(const json& request, const char* key)
{
    auto it = request.find(key);
    if (it == request.end())
        return false;
    if (it->is_boolean())
        return it->get<bool>();
    if (it->is_number())
        return it->get<double>() != 0;
    if (it->is_string())
        return truthOfText(it->get_ref<const std::string&>());
    return false;
}

// ---- the commands answered here ----

static void doStatus(const json* id, const json&)
{
    reply(id, {{"ok", true},
               {"stopped", session().stopped},
               {"frontmost", targetInFront()},
               {"watching", session().watching},
               {"paused", session().paused}});
}

static void doActivate(const json* id, const json&)
{
    if (!appRunning(session().targetPid))
        return fail(id, "app_quit");
    graceFor(ActivateGrace);
    activateApp(session().targetPid);
    reply(id, {{"ok", true}});
}

static void doFrontmost(const json* id, const json&) { reply(id, {{"ok", true}, {"frontmost", targetInFront()}}); }

static void doWatch(const json* id, const json& request)
{
    setWatching(truthOf(request, "on"));
    rearmWatch(WatchGrace);
    reply(id, {{"ok", true}});
}

static void doPause(const json* id, const json& request)
{
    bool on = truthOf(request, "on");
    setPaused(on);
    if (!on)
        rearmWatch(ResumeGrace);
    reply(id, {{"ok", true}});
}

static void doFocused(const json* id, const json&)
{
    json record = focusedInfo();
    record["ok"] = true;
    reply(id, std::move(record));
}

static void doCursor(const json* id, const json&)
{
    Point p = pointerLocation();
    reply(id, {{"ok", true}, {"x", p.x}, {"y", p.y}});
}

static void doStop(const json* id, const json&)
{
    stopSession("user_stop");
    reply(id, {{"ok", true}});
}

// In the order of comparison.
static const Command Commands[] = {
    {"status", Needs::Nothing, doStatus},        {"activate", Needs::Running, doActivate},
    {"frontmost", Needs::Nothing, doFrontmost},  {"watch", Needs::Running, doWatch},
    {"pause", Needs::Nothing, doPause},          {"capture", Needs::Running, doCapture},
    {"element_at", Needs::Nothing, doElementAt}, {"focused", Needs::Nothing, doFocused},
    {"cursor", Needs::Nothing, doCursor},        {"click", Needs::InputAllowed, doClick},
    {"drag", Needs::InputAllowed, doDrag},       {"move", Needs::InputAllowed, doMove},
    {"scroll", Needs::InputAllowed, doScroll},   {"type", Needs::InputAllowed, doType},
    {"key", Needs::InputAllowed, doKey},         {"stop", Needs::Nothing, doStop},
};

std::vector<std::string_view> commandsNeedingInput()
{
    std::vector<std::string_view> names;
    for (const Command& command : Commands)
        if (command.needs == Needs::InputAllowed)
            names.push_back(command.name);
    return names;
}

static std::optional<std::string_view> refusal(Needs needs)
{
    if (needs == Needs::Running && session().stopped)
        return "stopped";
    if (needs == Needs::InputAllowed)
        return guardInput();
    return std::nullopt;
}

static void dispatch(const json& request)
{
    const json* id = idOf(request);
    auto cmd = request.find("cmd");
    if (cmd == request.end() || !cmd->is_string())
        return fail(id, "bad_command");
    const std::string& name = cmd->get_ref<const std::string&>();
    for (const Command& command : Commands) {
        if (name != command.name)
            continue;
        if (auto refused = refusal(command.needs))
            return fail(id, *refused);
        return command.handler(id, request);
    }
    fail(id, "unknown_command");
}

static void handleLine(std::string_view line)
{
    json request;
    if (!parseRequest(line, request))
        return emit({{"ok", false}, {"error", "bad_json"}});
    dispatch(request);
}

// ---- the input stream ----

void readStdin()
{
    Pending.clear();
    Pending.reserve(PendingLimit + 65536);
    startReadingStdin(handleChunk);
}

void handleChunk(std::string_view chunk)
{
    size_t searchFrom = Pending.size();
    Pending.append(chunk);
    if (Pending.size() > PendingLimit)
        endProcess(2);
    size_t lineStart = 0;
    for (;;) {
        size_t lineEnd = Pending.find('\n', searchFrom);
        if (lineEnd == std::string::npos)
            break;
        handleLine(std::string_view(Pending).substr(lineStart, lineEnd - lineStart));
        lineStart = searchFrom = lineEnd + 1;
    }
    Pending.erase(0, lineStart);
}
