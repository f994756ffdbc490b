// The setup helper's run frame: the output lines, the run state, the deadline and the single poll
// interval. Every failure of the program ends in fail here.
#include "setup.h"

#include <nlohmann/json.hpp>

double Deadline;                           // preamble, once
pid_t ChromePID;                           // openChrome, once
Element AppRoot;                           // openChrome, once
std::string Stage;                         // stage
Element SetupWindow;                       // openSetupWindow, once
std::vector<Element> WindowsBeforePicker;  // loadExtension, once
bool Picking;                              // loadExtension, once
Element PickerWindow;                      // choosePicker, once
bool NativeInput;                          // navigateToFolder, once

static constexpr double TickSeconds = 0.15;

void emitLine(const nlohmann::json& line)
{
    writeLine(line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

void resetRunState()
{
    Deadline = 0;
    ChromePID = 0;
    AppRoot = nullptr;
    Stage.clear();
    SetupWindow = nullptr;
    WindowsBeforePicker.clear();
    Picking = false;
    PickerWindow = nullptr;
    NativeInput = false;
}

void stage(const std::string& name)
{
    Stage = name;
    emitLine({{"step", name}});
}

void fail(const std::string& code)
{
    nlohmann::json line = {{"error", code}};
    if (!Stage.empty())
        line["stage"] = Stage;
    emitLine(line);
    exitProcess(1);
}

void failAx(int axError)
{
    emitLine({{"error", "accessibility_tree_unavailable"}, {"stage", Stage}, {"ax_error", axError}});
    exitProcess(1);
}

void finishRun()
{
    AppRoot = nullptr;
    emitLine({{"done", true}});
    exitProcess(0);
}

bool timeLeft() { return Deadline - now() > 0; }

void tick()
{
    if (!timeLeft())
        fail("timeout");
    runLoopWait(TickSeconds);
}
