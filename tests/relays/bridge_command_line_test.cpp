// The bridge before it talks to anybody: options, the client id, the key-file rules and the
// socket path, each checked by the exact message, the exit status and an empty standard output.
// Where a case is accepted, the bridge goes on to find nobody listening and says M5.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "bridge_messages.h"
#include "child-process.h"
#include "relay_harness.h"

namespace {

// The bridge run to its end, its standard input at its end from the start.
ChildRun runBridge(const std::vector<std::string>& options)
{
    // The program's own path goes first, so the options start at argument 1 as in a shell.
    std::vector<std::string> argv = {BridgePath};
    argv.insert(argv.end(), options.begin(), options.end());
    return runChild(argv);
}

// Each test gets a fresh folder holding one valid client, "demo". Cases that need another key file
// add it themselves, and everything lives under Dir, so one removeTree clears it.
class BridgeCommandLine : public ::testing::Test {
protected:
    void SetUp() override
    {
        Dir = makeTempDir();
        Keys = Dir + "/keys";
        mkdir(Keys.c_str(), 0700);
        writeFile(Keys + "/demo", Key + "\n");
        // Nothing ever listens at this path, so reaching M5 proves that the options, the client id
        // and the key file all passed.
        NoSocket = Dir + "/nobody-listens";
    }
    void TearDown() override { removeTree(Dir); }

    // The key file is the only thing that varies between calls: M5 means its contents were taken,
    // M3 that they were refused.
    ChildRun runWithKey(const std::string& contents)
    {
        writeFile(Keys + "/k", contents);
        return runBridge({"--socket", NoSocket, "--keys", Keys, "--client", "k"});
    }

