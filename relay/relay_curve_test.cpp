// The service port's security: CURVE publishers and their keys, the key file's fitness and
// rotation, what crosses the wire, and the bound of connections per address.

#include "relay/relay_curve_fixture.h"

namespace nx::vms_server_plugins::analytics::sample {
namespace {

struct PublisherCase
{
    const char* name;
    Speaks speaks;
    /** The publisher holds the server's public key, not another one. */
    bool rightServerKey;
    /** AllowedPublisherKeys: "" any, "$OWN" the publisher's own key, "$OTHER" another. */
    const char* allowedKeys;
    /** Empty: its messages are relayed; otherwise the reason of its refused-publisher line. */
    const char* refusal;
};

std::ostream& operator<<(std::ostream& stream, const PublisherCase& testCase)
{
    return stream << testCase.name;
}

class RelayCurvePublisherTest:
    public RelayCurveTest,
    public ::testing::WithParamInterface<PublisherCase>
{};

TEST_P(RelayCurvePublisherTest, OnlyAPublisherWithTheServerKeyAndAListedKeyIsHeard)
{
    if (!curveSupported())
        GTEST_SKIP() << "this libzmq has no CURVE";
    const PublisherCase& c = GetParam();
    const CurveKeyPair server = newKeyPair();
    const CurveKeyPair own = newKeyPair();
    const CurveKeyPair other = newKeyPair();
    writeKeyFile("server.key", server);
    const std::string allowed = std::string(c.allowedKeys) == "$OWN" ? own.publicKey
        : std::string(c.allowedKeys) == "$OTHER"                     ? other.publicKey
                                                                     : c.allowedKeys;
    secure("server.key", allowed);
    start();
    ASSERT_TRUE(
        log.waitForLineContaining(" CURVE on: publishers need server key " + server.publicKey));
    zmq::socket_t subscriber = agent();
    zmq::socket_t sender =
        publisher(c.speaks, c.rightServerKey ? server.publicKey : other.publicKey, &own);

    if (std::string(c.refusal).empty())
    {
        EXPECT_TRUE(relays(sender, subscriber, "with the right keys"));
        EXPECT_EQ(log.linesContaining("refused"), std::vector<std::string>{});
        EXPECT_EQ(statistics.publishersConnected.load(), 1);
        EXPECT_EQ(statistics.connectionsRefused.load(), 0U);
    }
    else
    {
        std::string reason = c.refusal;
        if (reason.rfind("key ", 0) == 0)
            reason = "key " + keyHint(own.publicKey) + reason.substr(4);
        ASSERT_TRUE(log.waitForLineContaining(refusedLine("127.0.0.1", reason)))
            << ::testing::PrintToString(log.lines());
        EXPECT_FALSE(arrives(sender, subscriber, "refused"));
        // Its reconnections are refused too, within the one line of the period. (One that
        // ended before its address could be asked has a line of its own.)
        EXPECT_EQ(log.linesContaining("refused publisher 127.0.0.1").size(), 1U)
            << ::testing::PrintToString(log.lines());
        EXPECT_EQ(log.linesContaining("connection of publisher"), std::vector<std::string>{});
        EXPECT_GE(statistics.connectionsRefused.load(), 1U);
        EXPECT_EQ(statistics.publishersConnected.load(), 0);
    }
    stop();
    expectNoSecretIn(log.text(), server);
}

INSTANTIATE_TEST_SUITE_P(Publishers, RelayCurvePublisherTest,
    ::testing::Values(PublisherCase{"rightKeys", Speaks::curve, true, "", ""},
        PublisherCase{"listedKey", Speaks::curve, true, "$OWN", ""},
        PublisherCase{
            "null", Speaks::null, false, "", "not speaking CURVE, which the service port requires"},
        PublisherCase{"wrongServerKey", Speaks::curve, false, "",
            "CURVE handshake failed: it holds a wrong server public key"},
        PublisherCase{
            "unlistedKey", Speaks::curve, true, "$OTHER", "key  not in AllowedPublisherKeys"},
        PublisherCase{"malformedKeyList", Speaks::curve, true, "$OWN, nonsense",
            "key : AllowedPublisherKeys is malformed, every key is refused"}),
    [](const auto& testCase)
    {
        return std::string(testCase.param.name);
    });

TEST_F(RelayCurveTest, AddressesStillApplyOnTopOfKeys)
{
    if (!curveSupported())
        GTEST_SKIP() << "this libzmq has no CURVE";
    const CurveKeyPair server = newKeyPair();
    writeKeyFile("server.key", server);
    secure("server.key", "", "192.0.2.1");
    start();
    zmq::socket_t subscriber = agent();
    zmq::socket_t sender = publisher(Speaks::curve, server.publicKey);
    ASSERT_TRUE(log.waitForLineContaining(refusedLine("127.0.0.1", "not in AllowedPublishers")));
    EXPECT_FALSE(arrives(sender, subscriber, "from an unlisted address"));
}

TEST_F(RelayCurveTest, AKeyTheListDropsIsNotHeardFromThenOnItsStandingConnection)
{
    if (!curveSupported())
        GTEST_SKIP() << "this libzmq has no CURVE";
    const CurveKeyPair server = newKeyPair();
    const CurveKeyPair own = newKeyPair();
    writeKeyFile("server.key", server);
    secure("server.key", own.publicKey);
    start();
    zmq::socket_t subscriber = agent();
    zmq::socket_t sender = publisher(Speaks::curve, server.publicKey, &own);
    ASSERT_TRUE(relays(sender, subscriber, "while listed"));

    secure("server.key", newKeyPair().publicKey);
    EXPECT_FALSE(arrives(sender, subscriber, "no longer listed"));
    EXPECT_TRUE(log.waitForLineContaining(refusedLine(
        "127.0.0.1", "key " + keyHint(own.publicKey) + " not in AllowedPublisherKeys")));

    // Its connection stood all along: listed again, it is heard at once.
    secure("server.key", own.publicKey);
    EXPECT_TRUE(relays(sender, subscriber, "listed again"));
}

TEST_F(RelayCurveTest, ACzmqCertificateIsTheKeyFileAndAFolderOfCertificatesIsFollowed)
{
    if (!curveSupported())
        GTEST_SKIP() << "this libzmq has no CURVE";
    const CurveKeyPair server = writeNewKeyFile("server_secret");
    char here[4096];
    ASSERT_TRUE(::getcwd(here, sizeof(here)));
    const std::string folder = std::string(here) + "/publishers";
    ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
    const CurveKeyPair own = writeNewKeyFile(folder + "/camera-host_secret");
    secure("server_secret", folder);
    start();
    ASSERT_TRUE(
        log.waitForLineContaining(" CURVE on: publishers need server key " + server.publicKey));
    ASSERT_TRUE(log.waitForLineContaining(
        " AllowedPublisherKeys folder " + folder + ": 1 public keys from 2 certificates"));
    zmq::socket_t subscriber = agent();
    zmq::socket_t sender = publisher(Speaks::curve, server.publicKey, &own);
    EXPECT_TRUE(relays(sender, subscriber, "with a key the folder holds"));

    // Its certificates taken out: its standing connection is heard no more.
    ASSERT_EQ(::rename((folder + "/camera-host").c_str(), "camera-host"), 0);
    ASSERT_EQ(::rename((folder + "/camera-host_secret").c_str(), "camera-host_secret"), 0);
    ASSERT_TRUE(log.waitForLineContaining(": 0 public keys from 0 certificates"));
    EXPECT_FALSE(arrives(sender, subscriber, "once out of the folder"));
    EXPECT_TRUE(log.waitForLineContaining(refusedLine(
        "127.0.0.1", "key " + keyHint(own.publicKey) + " not in AllowedPublisherKeys")));

    // Put back, it is heard again; a folder others may write in refuses everyone.
    ASSERT_EQ(::rename("camera-host", (folder + "/camera-host").c_str()), 0);
    ASSERT_TRUE(log.waitForLineContaining(": 1 public keys from 1 certificates"));
    EXPECT_TRUE(relays(sender, subscriber, "back in the folder"));
    ASSERT_EQ(::chmod(folder.c_str(), 0777), 0);
    ASSERT_TRUE(log.waitForLineContaining("writable by its group or others (mode 0777)"));
    EXPECT_FALSE(arrives(sender, subscriber, "from a folder anyone may write in"));
    stop();
    expectNoSecretIn(log.text(), server);
    expectNoSecretIn(log.text(), own);
}

struct UnfitFileCase
{
    const char* name;
    /** 0: no file at all. */
    mode_t mode;
    /** Written instead of a key pair when not empty. */
    const char* content;
    const char* reason;
};

std::ostream& operator<<(std::ostream& stream, const UnfitFileCase& testCase)
{
    return stream << testCase.name;
}

class RelayUnfitKeyFileTest:
    public RelayCurveTest,
    public ::testing::WithParamInterface<UnfitFileCase>
{};

TEST_P(RelayUnfitKeyFileTest, ClosesThePortUntilTheFileIsFit)
{
    if (!curveSupported())
        GTEST_SKIP() << "this libzmq has no CURVE";
    const UnfitFileCase& c = GetParam();
    const CurveKeyPair server = newKeyPair();
    if (c.mode != 0 && std::string(c.content).empty())
        writeKeyFile("server.key", server, c.mode);
    else if (c.mode != 0)
    {
        std::ofstream("server.key") << c.content;
        ASSERT_EQ(::chmod("server.key", c.mode), 0);
    }
    secure("server.key");
    start();
    ASSERT_TRUE(log.waitForLineContaining(kPrefix
        + " CurveSecretKeyFile refused, the service port stays closed: key file "
          "server.key: "
        + c.reason))
        << ::testing::PrintToString(log.lines());

    // Nothing listens: neither a NULL publisher nor one with the right keys gets in.
    zmq::socket_t subscriber = agent();
    zmq::socket_t plain = publisher(Speaks::null);
    zmq::socket_t keyed = publisher(Speaks::curve, server.publicKey);
    EXPECT_FALSE(arrives(plain, subscriber, "in the clear"));
    EXPECT_FALSE(arrives(keyed, subscriber, "with keys"));
    EXPECT_EQ(serviceBinds.load(), 0);
    EXPECT_EQ(log.linesContaining(" bind "), std::vector<std::string>{});
    EXPECT_EQ(log.linesContaining("CurveSecretKeyFile refused").size(), 1U);

    // Once the file is fit, the port opens with its key, and for CURVE only.
    writeKeyFile("server.key", server);
    EXPECT_TRUE(relays(keyed, subscriber, "with keys, once the file is fit"));
    EXPECT_FALSE(arrives(plain, subscriber, "in the clear"));
    stop();
    expectNoSecretIn(log.text(), server);
}

INSTANTIATE_TEST_SUITE_P(Files, RelayUnfitKeyFileTest,
    ::testing::Values(
        UnfitFileCase{"worldReadable", 0644, "", "open to its group or others (mode 0644)"},
        UnfitFileCase{"groupReadable", 0640, "", "open to its group or others (mode 0640)"},
        UnfitFileCase{"missing", 0, "", "No such file or directory"},
        UnfitFileCase{"malformed", 0600, "secret-key = not a key\n",
            "line 1: secret-key is not 40 Z85 characters"}),
    [](const auto& testCase)
    {
        return std::string(testCase.param.name);
    });

TEST_F(RelayCurveTest, ANewKeyHoldsForNewConnectionsAndNullPublishersAreCutOff)
{
    if (!curveSupported())
        GTEST_SKIP() << "this libzmq has no CURVE";
    config.noticePeriod = 50ms;
    start();
    zmq::socket_t subscriber = agent();
    zmq::socket_t plain = publisher(Speaks::null);
    ASSERT_TRUE(relays(plain, subscriber, "in the clear, before any key"));

    // CURVE switched on: the endpoints are bound anew, which ends every connection, and the
    // publisher without a key is refused when it comes back.
    const CurveKeyPair first = newKeyPair();
    writeKeyFile("server.key", first);
    secure("server.key");
    ASSERT_TRUE(
        log.waitForLineContaining(" CURVE on: publishers need server key " + first.publicKey));
    zmq::socket_t withFirst = publisher(Speaks::curve, first.publicKey);
    EXPECT_TRUE(relays(withFirst, subscriber, "with the first key"));
    EXPECT_FALSE(arrives(plain, subscriber, "in the clear, after the key"));
    EXPECT_TRUE(log.waitForLineContaining(
        refusedLine("127.0.0.1", "not speaking CURVE, which the service port requires")));

    // The file's content replaced: connections need the new key, those made with the old
    // one are ended and refused when they come back.
    const CurveKeyPair second = newKeyPair();
    writeKeyFile("server.key", second);
    ASSERT_TRUE(
        log.waitForLineContaining(" CURVE on: publishers need server key " + second.publicKey));
    zmq::socket_t withSecond = publisher(Speaks::curve, second.publicKey);
    EXPECT_TRUE(relays(withSecond, subscriber, "with the second key"));
    EXPECT_FALSE(arrives(withFirst, subscriber, "with the first key, after the rotation"));
    EXPECT_TRUE(log.waitForLineContaining(
        refusedLine("127.0.0.1", "CURVE handshake failed: it holds a wrong server public key")));
    EXPECT_TRUE(relays(withSecond, subscriber, "with the second key, still"));

    // A file gone too open serves nothing, on connections made before too.
    ASSERT_EQ(::chmod("server.key", 0644), 0);
    ASSERT_TRUE(log.waitForLineContaining("CurveSecretKeyFile refused"));
    EXPECT_FALSE(arrives(withSecond, subscriber, "while the file is open to others"));

    // Back to no key file: NULL again, and it says so.
    secure("");
    ASSERT_TRUE(log.waitForLineContaining(" CURVE off: publishers connect without keys"));
    zmq::socket_t plainAgain = publisher(Speaks::null);
    EXPECT_TRUE(relays(plainAgain, subscriber, "in the clear again"));
    // Each switch bound the port anew, at once: no bind had to wait for the one before.
    EXPECT_EQ(log.linesContaining(" exception: "), std::vector<std::string>{});
    stop();
    expectNoSecretIn(log.text(), first);
    expectNoSecretIn(log.text(), second);
}

/**
 * A TCP proxy between a publisher and the service port that keeps every byte it passes on,
 * as someone on the path would see them.
 */
class WiretapProxy
{
public:
    explicit WiretapProxy(int target): m_target(target)
    {
        m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const int one = 1;
        ::setsockopt(m_listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
        EXPECT_EQ(::bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
        EXPECT_EQ(::listen(m_listener, 16), 0);
        socklen_t length = sizeof(address);
        ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length);
        m_port = ntohs(address.sin_port);
        m_thread = std::thread(
            [this]()
            {
                run();
            });
    }

    ~WiretapProxy()
    {
        m_stop = true;
        m_thread.join();
        ::close(m_listener);
        for (const auto& [a, b]: m_pairs)
        {
            ::close(a);
            ::close(b);
        }
    }

    int port() const { return m_port; }

    std::string captured() const
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        return m_bytes;
    }

private:
    void run()
    {
        while (!m_stop)
        {
            std::vector<pollfd> items{{m_listener, POLLIN, 0}};
            for (const auto& [a, b]: m_pairs)
            {
                items.push_back({a, POLLIN, 0});
                items.push_back({b, POLLIN, 0});
            }
            if (::poll(items.data(), items.size(), 20) <= 0)
                continue;
            if (items[0].revents & POLLIN)
                accept();
            for (std::size_t i = 1; i < items.size(); ++i)
            {
                if (!(items[i].revents & (POLLIN | POLLHUP | POLLERR)))
                    continue;
                const auto& pair = m_pairs[(i - 1) / 2];
                const int from = i % 2 ? pair.first : pair.second;
                const int to = i % 2 ? pair.second : pair.first;
                char buffer[65536];
                const ssize_t got = ::read(from, buffer, sizeof(buffer));
                if (got <= 0)
                {
                    ::shutdown(to, SHUT_WR);
                    continue;
                }
                {
                    const std::lock_guard<std::mutex> lock(m_mutex);
                    m_bytes.append(buffer, (std::size_t) got);
                }
                for (ssize_t sent = 0; sent < got;)
                {
                    const ssize_t put = ::write(to, buffer + sent, (std::size_t)(got - sent));
                    if (put <= 0)
                        break;
                    sent += put;
                }
            }
        }
    }

