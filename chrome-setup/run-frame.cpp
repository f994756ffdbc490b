// The setup helper's entry and run frame: the command line, the output lines, the run state,
// the deadline and the single poll interval. Every failure of the program ends in fail here.
#include "setup.h"

#include <nlohmann/json.hpp>

double Deadline;                          // preamble, once
pid_t ChromePID;                          // openChrome, once
Element AppRoot;                          // openChrome, once
std::string Stage;                        // stage
Element SetupWindow;                      // openSetupWindow, once
std::vector<Element> WindowsBeforePicker;  // loadExtension, once
bool Picking;                             // loadExtension; never cleared
Element PickerWindow;                     // choosePicker, once
unsigned char NativeInput;                // navigateToFolder; never cleared

static constexpr double RunSeconds = 90;
static constexpr double TickSeconds = 0.15;

static void emit(const nlohmann::json& line) {
  writeLine(line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

void resetRunState() {
  Deadline = 0;
  ChromePID = 0;
  AppRoot = nullptr;
  Stage.clear();
  SetupWindow = nullptr;
  WindowsBeforePicker.clear();
  Picking = false;
  PickerWindow = nullptr;
  NativeInput = 0;
}

void stage(const std::string& name) {
  Stage = name;
  emit({{"step", name}});
}

void fail(const std::string& code) {
  nlohmann::json line = {{"error", code}};
  if (!Stage.empty()) line["stage"] = Stage;
  emit(line);
  exitProcess(1);
}

void failAx(int axError) {
  emit({{"error", "accessibility_tree_unavailable"}, {"stage", Stage}, {"ax_error", axError}});
  exitProcess(1);
}

void finishRun() {
  AppRoot = nullptr;
  emit({{"done", true}});
  exitProcess(0);
}

bool timeLeft() { return Deadline - now() > 0; }

void tick() {
  if (!timeLeft()) fail("timeout");
  runLoopWait(TickSeconds);
}

// The folder check comes before the permission test, so a bad folder is reported as such
// even on a machine without the permission; the deadline counts from after both.
[[noreturn]] static void install(const std::string& folder) {
  if (!validExtension(folder)) fail("invalid_extension");
  if (!accessibilityTrusted()) fail("permission_required");
  Deadline = now() + RunSeconds;
  runInstall(folder);
}

[[noreturn]] static void reportTrust(bool prompt) {
  emit({{"trusted", accessibilityTrustedPrompting(prompt)}});
  exitProcess(0);
}

int setupMain(const std::vector<std::string>& args) {
  if (args.size() == 2 && args[0] == "--install") install(args[1]);
  if (args.size() == 1 && args[0] == "--check") reportTrust(false);
  if (args.size() == 1 && args[0] == "--request") reportTrust(true);
  fail("arguments");
}
