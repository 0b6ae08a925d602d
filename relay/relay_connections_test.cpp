// The service port's connections as a real network leaves them: peers that vanish without a
// word, frames left half-sent, many publishers from one address, many addresses at once; and
// publishers_connected against the kernel's own count of the connections.

#include <set>

#include "relay/relay_curve_fixture.h"
#include "tests/support/raw_zmtp.h"

namespace nx::vms_server_plugins::analytics::sample {
namespace {

using zelvaron::testing::establishedToPort;
using zelvaron::testing::RawZmtpPeer;

class RelayConnectionsTest: public RelayCurveTest
{
protected:
    RelayConnectionsTest()
    {
        // A peer that brings nothing whole is closed 200 + 400 ms after its last message.
        config.heartbeatInterval = 200ms;
        config.heartbeatTimeout = 400ms;
        config.heartbeatTtl = 2000ms;
        config.handshakeTimeout = 1000ms;
    }

    ~RelayConnectionsTest() override
    {
        stop();
        if (::testing::Test::HasFailure())
            std::fprintf(stderr, "the relay's log:\n%s", log.text().c_str());
    }

    /** The relay, once its service port listens. */
    void startListening()
    {
        start();
        ASSERT_TRUE(waitUntil(
            [&]()
            {
                return serviceBinds.load() > 0;
            }));
    }

    /** Connections that finish the handshake as a PUB socket would, then say nothing more. */
    std::vector<RawZmtpPeer> silentPublishers(const char* from, int count)
    {
        std::vector<RawZmtpPeer> peers;
        for (int i = 0; i < count; ++i)
        {
            RawZmtpPeer peer;
            if (!peer.connect(from, "127.0.0.1", servicePort) || !peer.handshake())
            {
                ADD_FAILURE() << "no handshake from " << from << " (" << i << ")";
                break;
            }
            peers.push_back(std::move(peer));
        }
        return peers;
    }

