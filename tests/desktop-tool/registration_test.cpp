// Browser registration of the native-messaging host, run as a person runs it, in a throw-away
// home folder with stand-in browser commands on PATH: which folders get a manifest, that the
// launcher really starts the host with the socket, all-or-nothing writes, and refusals that
// change nothing.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "child-process.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

namespace fs = std::filesystem;

static const std::string Origin = "chrome-extension://" COMPANION_EXTENSION_ID "/";

static std::string slurp(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

static void spit(const std::string& path, const std::string& text, mode_t mode = 0644)
{
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << text;
    chmod(path.c_str(), mode);
}

// Every file under a folder with its content, and its owner: what "changes nothing" is checked
// against. Links are not followed, and only regular files are read (a FIFO would block).
static std::map<std::string, std::string> snapshot(const std::string& dir)
{
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(dir)) {
        std::string path = entry.path().string();
        struct stat st {};
        lstat(path.c_str(), &st);
        std::string owner = " uid " + std::to_string(st.st_uid) + " mode " + std::to_string(st.st_mode);
        files[path] = (S_ISREG(st.st_mode) ? slurp(path) : "") + owner;
    }
    return files;
}

class Registration : public ::testing::Test {
protected:
    std::string home, config, scratch;

    void SetUp() override
    {
        char pattern[] = "/tmp/krelvo-registration.XXXXXX";
        std::string root = mkdtemp(pattern);
        home = root + "/home";
        config = home + "/.config";
        scratch = root + "/scratch";
        fs::create_directories(scratch);
        // Google Chrome and Chromium are installed (commands on PATH); Edge only left its profile.
        spit(root + "/bin/google-chrome", "#!/bin/sh\n", 0755);
        spit(root + "/bin/chromium", "#!/bin/sh\n", 0755);
        fs::create_directories(config + "/microsoft-edge");
        fs::create_directories(config + "/unrelated");
    }
    void TearDown() override { fs::remove_all(fs::path(home).parent_path()); }

    // The tool run as a person runs it: exactly this environment, in the scratch folder.
    ChildRun tool(std::vector<std::string> args, const std::string& homeVariable = "")
    {
        args.insert(args.begin(), DESKTOP_TOOL_PATH);
        std::string root = fs::path(home).parent_path();
        std::string homeValue = homeVariable.empty() ? home : homeVariable;
        return runChild(args, {.environment = std::vector<std::string>{"HOME=" + homeValue, "PATH=" + root + "/bin"},
                               .directory = scratch});
    }
    std::string hosts(const std::string& browserDir) { return config + "/" + browserDir + "/NativeMessagingHosts"; }
};

