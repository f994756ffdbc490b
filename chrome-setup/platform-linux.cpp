// The setup helper's Linux backend, first form: the process parts (clock, waiting, output,
// exit) are real; the desktop parts answer as a machine without an accessibility service,
// without input posting and without the browser, until an AT-SPI / XTest backend replaces them.
#include "platform.h"

#include <time.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>

struct ElementData {};

bool accessibilityTrusted() { return false; }
bool accessibilityTrustedPrompting(bool) { return false; }
bool inputPostingAllowed() { return false; }

double now() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

void runLoopWait(double seconds) {
  timespec ts;
  ts.tv_sec = static_cast<time_t>(seconds);
  ts.tv_nsec = static_cast<long>(std::fmod(seconds, 1.0) * 1e9);
  while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
}

std::optional<std::string> applicationLocation(const std::string&) { return std::nullopt; }
std::vector<pid_t> runningProcesses(const std::string&) { return {}; }
pid_t launchApplication(const std::string&) { return 0; }
void activateApplication(pid_t) {}
pid_t frontmostPid() { return 0; }

Element applicationElement(pid_t) { return std::make_shared<ElementData>(); }
void setMessagingTimeout(const Element&, double) {}
AxValue readAttribute(const Element&, const std::string&) { return {}; }
int writeAttribute(const Element&, const std::string&, const AxValue&) { return AxCannotComplete; }
std::vector<std::string> actionNames(const Element&) { return {}; }
int performAction(const Element&, const std::string&) { return AxCannotComplete; }
pid_t elementPid(const Element&) { return 0; }
bool sameElement(const Element& a, const Element& b) { return a && b && a == b; }

void postKey(uint16_t, bool, uint64_t) {}
void postUnicodeKey(bool, const std::u16string&) {}

void writeLine(std::string_view line) {
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

void exitProcess(int status) {
  std::fflush(stdout);
  std::exit(status);
}