    /** The gauge and the kernel's count agree, and have the value, within the wait. */
    bool gaugeIsTrue(int expected, std::chrono::milliseconds wait = 5s)
    {
        const bool agreed = waitUntil(
            [&]()
            {
                return statistics.publishersConnected.load() == expected
                    && establishedToPort(servicePort) == expected;
            },
            wait);
        if (!agreed)
        {
            ADD_FAILURE() << "publishers_connected " << statistics.publishersConnected.load()
                          << ", the kernel's count " << establishedToPort(servicePort)
                          << ", expected " << expected;
        }
        return agreed;
    }
};

int closedCount(std::vector<RawZmtpPeer>& peers)
{
    int closed = 0;
    for (RawZmtpPeer& peer: peers)
        closed += peer.closedByServer() ? 1 : 0;
    return closed;
}

TEST_F(RelayConnectionsTest, DeadPeersAreLetGoAndTheAddressComesBackEachTime)
{
    // The bound of unfinished handshakes is low: a dead publisher must not count against it.
    config.maxHandshakesPerAddress = 2;
    startListening();
    zmq::socket_t subscriber = agent();
    // A publisher's machine that vanishes (its connection stays, nothing answers) and comes
    // back on a new connection, again and again.
    std::vector<RawZmtpPeer> dead;
    for (int i = 0; i < 6; ++i)
    {
        std::vector<RawZmtpPeer> again = silentPublishers("127.0.0.2", 1);
        ASSERT_EQ(again.size(), 1U) << "return " << i;
        dead.push_back(std::move(again.front()));
    }
    zmq::socket_t back = publisher(Speaks::null, {}, nullptr, "127.0.0.2");
    EXPECT_TRUE(relays(back, subscriber, "back again"));
    // Heartbeats close the dead ones, whatever the kernel still thinks of them: the one alive
    // stays (libzmq answers the pings).
    EXPECT_TRUE(waitUntil(
        [&]()
        {
            return closedCount(dead) == (int) dead.size();
        },
        3s));
    EXPECT_TRUE(gaugeIsTrue(1));
    EXPECT_TRUE(relays(back, subscriber, "still heard"));
    EXPECT_TRUE(log.waitForLineContaining(kPrefix + " connection of publisher 127.0.0.2 closed"));
}

TEST_F(RelayConnectionsTest, AFrameStuckHalfwayIsADeadPeerAndWholeFramesKeepAPeerAlive)
{
    startListening();
    zmq::socket_t subscriber = agent();
    std::vector<RawZmtpPeer> stuck = silentPublishers("127.0.0.2", 1);
    std::vector<RawZmtpPeer> talking = silentPublishers("127.0.0.3", 1);
    ASSERT_EQ(stuck.size() + talking.size(), 2U);
    ASSERT_TRUE(stuck[0].sendFramePart(100'000, 60'000));
    // Never answers a ping, but brings a whole frame more often than the timeout.
    const Clock::time_point start = Clock::now();
    int sent = 0;
    while (Clock::now() - start < 1500ms)
    {
        ASSERT_TRUE(talking[0].sendFrame("frame " + std::to_string(sent++)));
        std::this_thread::sleep_for(100ms);
    }
    EXPECT_TRUE(stuck[0].closedByServer());
    EXPECT_FALSE(talking[0].closedByServer());
    EXPECT_TRUE(gaugeIsTrue(1));
    // Then it falls silent too, and goes.
    EXPECT_TRUE(waitUntil(
        [&]()
        {
            return talking[0].closedByServer();
        },
        3s));
    EXPECT_TRUE(gaugeIsTrue(0));
}

TEST_F(RelayConnectionsTest, ManyPublishersFromOneAddressAllDeliver)
{
    constexpr int kPublishers = 300;
    startListening();
    zmq::socket_t subscriber = agent();
    // In waves below the bound of unfinished handshakes: a burst above it is refused in part
    // and comes back by itself (the soak shows it), where libzmq's reconnection makes reports
    // of ThreadSanitizer inside libzmq that it cannot trace.
    std::vector<zmq::socket_t> publishers;
    while ((int) publishers.size() < kPublishers)
    {
        for (int i = 0; i < 50; ++i)
            publishers.push_back(publisher(Speaks::null, {}, nullptr, "127.0.0.5"));
        ASSERT_TRUE(waitUntil(
            [&]()
            {
                return statistics.publishersConnected.load() == (int) publishers.size();
            },
            10s));
    }
    EXPECT_EQ(statistics.connectionsRefused.load(), 0U);
    std::set<std::string> heard;
    EXPECT_TRUE(waitUntil(
        [&]()
        {
            for (int i = 0; i < kPublishers; ++i)
            {
                const std::string text = "from pipeline " + std::to_string(i);
                if (!heard.count(text))
                    (void) publishers[(std::size_t) i].send(
                        zmq::buffer(text), zmq::send_flags::dontwait);
            }
            while (const std::optional<zmq::message_t> message = receive(subscriber))
                heard.insert(message->to_string());
            return (int) heard.size() >= kPublishers;
        },
        15s));
    EXPECT_EQ((int) heard.size(), kPublishers);
    EXPECT_TRUE(gaugeIsTrue(kPublishers));
    publishers.clear();
    EXPECT_TRUE(gaugeIsTrue(0));
}

TEST_F(RelayConnectionsTest, ManyAddressesAtTheBoundLeaveRoomForANewcomer)
{
    // Silent publishers that stay (no heartbeats here): only the bound in all holds them.
    config.heartbeatInterval = 0ms;
    config.maxConnections = 24;
    startListening();
    zmq::socket_t subscriber = agent();
    std::vector<RawZmtpPeer> silent;
    for (const char* from: {"127.0.0.2", "127.0.0.3", "127.0.0.4", "127.0.0.5"})
    {
        for (int i = 0; i < 8; ++i)
        {
            RawZmtpPeer peer;
            ASSERT_TRUE(peer.connect(from, "127.0.0.1", servicePort));
            (void) peer.handshake(500);
            silent.push_back(std::move(peer));
        }
    }
    EXPECT_TRUE(waitUntil(
        [&]()
        {
            return establishedToPort(servicePort) <= 24;
        },
        2s));
    EXPECT_TRUE(log.waitForLineContaining(kPrefix
        + " connections bound met: the service port holds 24 connections, the most it may (24:"));
    // Whatever they do, a publisher from another address gets in and is heard.
    zmq::socket_t newcomer = publisher(Speaks::null, {}, nullptr, "127.0.0.9");
    const Clock::time_point connecting = Clock::now();
    EXPECT_TRUE(relays(newcomer, subscriber, "a newcomer", 5s));
    EXPECT_LT(Clock::now() - connecting, 5s);
    EXPECT_TRUE(waitUntil(
        [&]()
        {
            return establishedToPort(servicePort) <= 24;
        },
        2s));
    // The attackers reopen what was closed: the newcomer stays.
    for (RawZmtpPeer& peer: silent)
    {
        if (peer.closedByServer())
        {
            (void) peer.connect("127.0.0.2", "127.0.0.1", servicePort);
            (void) peer.handshake(500);
        }
    }
    EXPECT_TRUE(relays(newcomer, subscriber, "still heard", 5s));
    // Those over the bound are closed as they come.
    EXPECT_TRUE(waitUntil(
        [&]()
        {
            return establishedToPort(servicePort) <= 24;
        },
        2s));
    EXPECT_TRUE(waitUntil(
        [&]()
        {
            return statistics.publishersConnected.load() == establishedToPort(servicePort);
        },
        5s));
}

TEST_F(RelayConnectionsTest, FramesLeftHalfSentAreBoundedInBytes)
{
    // Heartbeats far off: the budget alone must act.
    config.heartbeatInterval = 0ms;
    config.receivingBudget = 4 * 1024 * 1024;
    config.receivingCheckPeriod = 20ms;
    startListening();
    zmq::socket_t subscriber = agent();
    std::vector<RawZmtpPeer> peers = silentPublishers("127.0.0.2", 16);
    ASSERT_EQ(peers.size(), 16U);
    constexpr std::size_t kFrame = 1024 * 1024;
    for (RawZmtpPeer& peer: peers)
        ASSERT_TRUE(peer.sendFramePart(kFrame, kFrame - 1000));
    // What stays holds the budget at most: 4 of the 16 frames, less their last bytes.
    EXPECT_TRUE(waitUntil(
        [&]()
        {
            return closedCount(peers) >= 12;
        },
        3s));
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(closedCount(peers), 12);
    EXPECT_TRUE(log.waitForLineContaining(kPrefix + " frames being received hold "));
    EXPECT_TRUE(gaugeIsTrue(4));
    // A publisher that brings whole frames of the same size is heard, and stays; its frames
    // on their way may push a stalled one more over the budget.
    zmq::socket_t sender = publisher(Speaks::null, {}, nullptr, "127.0.0.3");
    EXPECT_TRUE(relays(sender, subscriber, std::string(kFrame, 'x')));
    EXPECT_TRUE(relays(sender, subscriber, "and again"));
    EXPECT_TRUE(gaugeIsTrue(1 + (int) peers.size() - closedCount(peers)));
    EXPECT_GE(statistics.publishersConnected.load(), 1);
}

/** Publishers_connected after each kind of refusal and end, against the kernel's count. */
TEST_F(RelayConnectionsTest, TheGaugeEqualsTheConnectionsTheSocketHolds)
{
    if (!curveSupported())
        GTEST_SKIP() << "this libzmq has no CURVE";
    config.maxHandshakesPerAddress = 3;
    config.handshakeTimeout = 300ms;
    startListening();
    zmq::socket_t subscriber = agent();
    std::vector<zmq::socket_t> held;
    for (int i = 0; i < 3; ++i)
        held.push_back(publisher(Speaks::null, {}, nullptr, "127.0.0.2"));
    for (zmq::socket_t& one: held)
        ASSERT_TRUE(relays(one, subscriber, "null publisher"));
    ASSERT_TRUE(gaugeIsTrue(3));

    // Refused for its address: nothing is counted, its retries neither.
    secure("", "", "127.0.0.2");
    zmq::socket_t stranger = publisher(Speaks::null, {}, nullptr, "127.0.0.7");
    EXPECT_TRUE(log.waitForLineContaining(refusedLine("127.0.0.7", "not in AllowedPublishers")));
    EXPECT_TRUE(gaugeIsTrue(3));
    stranger.close();

    // Over the bound of unfinished handshakes, and handshakes that time out or break the
    // protocol.
    std::vector<RawZmtpPeer> unfinished;
    for (int i = 0; i < 5; ++i)
    {
        RawZmtpPeer peer;
        ASSERT_TRUE(peer.connect("127.0.0.2", "127.0.0.1", servicePort));
        unfinished.push_back(std::move(peer));
    }
    RawZmtpPeer garbage;
    ASSERT_TRUE(garbage.connect("127.0.0.8", "127.0.0.1", servicePort));
    ASSERT_TRUE(garbage.sendFrame(std::string(80, 'G')));
    EXPECT_TRUE(waitUntil(
        [&]()
        {
            return garbage.closedByServer();
        }));
    EXPECT_TRUE(log.waitForLineContaining(refusedLine(
        "127.0.0.2", "holds 3 unfinished handshakes already, the most one address may")));
    EXPECT_TRUE(gaugeIsTrue(3));
    unfinished.clear();

    // CURVE on: the listeners are bound anew, which ends their connections (without a word
    // from ZeroMQ's monitor); the publishers come back, and are refused: NULL (its line may
    // wait, this address had one just now), a wrong server key, a key not listed.
    const std::string keyFile = std::filesystem::current_path() / "server.key";
    const CurveKeyPair server = newKeyPair();
    const CurveKeyPair listed = newKeyPair();
    writeKeyFile(keyFile, server);
    secure(keyFile, listed.publicKey);
    EXPECT_TRUE(log.waitForLineContaining(kPrefix + " CURVE on"));
    EXPECT_TRUE(gaugeIsTrue(0));
    zmq::socket_t wrongServer =
        publisher(Speaks::curve, newKeyPair().publicKey, nullptr, "127.0.0.5");
    zmq::socket_t unlisted = publisher(Speaks::curve, server.publicKey, nullptr, "127.0.0.6");
    EXPECT_TRUE(log.waitForLineContaining("not in AllowedPublisherKeys"));
    EXPECT_TRUE(log.waitForLineContaining("it holds a wrong server public key"));
    EXPECT_TRUE(gaugeIsTrue(0));
    wrongServer.close();
    unlisted.close();
    held.clear();

    zmq::socket_t allowed = publisher(Speaks::curve, server.publicKey, &listed);
    EXPECT_TRUE(relays(allowed, subscriber, "with the listed key"));
    EXPECT_TRUE(gaugeIsTrue(1));

    // A rotation of the key ends the connection; the publisher comes back with the new key.
    const CurveKeyPair rotated = newKeyPair();
    writeKeyFile(keyFile, rotated);
    allowed.close();
    zmq::socket_t renewed = publisher(Speaks::curve, rotated.publicKey, &listed);
    EXPECT_TRUE(relays(renewed, subscriber, "after the rotation"));
    EXPECT_TRUE(gaugeIsTrue(1));

    // A dead publisher counts as one until the heartbeats let it go.
    secure("");
    EXPECT_TRUE(log.waitForLineContaining(kPrefix + " CURVE off"));
    renewed.close();
    EXPECT_TRUE(gaugeIsTrue(0));

    // A move of the service address binds the port anew: its connections end, and come back.
    {
        zmq::socket_t mover = publisher(Speaks::null, {}, nullptr, "127.0.0.4");
        EXPECT_TRUE(relays(mover, subscriber, "before the move"));
        EXPECT_TRUE(gaugeIsTrue(1));
        const std::string bind = kPrefix + " bind tcp://127.0.0.1:";
        const std::size_t bindsBefore = log.linesContaining(bind).size();
        auto moved = std::make_shared<ServiceAccess>();
        moved->address = "127.0.0.1";
        serviceAccess.store(std::move(moved));
        EXPECT_TRUE(log.waitFor(
            [&](const std::vector<std::string>&)
            {
                return log.linesContaining(bind).size() > bindsBefore;
            },
            5s));
        EXPECT_TRUE(relays(mover, subscriber, "after the move"));
        EXPECT_TRUE(gaugeIsTrue(1));
    }
    EXPECT_TRUE(gaugeIsTrue(0));
    std::vector<RawZmtpPeer> dead = silentPublishers("127.0.0.3", 2);
    EXPECT_EQ(statistics.publishersConnected.load(), 2);
    EXPECT_TRUE(gaugeIsTrue(0));

    // Disconnections.
    {
        zmq::socket_t a = publisher(Speaks::null, {}, nullptr, "127.0.0.4");
        zmq::socket_t b = publisher(Speaks::null, {}, nullptr, "127.0.0.4");
        EXPECT_TRUE(relays(a, subscriber, "a"));
        EXPECT_TRUE(relays(b, subscriber, "b"));
        EXPECT_TRUE(gaugeIsTrue(2));
    }
    EXPECT_TRUE(gaugeIsTrue(0));
}

} // namespace
} // namespace nx::vms_server_plugins::analytics::sample
