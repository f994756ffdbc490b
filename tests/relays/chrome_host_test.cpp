// The native-messaging host's start: the app_offline frames, the caller origin carried into
// the framed hello, and a socket of another user treated as offline. It never writes to
// standard error and always exits 0.
#include <gtest/gtest.h>
#include <unistd.h>

#include "child-process.h"
#include "relay_harness.h"

namespace {

// Runs the host binary as a child process and compares its output, exit status and socket traffic
// byte for byte. The offline cases collect a finished run through runHost, while the others keep
// the child alive with startProcess and play the application on a listening socket. Those follow
// one order: listen, start the host, accept, read the hello, then shut down.
const std::string NoSocketFrame = std::string("\x2b\0\0\0", 4) + "{\"type\":\"app_offline\",\"reason\":\"no_socket\"}";
// The count of 4 keeps the zero bytes, where a plain C string would end. 0x16 is 22, the length of
// this text; 0x2b above is 43.
const std::string OfflineFrame = std::string("\x16\0\0\0", 4) + "{\"type\":\"app_offline\"}";

// Takes the arguments by value, so putting the binary in front leaves the caller's list as it was
// for the failure message.
ChildRun runHost(std::vector<std::string> arguments)
{
    arguments.insert(arguments.begin(), HostPath);
    return runChild(arguments);
}

TEST(ChromeHostOffline, MissingOrUnreachableSocketGivesOneFrame)
{
    std::string dir = makeTempDir();
    // The first five cases give no usable path: option absent, value absent, value empty, or 104
    // bytes long. These expect the reason. The last three give a path that can be tried, from 103
    // bytes down to a plain directory, and expect the frame without one.
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{}, NoSocketFrame},
        {{"chrome-extension://abc/"}, NoSocketFrame},
        {{"chrome-extension://abc/", "--socket"}, NoSocketFrame},
        {{"--socket", ""}, NoSocketFrame},
        {{"--socket", "/" + std::string(103, 's')}, NoSocketFrame},
        {{"--socket", "/" + std::string(102, 's')}, OfflineFrame},
        {{"--socket", dir + "/nobody-listens"}, OfflineFrame},
        {{"--socket", dir}, OfflineFrame},
    };
    for (const auto& [arguments, expected] : cases) {
        ChildRun outcome = runHost(arguments);
        EXPECT_EQ(outcome.out, expected) << testing::PrintToString(arguments);
        EXPECT_EQ(outcome.err, "") << testing::PrintToString(arguments);
        EXPECT_EQ(outcome.status, 0) << testing::PrintToString(arguments);
    }
    removeTree(dir);
}

struct OriginCase {
    const char* name;
    std::vector<std::string> arguments;  // besides --socket
    std::string origin;                  // as the hello must carry it
};

TEST(ChromeHostHello, CarriesTheLastQualifyingOrigin)
{
    const std::string companion = "chrome-extension://abcdefghijklmnopabcdefghijklmnop/";
    const std::string prefix = "chrome-extension://";
    // The prefix is 19 bytes, so 181 letters bring this origin to exactly 200, the longest one
    // expected to be carried.
    const std::string longest = prefix + std::string(200 - prefix.size(), 'a');
    const std::vector<OriginCase> cases = {
        {"companion", {companion}, companion},
        {"with other browser arguments", {companion, "--parent-window=0"}, companion},
        {"none", {}, ""},
        {"upper case", {"chrome-extension://Abc/"}, ""},
        {"space", {"chrome-extension://a c/"}, ""},
        {"quote", {"chrome-extension://a\"c/"}, ""},
        {"non-ASCII", {"chrome-extension://ä/"}, ""},
        {"other scheme", {"https://example.com/"}, ""},
        {"200 bytes", {longest}, longest},
        {"201 bytes", {longest + "a"}, ""},
        {"bare prefix", {prefix}, prefix},
        {"later wins", {companion, "chrome-extension://second/"}, "chrome-extension://second/"},
        {"later non-qualifying ignored", {companion, "chrome-extension://X/"}, companion},
        {"allowed punctuation", {"chrome-extension://a-b.c_d:9/x"}, "chrome-extension://a-b.c_d:9/x"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Listener host = listenAt();
        std::vector<std::string> arguments = {HostPath, "--socket", host.path};
        arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
        RelayProcess process = startProcess(arguments);
        int conn = acceptWithin(host.fd, 5000);
        ASSERT_GE(conn, 0);
        // The origin goes in without JSON escaping, which works because the case with a quote
        // expects an empty origin. The exec keeps the forked child's pid, so process.pid is the
        // number the host must report.
        std::string hello =
            "{\"type\":\"host_hello\",\"origin\":\"" + c.origin + "\",\"pid\":" + decimal(process.pid) + "}";
        EXPECT_EQ(readExactly(conn, 4 + hello.size(), 5000), frame(hello));
        // End of input is what makes the host exit here, so it has to come before the wait.
        closeInput(process);
        EXPECT_EQ(waitExit(process, 5000), 0);
        EXPECT_TRUE(endsWithNoData(conn, 5000));
        EXPECT_EQ(readAll(process.output, 1000), "");
        EXPECT_EQ(readAll(process.error, 1000), "");
        finish(process);
        close(conn);
        closeListener(host);
    }
}

// Frames the browser writes before the host application has even accepted the connection
// follow the hello unchanged.
TEST(ChromeHostHello, FramesWrittenAtOnceFollowTheHello)
{
    Listener host = listenAt();
    RelayProcess process = startProcess({HostPath, "--socket", host.path});
    // The middle frame is just four zero bytes, so a length of zero must pass through and not be
    // taken for the end.
    std::string frames = frame("{\"id\":1}") + frame("") + frame("{\"id\":2}");
    // These 28 bytes fit in the pipe's buffer, so the write cannot block although nobody has
    // accepted yet.
    ASSERT_TRUE(writeAllBytes(process.input, frames));
    int conn = acceptWithin(host.fd, 5000);
    ASSERT_GE(conn, 0);
    std::string hello = "{\"type\":\"host_hello\",\"origin\":\"\",\"pid\":" + decimal(process.pid) + "}";
    EXPECT_EQ(readExactly(conn, 4 + hello.size() + frames.size(), 5000), frame(hello) + frames);
    finish(process);
    close(conn);
    closeListener(host);
}

// The extension's messages may carry page content: a socket served by another user gets
// nothing, and the extension hears that the application is offline.
TEST(ChromeHostPeer, SocketOfAnotherUserIsTreatedAsOffline)
{
    if (!canRunAsOtherUser())
        GTEST_SKIP() << "needs root to run a listener as nobody";
    ForeignListener foreign = startForeignListener();
    ASSERT_GT(foreign.pid, 0);
    RelayProcess process = startProcess({HostPath, "chrome-extension://abc/", "--socket", foreign.path});
    ASSERT_TRUE(writeAllBytes(process.input, frame("{\"page\":\"secret\"}")));
    // Input is still open, so this read ends early only if the host quits by itself after its one
    // frame.
    EXPECT_EQ(readAll(process.output, 5000), OfflineFrame);
    EXPECT_EQ(readAll(process.error, 1000), "");
    EXPECT_EQ(waitExit(process, 5000), 0);
    // Zero means the host did connect and sent nothing; -1 would mean no connection or no report.
    EXPECT_EQ(receivedBytes(foreign, 5000), 0);
    finish(process);
    stopForeignListener(foreign);
}

}  // namespace
