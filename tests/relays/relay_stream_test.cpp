// Both relays once their hello is done: tens of MiB of random bytes both ways at once arrive
// unchanged (SHA-256 compared), and the end of either stream ends the relay with status 0.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "bridge_messages.h"
#include "relay_harness.h"

namespace {

enum class Relay { Bridge, Host };

void PrintTo(Relay relay, std::ostream *out)
{
    *out << (relay == Relay::Bridge ? "krelvo-ulmora-mcp" : "krelvo-ulmora-chrome-host");
}

std::string relayName(const testing::TestParamInfo<Relay> &info)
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

    // Starts the relay and completes its hello, as the host application would.
    void connectRelay()
    {
        if (GetParam() == Relay::Bridge)
            Process = startProcess({BridgePath, "--socket", Host.path, "--keys", Dir + "/keys", "--client", "app"});
        else
            Process = startProcess({HostPath, "chrome-extension://abc/", "--socket", Host.path});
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

INSTANTIATE_TEST_SUITE_P(BothRelays, RelayStream, testing::Values(Relay::Bridge, Relay::Host),
                         relayName);

}  // namespace