    std::string Dir, Keys, NoSocket;
};

struct ArgumentCase {
    const char* name;
    std::vector<std::string> options;  // "KEYS" and "SOCKET" are replaced by the fixture's paths
    std::string message;
    int status;
};

TEST_F(BridgeCommandLine, ArgumentsGiveTheirMessageAndStatus)
{
    // The 40-letter id has no key file. Its case leaves out --keys, so getting M2 instead of M1
    // shows that the length passed.
    const std::string forty(40, 'a'), fortyOne(41, 'a');
    // An option takes the next argument whatever it looks like: in "--client --keys KEYS" the id
    // becomes "--keys", KEYS is a stray, and the keys folder counts as missing, hence M2. The
    // repeated-value case starts with an id that would give M1 if it were kept. For the socket,
    // "/" plus 102 letters is 103 bytes and is tried, while one more letter gives M4.
    const std::vector<ArgumentCase> cases = {
        {"no arguments", {}, M1, 2},
        {"only stray arguments", {"hello"}, M1, 2},
        {"client missing", {"--socket", "SOCKET", "--keys", "KEYS"}, M1, 2},
        {"client last without value", {"--socket", "SOCKET", "--keys", "KEYS", "--client"}, M1, 2},
        {"client empty", {"--client", "", "--socket", "SOCKET", "--keys", "KEYS"}, M1, 2},
        {"client of 41", {"--client", fortyOne, "--socket", "SOCKET", "--keys", "KEYS"}, M1, 2},
        {"client upper case", {"--client", "Demo", "--socket", "SOCKET", "--keys", "KEYS"}, M1, 2},
        {"client underscore", {"--client", "de_mo", "--socket", "SOCKET", "--keys", "KEYS"}, M1, 2},
        {"client slash", {"--client", "../demo", "--socket", "SOCKET", "--keys", "KEYS"}, M1, 2},
        {"option value that looks like an option", {"--client", "--keys", "KEYS", "--socket", "SOCKET"}, M2, 2},
        {"client of 40, keys missing", {"--client", forty, "--socket", "SOCKET"}, M2, 2},
        {"socket missing", {"--client", "demo", "--keys", "KEYS"}, M2, 2},
        {"socket empty (the abstract namespace)", {"--client", "demo", "--keys", "KEYS", "--socket", ""}, M2, 2},
        {"keys last without value", {"--client", "demo", "--socket", "SOCKET", "--keys"}, M2, 2},
        {"no key file for client", {"--client", "nokey", "--socket", "SOCKET", "--keys", "KEYS"}, M3, 1},
        {"all present, nobody listening", {"--client", "demo", "--keys", "KEYS", "--socket", "SOCKET"}, M5, 1},
        {"last repeated value wins",
         {"--client", "BAD", "x", "--client", "demo", "--keys", "KEYS", "--socket", "SOCKET"},
         M5,
         1},
        {"socket of 104 bytes", {"--client", "demo", "--keys", "KEYS", "--socket", "/" + std::string(103, 's')}, M4, 1},
        {"socket of 103 bytes is tried",
         {"--client", "demo", "--keys", "KEYS", "--socket", "/" + std::string(102, 's')},
         M5,
         1},
    };
    for (const auto& c : cases) {
        std::vector<std::string> options = c.options;
        // Only a whole argument equal to a placeholder is replaced, so the option names and the
        // long socket paths pass through unchanged.
        for (auto& o : options)
            o = o == "KEYS" ? Keys : o == "SOCKET" ? NoSocket : o;
        ChildRun outcome = runBridge(options);
        EXPECT_EQ(outcome.err, c.message) << c.name;
        EXPECT_EQ(outcome.status, c.status) << c.name;
        // Standard output carries the relayed data, so diagnostics must stay out of it.
        EXPECT_EQ(outcome.out, "") << c.name;
    }
}

TEST_F(BridgeCommandLine, KeyFileContentsAreAcceptedOrRefused)
{
    std::string upper = Key;
    // The length stays the same, so only the upper-case digit can cause the refusal.
    upper[10] = 'A';
    // Up to seven trailing spaces, CRs or LFs are allowed after the 64 digits, 71 bytes in all; a
    // tab is not among them. A newline after 63 digits does not make up for the missing one.
    const std::vector<std::pair<std::string, bool>> cases = {
        {Key, true},
        {Key + "\n", true},
        {Key + "\r\n", true},
        {Key + "       ", true},
        {Key + " \r\n\n\r \n", true},
        {Key + "        ", false},  // eight trailing bytes: 72 in all
        {Key + "\t", false},
        {Key + "\n#", false},
        {upper, false},
        {Key.substr(0, 63), false},
        {Key.substr(0, 63) + "\n", false},
        {Key.substr(0, 63) + "g", false},
        {"", false},
        {Key + Key, false},
    };
    for (const auto& [contents, accepted] : cases) {
        ChildRun outcome = runWithKey(contents);
        EXPECT_EQ(outcome.err, accepted ? M5 : M3) << testing::PrintToString(contents);
        // Both outcomes exit with 1 because nobody is listening, so only the message tells them
        // apart.
        EXPECT_EQ(outcome.status, 1) << testing::PrintToString(contents);
    }
}

TEST_F(BridgeCommandLine, KeyFileThatIsNotAPlainFileIsRefused)
{
    // The link's target is a valid key, so a refusal can only come from the link itself.
    writeFile(Dir + "/real", Key + "\n");
    ASSERT_EQ(symlink((Dir + "/real").c_str(), (Keys + "/linked").c_str()), 0);
    ASSERT_EQ(mkdir((Keys + "/folder").c_str(), 0700), 0);
    // A plain blocking open for reading would wait here for a writer, so this case also checks
    // that the bridge does not hang.
    ASSERT_EQ(mkfifo((Keys + "/fifo").c_str(), 0600), 0);
    for (const char* client : {"linked", "folder", "fifo"}) {
        ChildRun outcome = runBridge({"--socket", NoSocket, "--keys", Keys, "--client", client});
        EXPECT_EQ(outcome.err, M3) << client;
        EXPECT_EQ(outcome.status, 1) << client;
    }
}

// "%s/%s" of the keys folder and the client id may be 1023 bytes long, not 1024.
TEST_F(BridgeCommandLine, KeyFilePathLimitIs1023Bytes)
{
    const size_t folderLength = 1023 - 1 - 20;  // leaves a client id of 20
    std::string deep = Keys;
    // Each pass adds a slash and at most 200 letters, keeping every folder name below the usual
    // 255-byte limit. The last pass lands exactly on 1002: from 900 it adds 1 + 101.
    while (deep.size() < folderLength)
        deep += "/" + std::string(std::min<size_t>(200, folderLength - deep.size() - 1), 'd');
    ASSERT_EQ(system(("mkdir -p '" + deep + "'").c_str()), 0);
    std::string client(1023 - deep.size() - 1, 'c');
    ASSERT_EQ((deep + "/" + client).size(), 1023u);
    writeFile(deep + "/" + client, Key);
    // This file exists too, so M3 below comes from the 1024-byte path and not from a missing key;
    // its 21-letter id is well within the limit of 40.
    writeFile(deep + "/" + client + "c", Key);

    ChildRun fits = runBridge({"--socket", NoSocket, "--keys", deep, "--client", client});
    EXPECT_EQ(fits.err, M5);
    ChildRun tooLong = runBridge({"--socket", NoSocket, "--keys", deep, "--client", client + "c"});
    EXPECT_EQ(tooLong.err, M3);
    EXPECT_EQ(tooLong.status, 1);
}

}  // namespace
