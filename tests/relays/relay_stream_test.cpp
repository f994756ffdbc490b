// Both relays once their hello is done: tens of MiB of random bytes both ways at once arrive
// unchanged (SHA-256 compared), and the end of either stream ends the relay with status 0; also
// when started by a hostile parent (closed or non-blocking standard streams), and a host that
// stopped accepting connections.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "bridge_messages.h"
#include "relay_harness.h"

namespace {

enum class Relay { Bridge, Host };

void PrintTo(Relay relay, std::ostream* out)
{
    *out << (relay == Relay::Bridge ? "krelvo-ulmora-mcp" : "krelvo-ulmora-chrome-host");
}

std::string relayName(const testing::TestParamInfo<Relay>& info)
{
    return info.param == Relay::Bridge ? "Bridge" : "NativeMessagingHost";
}

class RelayStream : public ::testing::TestWithParam<Relay> {
protected:
    void SetUp() override
    {
        Dir = makeTempDir();
        mkdir((Dir + "/keys").c_str(), 0700);
        writeFile(Dir + "/keys/app", Key + "\n");
        Host = listenAt(Dir + "/s");
    }
    void TearDown() override
    {
        finish(Process);
        if (Conn >= 0)
            close(Conn);
        closeListener(Host);
        removeTree(Dir);
    }

    void startRelay(const std::string& socketPath, const StartOptions& options = {})
    {
        if (GetParam() == Relay::Bridge)
            Process =
                startProcess({BridgePath, "--socket", socketPath, "--keys", Dir + "/keys", "--client", "app"}, options);
        else
            Process = startProcess({HostPath, "chrome-extension://abc/", "--socket", socketPath}, options);
    }

    // Starts the relay and completes its hello, as the host application would.
    void connectRelay(const StartOptions& options = {})
    {
        startRelay(Host.path, options);
        Conn = acceptWithin(Host.fd, 5000);
        ASSERT_GE(Conn, 0);
        if (GetParam() == Relay::Bridge) {
            ASSERT_NE(readLine(Conn, 5000), "");
            ASSERT_TRUE(writeAllBytes(Conn, "OK\n"));
            return;
        }
        std::string prefix = readExactly(Conn, 4, 5000);
        ASSERT_EQ(prefix.size(), 4u);
        ASSERT_EQ(readExactly(Conn, (unsigned char)prefix[0], 5000).size(), (unsigned char)prefix[0]);
    }