    void accept()
    {
        const int client = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0)
            return;
        const int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons((std::uint16_t) m_target);
        if (::connect(server, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0)
        {
            ::close(client);
            ::close(server);
            return;
        }
        m_pairs.emplace_back(client, server);
    }

    int m_target;
    int m_listener = -1;
    int m_port = 0;
    std::atomic<bool> m_stop{false};
    std::vector<std::pair<int, int>> m_pairs;
    mutable std::mutex m_mutex;
    std::string m_bytes;
    std::thread m_thread;
};

struct WireCase
{
    const char* name;
    Speaks speaks;
    bool readable;
};

std::ostream& operator<<(std::ostream& stream, const WireCase& testCase)
{
    return stream << testCase.name;
}

class RelayOnTheWireTest: public RelayCurveTest, public ::testing::WithParamInterface<WireCase>
{};

TEST_P(RelayOnTheWireTest, CaptionAndPlateAreReadableOnTheWireOnlyWithoutCurve)
{
    if (GetParam().speaks == Speaks::curve && !curveSupported())
        GTEST_SKIP() << "this libzmq has no CURVE";
    const CurveKeyPair server = newKeyPair();
    if (GetParam().speaks == Speaks::curve)
    {
        writeKeyFile("server.key", server);
        secure("server.key");
    }
    start();
    WiretapProxy proxy(servicePort);
    zmq::socket_t subscriber = agent();
    zmq::socket_t sender =
        publisher(GetParam().speaks, server.publicKey, nullptr, "", proxy.port());
    const std::string message =
        R"({"src_uuid":"6f1c2a","event":{"caption":"Stranger at gate 7","type":"lpr",)"
        R"("plate":"KX 4471 ZB","tid":12}})";
    ASSERT_TRUE(relays(sender, subscriber, message));

    const std::string wire = proxy.captured();
    EXPECT_GT(wire.size(), message.size());
    for (const char* text: {"Stranger at gate 7", "KX 4471 ZB", "src_uuid"})
        EXPECT_EQ(wire.find(text) != std::string::npos, GetParam().readable) << text;
}

INSTANTIATE_TEST_SUITE_P(Mechanisms, RelayOnTheWireTest,
    ::testing::Values(
        WireCase{"null", Speaks::null, true}, WireCase{"curve", Speaks::curve, false}),
    [](const auto& testCase)
    {
        return std::string(testCase.param.name);
    });

/** Plain TCP connections from one source address that never say a word. */
std::vector<int> silentConnections(const std::string& from, int port, int count)
{
    std::vector<int> sockets;
    for (int i = 0; i < count; ++i)
    {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in source{};
        source.sin_family = AF_INET;
        ::inet_pton(AF_INET, from.c_str(), &source.sin_addr);
        sockaddr_in target{};
        target.sin_family = AF_INET;
        target.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        target.sin_port = htons((std::uint16_t) port);
        if (::bind(fd, reinterpret_cast<sockaddr*>(&source), sizeof(source)) != 0
            || ::connect(fd, reinterpret_cast<sockaddr*>(&target), sizeof(target)) != 0)
        {
            ADD_FAILURE() << "cannot connect from " << from << ": " << std::strerror(errno);
            ::close(fd);
            continue;
        }
        sockets.push_back(fd);
    }
    return sockets;
}

/** How many of the connections the other end has closed, as far as can be seen now. */
int closedByPeer(const std::vector<int>& sockets)
{
    int closed = 0;
    for (const int fd: sockets)
    {
        pollfd item{fd, POLLIN, 0};
        char byte;
        // ZeroMQ's greeting may be waiting to be read first; what counts is the end.
        while (::poll(&item, 1, 0) > 0 && ::recv(fd, &byte, 1, MSG_DONTWAIT) > 0)
        {}
        if (::poll(&item, 1, 0) > 0 && ::recv(fd, &byte, 1, MSG_DONTWAIT | MSG_PEEK) <= 0)
            ++closed;
    }
    return closed;
}

TEST_F(RelayCurveTest, OneAddressHoldsAtMostTheBoundAndSilentConnectionsAreClosed)
{
    config.maxConnectionsPerAddress = 4;
    config.handshakeTimeout = 1500ms;
    start();
    zmq::socket_t subscriber = agent();
    zmq::socket_t sender = publisher(Speaks::null, {}, nullptr, "127.0.0.3");
    ASSERT_TRUE(relays(sender, subscriber, "before"));

    std::vector<int> silent = silentConnections("127.0.0.2", servicePort, 10);
    ASSERT_EQ(silent.size(), 10U);
    // The ones over the bound are closed on arrival, the others at the end of their
    // handshake time.
    EXPECT_TRUE(waitUntil(
        [&]()
        {
            return closedByPeer(silent) >= 6;
        },
        1000ms));
    EXPECT_EQ(closedByPeer(silent), 6);
    EXPECT_TRUE(log.waitForLineContaining(
        refusedLine("127.0.0.2", "holds 4 connections already, the most one address may")));
    EXPECT_EQ(statistics.connectionsRefused.load(), 6U);
    EXPECT_TRUE(relays(sender, subscriber, "from another address meanwhile"));
    EXPECT_TRUE(waitUntil(
        [&]()
        {
            return closedByPeer(silent) == 10;
        }));
    EXPECT_TRUE(log.waitForLineContaining(kPrefix
        + " connection from 127.0.0.2 closed before its handshake ended (none within 1500 ms)"));
    for (const int fd: silent)
        ::close(fd);

    // Every closed connection was counted off: the address may hold its four again.
    std::this_thread::sleep_for(200ms);
    std::vector<int> again = silentConnections("127.0.0.2", servicePort, 4);
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(closedByPeer(again), 0);
    for (const int fd: again)
        ::close(fd);
}

} // namespace
} // namespace nx::vms_server_plugins::analytics::sample
