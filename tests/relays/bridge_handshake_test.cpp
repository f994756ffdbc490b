// The bridge meeting a scripted host application on a real socket: the exact hello bytes, every
// kind of reply line, a host that hangs up or stays silent, and a socket of another user.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "bridge_messages.h"
#include "relay_harness.h"

namespace {

class BridgeHandshake : public ::testing::Test {
protected:
    void SetUp() override
    {
        Dir = makeTempDir();
        Keys = Dir + "/keys";
        mkdir(Keys.c_str(), 0700);
        writeFile(Keys + "/demo-app", Key + "\r\n");
        Host = listenAt(Dir + "/s");
    }
    void TearDown() override
    {
        finish(Bridge);
        if (Conn >= 0)
            close(Conn);
        closeListener(Host);
        removeTree(Dir);
    }

    // Starts the bridge, accepts it and returns the hello line it sent.
    std::string startAndReadHello()
    {
        Bridge = startProcess({BridgePath, "--keys", Keys, "--client", "demo-app", "--socket", Host.path});
        Conn = acceptWithin(Host.fd, 5000);
        if (Conn < 0)
            return "";
        return readLine(Conn, 5000);
    }

    std::string expectedHello() const
    {
        return "{\"type\":\"bridge_hello\",\"client\":\"demo-app\",\"key\":\"" + Key +
               "\",\"pid\":" + decimal(Bridge.pid) + "}\n";
    }

    // After an accepted reply: one line each way, then the end of standard input ends it all.
    void expectRelayThenCleanEnd()
    {
        ASSERT_TRUE(writeAllBytes(Bridge.input, "ping\n"));
        EXPECT_EQ(readExactly(Conn, 5, 5000), "ping\n");
        ASSERT_TRUE(writeAllBytes(Conn, "pong\n"));
        EXPECT_EQ(readExactly(Bridge.output, 5, 5000), "pong\n");
        closeInput(Bridge);
        EXPECT_EQ(waitExit(Bridge, 5000), 0);
        EXPECT_TRUE(endsWithNoData(Conn, 5000));
        EXPECT_EQ(readAll(Bridge.error, 1000), "");
    }

