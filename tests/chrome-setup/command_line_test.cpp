// The setup helper's command line: the three forms, the "arguments" error for everything else,
// and the trust line, in-process over the fake platform and on the real program.
#include "fake-setup.h"
#include "setup.h"
#include "sim-browser.h"
#include "test-folders.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <array>

using Args = std::vector<std::string>;

static const Args BadForms[] = {
    {},
    {"--install"},
    {"--install", FIXTURE_EXTENSION, FIXTURE_EXTENSION},
    {"--check", "extra"},
    {"--request", "--check"},
    {"--Check"},
    {"--CHECK"},
    {"-check"},
    {"check"},
    {"--check="},
    {"--installs", FIXTURE_EXTENSION},
    {FIXTURE_EXTENSION, "--install"},
};

static std::string joined(const Args& args) {
  std::string s;
  for (const std::string& a : args) s += "[" + a + "]";
  return s;
}

class CommandLine : public ::testing::Test {
 protected:
  void SetUp() override { resetFake(); }
};

TEST_F(CommandLine, EveryOtherFormIsAnArgumentsError) {
  for (const Args& args : BadForms) {
    resetFake();
    RunResult r = runSetup(args);
    EXPECT_EQ(r.status, 1) << joined(args);
    EXPECT_EQ(r.lines, std::vector<std::string>{R"({"error":"arguments"})"}) << joined(args);
    EXPECT_EQ(Fake.trustQueries, 0) << joined(args);
    EXPECT_EQ(Browser.app, -1) << "the browser was looked at: " << joined(args);
  }
}

struct TrustCase {
  const char* option;
  bool trusted;
  const char* line;
  bool prompt;
};

TEST_F(CommandLine, TrustLine) {
  const TrustCase cases[] = {
      {"--check", true, R"({"trusted":true})", false},
      {"--check", false, R"({"trusted":false})", false},
      {"--request", true, R"({"trusted":true})", false},
      {"--request", false, R"({"trusted":false})", true},
  };
  for (const TrustCase& c : cases) {
    resetFake();
    Fake.trusted = c.trusted;
    Fake.inputAllowed = false;
    RunResult r = runSetup({c.option});
    EXPECT_EQ(r.status, 0) << c.option;
    EXPECT_EQ(r.lines, std::vector<std::string>{c.line}) << c.option;
    EXPECT_EQ(Fake.promptShown, c.prompt) << c.option << " trusted=" << c.trusted;
    EXPECT_EQ(Browser.app, -1) << c.option;
    EXPECT_TRUE(Fake.log.empty()) << c.option;
  }
}

// The real program, on a machine whose backend has no accessibility service.
struct ProgramRun {
  int status;
  std::string out;
};

static ProgramRun runProgram(const Args& args) {
  int pipeFds[2];
  if (pipe(pipeFds) != 0) return {-1, ""};
  pid_t pid = fork();
  if (pid == 0) {
    dup2(pipeFds[1], 1);
    close(pipeFds[0]);
    // No desktop and no session: the program runs as on a machine without an accessibility service.
    for (const char* name : {"DISPLAY", "DBUS_SESSION_BUS_ADDRESS", "XDG_RUNTIME_DIR"}) unsetenv(name);
    std::vector<char*> argv{const_cast<char*>(SETUP_PROGRAM)};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(SETUP_PROGRAM, argv.data());
    _exit(127);
  }
  close(pipeFds[1]);
  std::string out;
  std::array<char, 4096> buf;
  for (ssize_t n; (n = read(pipeFds[0], buf.data(), buf.size())) > 0;) out.append(buf.data(), static_cast<size_t>(n));
  close(pipeFds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
}

TEST(Program, BadFormsAreArgumentsErrors) {
  for (const Args& args : BadForms) {
    ProgramRun r = runProgram(args);
    EXPECT_EQ(r.status, 1) << joined(args);
    EXPECT_EQ(r.out, "{\"error\":\"arguments\"}\n") << joined(args);
  }
}

TEST(Program, TrustLinesWithoutAnAccessibilityService) {
  for (const char* option : {"--check", "--request"}) {
    ProgramRun r = runProgram({option});
    EXPECT_EQ(r.status, 0) << option;
    EXPECT_EQ(r.out, "{\"trusted\":false}\n") << option;
  }
}

TEST(Program, InstallChecksTheFolderThenThePermission) {
  // A program built for another extension refuses the fixture's folder.
  const char* fixtureVerdict = std::string(PROGRAM_EXTENSION_ID) == FIXTURE_EXTENSION_ID
                                   ? "{\"error\":\"permission_required\"}\n"
                                   : "{\"error\":\"invalid_extension\"}\n";
  TempFolder temp;
  struct {
    std::string folder;
    const char* out;
  } cases[] = {
      {FIXTURE_EXTENSION, fixtureVerdict},
      {std::string(FIXTURE_EXTENSION) + "/", fixtureVerdict},
      {temp.root + "/chrome-extension", "{\"error\":\"invalid_extension\"}\n"},
      {temp.extension("a\nb/chrome-extension"), "{\"error\":\"invalid_extension\"}\n"},
      {"chrome-extension", "{\"error\":\"invalid_extension\"}\n"},
      {temp.extension("x/chrome-extension", "[]"), "{\"error\":\"invalid_extension\"}\n"},
  };
  for (const auto& c : cases) {
    ProgramRun r = runProgram({"--install", c.folder});
    EXPECT_EQ(r.status, 1) << c.folder;
    EXPECT_EQ(r.out, c.out) << c.folder;
  }
}