    std::string Dir;
    Listener Host;
    RelayProcess Process;
    int Conn = -1;
};

TEST_P(RelayStream, RandomStreamsBothWaysAtOnceArriveUnchanged)
{
    connectRelay();
    const size_t bytes = 32u << 20;
    Exchange result = exchangeRandom(Process.input, Process.output, Conn, bytes, 60000);
    EXPECT_FALSE(result.timedOut);
    EXPECT_EQ(result.upReceived, bytes);
    EXPECT_EQ(result.downReceived, bytes);
    EXPECT_EQ(result.upReceivedHash, result.upSentHash);
    EXPECT_EQ(result.downReceivedHash, result.downSentHash);
    closeInput(Process);
    EXPECT_EQ(waitExit(Process, 5000), 0);
    EXPECT_TRUE(endsWithNoData(Conn, 5000));
    EXPECT_EQ(readAll(Process.error, 1000), "");
}

// No half-close: when the client closes standard input, the relay closes the socket and exits
// even though the host application is still sending.
TEST_P(RelayStream, EndOfInputEndsTheRelayWhileTheHostStillSends)
{
    connectRelay();
    std::atomic<bool> hostStopped{false};
    int conn = Conn;
    std::thread hostSender([conn, &hostStopped] {
        std::string chunk(65536, 'h');
        while (writeAllBytes(conn, chunk)) {
        }
        hostStopped = true;
    });
    EXPECT_EQ(readExactly(Process.output, 200000, 5000).size(), 200000u);
    closeInput(Process);
    readAll(Process.output, 5000);  // drain, so a write in progress can finish
    EXPECT_EQ(waitExit(Process, 5000), 0);
    shutdown(Conn, SHUT_RDWR);  // unblocks the sender if the relay had not been noticed gone
    hostSender.join();
    EXPECT_TRUE(hostStopped);
}

TEST_P(RelayStream, HostClosingTheSocketEndsTheRelay)
{
    connectRelay();
    std::string last = GetParam() == Relay::Bridge ? "bye\n" : frame("{\"bye\":true}");
    ASSERT_TRUE(writeAllBytes(Conn, last));
    close(Conn);
    Conn = -1;
    EXPECT_EQ(readAll(Process.output, 5000), last);  // and nothing after it
    EXPECT_EQ(waitExit(Process, 5000), 0);
    EXPECT_EQ(readAll(Process.error, 1000), "");
}

// Whatever bytes the client writes reach the host unchanged: frames, line feeds, NULs, 0xff.
TEST_P(RelayStream, ArbitraryBytesPassThroughUnchanged)
{
    connectRelay();
    std::string bytes = frame("{\"text\":\"xin chào\"}") + std::string("\0\xff\n\r", 4);
    ASSERT_TRUE(writeAllBytes(Process.input, bytes));
    EXPECT_EQ(readExactly(Conn, bytes.size(), 5000), bytes);
    ASSERT_TRUE(writeAllBytes(Conn, bytes));
    EXPECT_EQ(readExactly(Process.output, bytes.size(), 5000), bytes);
}

// A closed standard descriptor must not be taken by the socket: on 0 or 1 the relay would echo
// the host's bytes back to the host.
TEST_P(RelayStream, ClosedStandardDescriptorNeverBecomesTheSocket)
{
    for (int closed : {0, 1}) {
        SCOPED_TRACE("descriptor " + decimal(closed));
        connectRelay({.closedDescriptor = closed});
        writeAllBytes(Conn, "ping");  // fails when the relay has already ended (input at its end)
        EXPECT_EQ(readAll(Conn, 1000), "") << "the host's bytes came back to it";
        finish(Process);
        close(Conn);
        Conn = -1;
    }
}

// The parent may hand over non-blocking streams: a full standard output is waited for, and
// everything arrives.
TEST_P(RelayStream, NonBlockingStandardStreamsLoseNothing)
{
    connectRelay({.nonBlockingStreams = true});
    const size_t bytes = 4u << 20;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    Exchange result = exchangeRandom(Process.input, Process.output, Conn, bytes, 60000);
    EXPECT_FALSE(result.timedOut);
    EXPECT_EQ(result.downReceived, bytes);
    EXPECT_EQ(result.downReceivedHash, result.downSentHash);
    EXPECT_EQ(result.upReceivedHash, result.upSentHash);
}

// A host application that stopped accepting leaves its listen queue full; the connection
// attempt gives up after 10 s like the relays' other waits, as a failed connection.
TEST_P(RelayStream, HostThatStoppedAcceptingIsAFailedConnection)
{
    int queued = -1;
    Listener stuck = fullListener(&queued);
    auto start = std::chrono::steady_clock::now();
    startRelay(stuck.path);
    std::string output = readAll(Process.output, 20000);
    std::string error = readAll(Process.error, 1000);
    int status = waitExit(Process, 5000);
    double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (GetParam() == Relay::Bridge) {
        EXPECT_EQ(error, M5);
        EXPECT_EQ(status, 1);
    } else {
        EXPECT_EQ(output, frame("{\"type\":\"app_offline\"}"));
        EXPECT_EQ(status, 0);
    }
    EXPECT_GE(waited, 9.5);
    EXPECT_LT(waited, 16.0);
    close(queued);
    closeListener(stuck);
}

INSTANTIATE_TEST_SUITE_P(BothRelays, RelayStream, testing::Values(Relay::Bridge, Relay::Host), relayName);

}  // namespace