static void expectSoundManifest(const std::string& dir)
{
    nlohmann::json m = nlohmann::json::parse(slurp(dir + "/org.krelvo.ulmora.json"));
    EXPECT_EQ(m["name"], "org.krelvo.ulmora");
    EXPECT_EQ(m["type"], "stdio");
    EXPECT_EQ(m["path"], dir + "/org.krelvo.ulmora.sh");
    EXPECT_EQ(m["allowed_origins"], nlohmann::json::array({Origin}));
    struct stat st {};
    ASSERT_EQ(stat((dir + "/org.krelvo.ulmora.sh").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0755u);
}

TEST_F(Registration, WritesForEachPresentBrowserAndUndoes)
{
    ChildRun r = tool({"register-browser", "--socket", "/run/ulmora/browser.sock"});
    ASSERT_EQ(r.status, 0) << r.err;
    for (const char* browser : {"google-chrome", "chromium", "microsoft-edge"}) {
        SCOPED_TRACE(browser);
        expectSoundManifest(hosts(browser));
        EXPECT_NE(r.out.find(hosts(browser) + "/org.krelvo.ulmora.json"), std::string::npos) << r.out;
    }
    EXPECT_FALSE(fs::exists(config + "/BraveSoftware")) << "a browser that is not there got a folder";
    EXPECT_FALSE(fs::exists(config + "/vivaldi"));

    spit(hosts("chromium") + "/other.host.json", "{}");
    // A launcher whose manifest is gone is ours all the same: removing it must not need the manifest.
    fs::remove(hosts("chromium") + "/org.krelvo.ulmora.json");
    r = tool({"unregister-browser"});
    ASSERT_EQ(r.status, 0) << r.err;
    for (const char* browser : {"google-chrome", "chromium", "microsoft-edge"}) {
        EXPECT_FALSE(fs::exists(hosts(browser) + "/org.krelvo.ulmora.json")) << browser;
        EXPECT_FALSE(fs::exists(hosts(browser) + "/org.krelvo.ulmora.sh")) << browser;
    }
    EXPECT_TRUE(fs::exists(hosts("chromium") + "/other.host.json")) << "another host's manifest went too";
    r = tool({"unregister-browser"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "no registration was found\n");
}

// The launcher is what the browser runs: it must start the host with the socket, quoted so that
// any path reaches it whole, and pass the browser's origin argument through.
TEST_F(Registration, LauncherStartsTheHostWithTheSocket)
{
    std::string dir = fs::path(home).parent_path() / "it's a \"socket\" $dir";
    fs::create_directories(dir);
    std::string socketPath = dir + "/s";
    int listener = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    ASSERT_LT(socketPath.size(), sizeof address.sun_path);
    memcpy(address.sun_path, socketPath.c_str(), socketPath.size());
    ASSERT_EQ(bind(listener, (sockaddr*)&address, sizeof address), 0);
    ASSERT_EQ(listen(listener, 1), 0);

    ChildRun r = tool({"register-browser", "--socket", socketPath, "--browser-dir", config + "/unrelated"});
    ASSERT_EQ(r.status, 0) << r.err;
    std::string launcher = config + "/unrelated/NativeMessagingHosts/org.krelvo.ulmora.sh";
    ChildRun host = runChild({launcher, Origin},
                             {.environment = std::vector<std::string>{"PATH=/usr/bin:/bin"}, .directory = scratch});
    EXPECT_EQ(host.status, 0) << host.err;

    pollfd ready{listener, POLLIN, 0};
    ASSERT_EQ(poll(&ready, 1, 5000), 1) << "the host did not connect to the registered socket";
    int conn = accept4(listener, nullptr, nullptr, SOCK_NONBLOCK);
    ASSERT_GE(conn, 0);
    char buffer[512];
    ssize_t n = read(conn, buffer, sizeof buffer);
    ASSERT_GT(n, 4);
    std::string hello(buffer + 4, (size_t)n - 4);
    EXPECT_EQ(nlohmann::json::parse(hello)["origin"], Origin) << hello;
    close(conn);
    close(listener);
}

TEST_F(Registration, RefusalsChangeNothing)
{
    ASSERT_EQ(tool({"register-browser", "--socket", "/run/first.sock"}).status, 0);
    auto before = snapshot(home);
    struct Case {
        const char* what;
        std::vector<std::string> args;
        int status;
        const char* message;
    };
    const std::vector<Case> cases = {
        {"relative socket", {"register-browser", "--socket", "run/ulmora.sock"}, 1, "must be absolute"},
        {"socket too long", {"register-browser", "--socket", "/" + std::string(103, 's')}, 1, "longer than 103"},
        {"missing browser folder",
         {"register-browser", "--socket", "/run/b.sock", "--browser-dir", home + "/nope"},
         1,
         "does not exist"},
        {"missing folder on removal", {"unregister-browser", "--browser-dir", home + "/nope"}, 1, "does not exist"},
        {"no socket", {"register-browser"}, 2, "needs --socket"},
        {"system and folder",
         {"register-browser", "--socket", "/run/b.sock", "--system", "--browser-dir", config},
         2,
         "exclude"},
        {"unknown command", {"register"}, 2, "unknown command"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ChildRun r = tool(c.args);
        EXPECT_EQ(r.status, c.status);
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(snapshot(home), before);
    }
}

// A folder that cannot be written (here its place is taken by a file) leaves every browser as it
// was, including the earlier registration the run had already replaced elsewhere.
TEST_F(Registration, AFailureHalfWayPutsEverythingBack)
{
    ASSERT_EQ(tool({"register-browser", "--socket", "/run/first.sock"}).status, 0);
    fs::remove_all(hosts("microsoft-edge"));
    spit(hosts("microsoft-edge"), "not a folder");
    auto before = snapshot(home);

    ChildRun r = tool({"register-browser", "--socket", "/run/second.sock"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("nothing was changed"), std::string::npos) << r.err;
    EXPECT_EQ(snapshot(home), before);
    EXPECT_NE(slurp(hosts("chromium") + "/org.krelvo.ulmora.sh").find("/run/first.sock"), std::string::npos);
}

// The manifest names its launcher with every link resolved; the check, looking through HOME as
// given, must still know it for its own.
TEST_F(Registration, AHomeReachedThroughALinkChecksSound)
{
    std::string link = fs::path(home).parent_path() / "home-link";
    fs::create_directory_symlink(home, link);
    ChildRun r = tool({"register-browser", "--socket", "/run/b.sock"}, link);
    ASSERT_EQ(r.status, 0) << r.err;
    r = tool({"check"}, link);
    for (const char* browser : {"Google Chrome", "Chromium", "Microsoft Edge"})
        EXPECT_NE(r.out.find(std::string("ok    ") + browser + " (per user) starts the native-messaging host"),
                  std::string::npos)
            << browser << "\n"
            << r.out;
}

// Paths a manifest cannot hold are refused before anything is written, for every folder of the
// run: a folder name that is not UTF-8 (JSON text is), and a relative HOME, which would give the
// browser a launcher path relative to wherever it happens to run.
TEST_F(Registration, PathsAManifestCannotHoldChangeNothing)
{
    std::string root = fs::path(home).parent_path();
    std::string latinHome = root + "/h\xe9me";  // "héme" in Latin-1: not UTF-8
    std::string latinProfile = root + "/pr\xf6"
                                      "file";  // "pröfile" likewise
    fs::create_directories(latinHome + "/.config/chromium");
    fs::create_directories(latinProfile);
    fs::create_directories(scratch + "/relative/.config/chromium");
    struct Case {
        const char* what;
        std::string homeVariable;
        std::vector<std::string> extra;
        const char* message;
        int unregisterStatus;  // removing has nothing to write, so only an unusable HOME stops it
    };
    const std::vector<Case> cases = {
        {"home folder named in Latin-1", latinHome, {}, "not UTF-8", 0},
        {"second named folder in Latin-1",
         home,
         {"--browser-dir", config + "/unrelated", "--browser-dir", latinProfile},
         "not UTF-8",
         0},
        {"relative HOME", "relative", {}, "HOME is not an absolute path", 1},
    };
    auto world = [&] { return snapshot(root); };
    auto before = world();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> args = {"register-browser", "--socket", "/run/b.sock"};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        ChildRun r = tool(args, c.homeVariable);
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("nothing was changed"), std::string::npos) << r.err;
        EXPECT_EQ(world(), before) << "a file or folder was written";
        r = tool({"unregister-browser"}, c.homeVariable);
        EXPECT_EQ(r.status, c.unregisterStatus) << r.err;
        EXPECT_EQ(world(), before);
    }
}

// Root working in a folder another user owns (a run with that user's HOME, or naming the user's
// profile folder) must not be led by the user's links or special files into writing anywhere
// the user could not, nor hang on a FIFO.
class RootInAUsersHome : public Registration {
protected:
    static constexpr uid_t User = 12345;
    std::string victim;  // a folder of root's the user must not get files into

    void SetUp() override
    {
        if (geteuid() != 0)
            GTEST_SKIP() << "needs root to hand folders to another user";
        Registration::SetUp();
        victim = fs::path(home).parent_path() / "victim";
        fs::create_directories(victim);
        chmod(victim.c_str(), 0755);
    }
    void giveHomeToUser()
    {
        for (const auto& entry : fs::recursive_directory_iterator(home))
            lchown(entry.path().c_str(), User, User);
        lchown(home.c_str(), User, User);
    }
    void plantLink(const std::string& at)
    {
        fs::create_directories(fs::path(at).parent_path());
        fs::create_directory_symlink(victim, at);
    }
};

TEST_F(RootInAUsersHome, LinksAndFifosLeadNowhere)
{
    struct Case {
        const char* what;
        std::function<void()> plant;
        std::vector<std::string> extra;
        int status;
    };
    std::string edgeHosts = hosts("microsoft-edge");
    const std::vector<Case> cases = {
        {"hosts folder is a link", [&] { plantLink(hosts("chromium")); }, {}, 1},
        {"hosts folder links to a folder the user may write",
         [&] {
             plantLink(hosts("chromium"));
             chown(victim.c_str(), User, User);
         },
         {},
         1},
        {"named profile's hosts folder is a link",
         [&] { plantLink(config + "/unrelated/NativeMessagingHosts"); },
         {"--browser-dir", config + "/unrelated"},
         1},
        {"named hosts folder itself is a link",
         [&] { plantLink(config + "/unrelated/NativeMessagingHosts"); },
         {"--browser-dir", config + "/unrelated/NativeMessagingHosts"},
         1},
        {"profile folder is a link", [&] { plantLink(config + "/chromium"); }, {}, 1},
        {"FIFO at the manifest's name",
         [&] {
             fs::create_directories(edgeHosts);
             mkfifo((edgeHosts + "/org.krelvo.ulmora.json").c_str(), 0644);
         },
         {},
         1},
        {"FIFOs at the temporary files' names",
         [&] {
             fs::create_directories(edgeHosts);
             mkfifo((edgeHosts + "/org.krelvo.ulmora.json.new").c_str(), 0644);
             mkfifo((edgeHosts + "/org.krelvo.ulmora.sh.new").c_str(), 0644);
         },
         {},
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(config);
        fs::create_directories(config + "/microsoft-edge");
        fs::create_directories(config + "/unrelated");
        c.plant();
        giveHomeToUser();
        auto before = snapshot(home);

        std::vector<std::string> args = {"register-browser", "--socket", "/run/b.sock"};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        ChildRun r = tool(args);
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_TRUE(fs::is_empty(victim)) << "the tool wrote through the user's link";
        if (c.status != 0) {
            EXPECT_NE(r.err.find("nothing was changed"), std::string::npos) << r.err;
            EXPECT_EQ(snapshot(home), before);
        }
        fs::remove_all(victim);
        fs::create_directories(victim);
    }
}

// What the tool creates must be usable by the browser that reads it: folders 0755 whatever the
// umask, and owned like the folder they are made in (the user's under the user's home, root's in
// root's folders), so the user's browser can still manage its own profile.
TEST_F(RootInAUsersHome, CreatedFoldersBelongToTheirParentsOwner)
{
    std::string rootProfile = fs::path(home).parent_path() / "root-profile";
    fs::create_directories(rootProfile);
    giveHomeToUser();
    struct Case {
        const char* what;
        std::vector<std::string> extra;
        std::vector<std::string> created;
        uid_t owner;
    };
    const std::vector<Case> cases = {
        {"root with the user's HOME", {}, {config + "/chromium", hosts("chromium")}, User},
        {"root naming the user's profile",
         {"--browser-dir", config + "/unrelated"},
         {config + "/unrelated/NativeMessagingHosts"},
         User},
        {"root naming its own profile", {"--browser-dir", rootProfile}, {rootProfile + "/NativeMessagingHosts"}, 0},
    };
    mode_t saved = umask(077);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> args = {"register-browser", "--socket", "/run/b.sock"};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        ChildRun r = tool(args);
        EXPECT_EQ(r.status, 0) << r.err;
        for (const std::string& dir : c.created) {
            struct stat st {};
            ASSERT_EQ(lstat(dir.c_str(), &st), 0) << dir;
            EXPECT_TRUE(S_ISDIR(st.st_mode)) << dir;
            EXPECT_EQ(st.st_mode & 07777, 0755u) << dir;
            EXPECT_EQ(st.st_uid, c.owner) << dir;
        }
        std::string hostsDir = c.created.back();
        for (const char* file : {"/org.krelvo.ulmora.json", "/org.krelvo.ulmora.sh"}) {
            struct stat st {};
            ASSERT_EQ(lstat((hostsDir + file).c_str(), &st), 0) << file;
            EXPECT_EQ(st.st_uid, c.owner) << file;
            EXPECT_EQ(st.st_mode & 0444, 0444u) << file << ": the browser must be able to read it";
        }
    }
    umask(saved);
}