    std::string Dir, Keys;
    Listener Host;
    RelayProcess Bridge;
    int Conn = -1;
};

// The client may write before the verdict: its bytes wait until the host has said OK.
TEST_F(BridgeHandshake, HelloCarriesClientKeyAndOwnPidExactly)
{
    std::string hello = startAndReadHello();
    ASSERT_GE(Conn, 0);
    EXPECT_EQ(hello, expectedHello());
    ASSERT_TRUE(writeAllBytes(Bridge.input, "early\n"));
    EXPECT_EQ(readExactly(Conn, 1, 300), "") << "nothing may follow the hello before the verdict";
    ASSERT_TRUE(writeAllBytes(Conn, "OK\n"));
    EXPECT_EQ(readExactly(Conn, 6, 5000), "early\n");
    expectRelayThenCleanEnd();
}

struct ReplyCase {
    const char* name;
    std::vector<std::string> pieces;  // written to the socket one after another
    bool accepted;
    std::string message;  // when refused
};

TEST_F(BridgeHandshake, ReplyLinesDecideTheOutcome)
{
    const std::string longReason(1019, 'r');
    const std::vector<ReplyCase> cases = {
        {"plain OK", {"OK\n"}, true, ""},
        {"OK with CR LF", {"OK\r\n"}, true, ""},
        {"OK in pieces", {"O", "K", "\r", "\n"}, true, ""},
        {"OK with trailing space", {"OK \n"}, false, M10},
        {"lower-case ok", {"ok\n"}, false, M10},
        {"OK with two CRs", {"OK\r\r\n"}, false, M10},
        {"empty line", {"\n"}, false, M10},
        {"ERR without space", {"ERR\n"}, false, M10},
        {"OK, a NUL and more", {std::string("OK\0junk\n", 8)}, false, M10},
        {"line of 1023 bytes", {std::string(1023, 'x') + "\n"}, false, M10},
        {"ERR with reason", {"ERR app revoked\n"}, false, M9("app revoked")},
        {"ERR with reason and CR", {"ERR bị thu hồi\r\n"}, false, M9("bị thu hồi")},
        {"ERR with empty reason", {"ERR \n"}, false, M9("")},
        {"longest refusal", {"ERR " + longReason + "\n"}, false, M9(longReason)},
        {"reason with terminal controls",
         {"ERR a\x1b]0;x\x07"
          "b\tc\x7f\xc2\x9b"
          "2J ứ\n"},
         false,
         M9("a?]0;x?b?c??2J ứ")},
        {"line of 1024 bytes", {"ERR " + longReason + "r\n"}, false, M8},
        {"host hangs up mid-line", {"OK"}, false, M8},
        {"host hangs up at once", {}, false, M8},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string hello = startAndReadHello();
        ASSERT_EQ(hello, expectedHello());
        for (const auto& piece : c.pieces) {
            ASSERT_TRUE(writeAllBytes(Conn, piece));
            usleep(c.pieces.size() > 1 ? 20000 : 0);
        }
        if (c.accepted) {
            expectRelayThenCleanEnd();
        } else {
            if (c.message == M8)
                shutdown(Conn, SHUT_WR);
            EXPECT_EQ(readAll(Bridge.error, 5000), c.message);
            EXPECT_EQ(waitExit(Bridge, 5000), 1);
            EXPECT_EQ(readAll(Bridge.output, 1000), "");
            EXPECT_TRUE(endsWithNoData(Conn, 5000)) << "the bridge must close its socket";
        }
        finish(Bridge);
        close(Conn);
        Conn = -1;
    }
}

// The host application goes away between accepting the connection and reading the hello: the
// bridge is held at the moment it writes the hello while the host closes its end.
TEST_F(BridgeHandshake, HostGoneBeforeTheHelloGivesM7)
{
    bool held =
        startStoppedAtFirstWrite({BridgePath, "--keys", Keys, "--client", "demo-app", "--socket", Host.path}, Bridge);
    if (!held) {
        resumeTraced(Bridge);
        GTEST_SKIP() << "cannot trace the bridge's system calls here";
    }
    Conn = acceptWithin(Host.fd, 5000);
    ASSERT_GE(Conn, 0);
    close(Conn);
    Conn = -1;
    resumeTraced(Bridge);
    EXPECT_EQ(readAll(Bridge.error, 5000), M7);
    EXPECT_EQ(waitExit(Bridge, 5000), 1);
}

// Started with standard error closed, the bridge must not write its messages into the socket.
TEST_F(BridgeHandshake, ClosedStandardErrorNeverBecomesTheSocket)
{
    Bridge = startProcess({BridgePath, "--keys", Keys, "--client", "demo-app", "--socket", Host.path},
                          {.closedDescriptor = 2});
    Conn = acceptWithin(Host.fd, 5000);
    ASSERT_GE(Conn, 0);
    ASSERT_EQ(readLine(Conn, 5000), expectedHello());
    shutdown(Conn, SHUT_WR);  // no reply: the bridge says M8 and exits
    EXPECT_EQ(readAll(Conn, 5000), "") << "a message went into the socket";
    EXPECT_EQ(waitExit(Bridge, 5000), 1);
}

static double secondsSince(const struct timespec& start)
{
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (double)(now.tv_sec - start.tv_sec) + (double)(now.tv_nsec - start.tv_nsec) / 1e9;
}

// The reply time-out counts from the last byte received: one byte after 3 s restarts the
// 10-second wait, so the bridge gives up after about 13 s, not 10.
TEST_F(BridgeHandshake, SilentHostTimesOutTenSecondsAfterItsLastByte)
{
    struct timespec start;
    clock_gettime(CLOCK_MONOTONIC, &start);
    std::string hello = startAndReadHello();
    ASSERT_EQ(hello, expectedHello());
    sleep(3);
    ASSERT_TRUE(writeAllBytes(Conn, "O"));
    EXPECT_EQ(readAll(Bridge.error, 20000), M8);
    double waited = secondsSince(start);
    EXPECT_EQ(waitExit(Bridge, 2000), 1);
    EXPECT_GE(waited, 12.5);
    EXPECT_LT(waited, 19.0);
}

TEST_F(BridgeHandshake, SocketOfAnotherUserNeverSeesTheKey)
{
    if (!canRunAsOtherUser())
        GTEST_SKIP() << "needs root to run a listener as nobody";
    ForeignListener foreign = startForeignListener();
    ASSERT_GT(foreign.pid, 0);
    Bridge = startProcess({BridgePath, "--keys", Keys, "--client", "demo-app", "--socket", foreign.path});
    EXPECT_EQ(readAll(Bridge.error, 5000), M6);
    EXPECT_EQ(waitExit(Bridge, 5000), 1);
    EXPECT_EQ(receivedBytes(foreign, 5000), 0);
    stopForeignListener(foreign);
}

// The stand-in host application the demo uses: it accepts the key from the key file and
// refuses a stale one with its reason.
TEST_F(BridgeHandshake, StandInAcceptsTheRightKeyAndRefusesAStaleOne)
{
    closeListener(Host);
    std::string socketPath = Dir + "/standin";
    RelayProcess standIn = startProcess({StandInPath, "--socket", socketPath, "--keys", Keys});
    ASSERT_NE(readLine(standIn.output, 5000), "");  // it says it is listening

    Bridge = startProcess({BridgePath, "--keys", Keys, "--client", "demo-app", "--socket", socketPath});
    ASSERT_TRUE(writeAllBytes(Bridge.input, "{\"jsonrpc\":\"2.0\",\"id\":1}\n"));
    EXPECT_EQ(readLine(Bridge.output, 5000), "{\"jsonrpc\":\"2.0\",\"id\":1}\n");
    closeInput(Bridge);
    EXPECT_EQ(waitExit(Bridge, 5000), 0);
    finish(Bridge);

    std::string stale = Dir + "/stale";
    mkdir(stale.c_str(), 0700);
    writeFile(stale + "/demo-app", std::string(64, 'e'));
    Bridge = startProcess({BridgePath, "--keys", stale, "--client", "demo-app", "--socket", socketPath});
    EXPECT_EQ(readAll(Bridge.error, 5000), M9("wrong key for demo-app"));
    EXPECT_EQ(waitExit(Bridge, 5000), 1);

    kill(standIn.pid, SIGTERM);
    EXPECT_EQ(waitExit(standIn, 5000), 0);
    finish(standIn);
}

}  // namespace
