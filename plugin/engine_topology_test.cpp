#include "plugin/engine.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <dirent.h>
#include <sys/resource.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <zmq.hpp>

#include <nx/sdk/analytics/i_device_agent.h>
#include <nx/sdk/ptr.h>

#include "tests/support/engine_fixture.h"

namespace nx::vms_server_plugins::analytics::sample {
namespace {

std::string cameraId(int index)
{
    char text[64];
    std::snprintf(text, sizeof(text), "{%08X-0000-4000-8000-%012X}", 0xC0000000u + index, index);
    return text;
}

/** The message that gives one event packet on the camera's agent. */
std::string eventFor(const std::string& camera)
{
    return R"({"src_uuid":")" + camera.substr(1, camera.size() - 2)
        + R"(","caption":"c","description":"d","source":"fence","event":{}})";
}

long openDescriptors()
{
    DIR* directory = ::opendir("/proc/self/fd");
    long count = 0;
    while (const dirent* entry = ::readdir(directory))
        count += entry->d_name[0] != '.';
    ::closedir(directory);
    return count - 1;
}

/** The inodes of the sockets this process holds. */
std::set<std::string> ownSocketInodes()
{
    std::set<std::string> inodes;
    DIR* directory = ::opendir("/proc/self/fd");
    while (const dirent* entry = ::readdir(directory))
    {
        char target[256] = {};
        const std::string path = std::string("/proc/self/fd/") + entry->d_name;
        const ssize_t length = ::readlink(path.c_str(), target, sizeof(target) - 1);
        const std::string text(target, length > 0 ? (std::size_t) length : 0);
        if (text.rfind("socket:[", 0) == 0)
            inodes.insert(text.substr(8, text.size() - 9));
    }
    ::closedir(directory);
    return inodes;
}

using Camera = zelvaron::testing::EngineCamera;

/** The engine on free loopback ports, bound to its service port as soon as it is made. */
class EngineTopologyTest: public zelvaron::testing::EngineFixture
{
protected:
    EngineTopologyTest() { m_intakeConfig.pollPeriod = 200ms; }

    Ptr<Engine> makeEngine()
    {
        auto engine = EngineFixture::makeEngine();
        listen(*engine);
        return engine;
    }

    /** Publishes each camera's message again until every camera has had one. */
    bool everyCameraReceives(const std::vector<Camera>& cameras, std::chrono::seconds timeout)
    {
        zmq::socket_t& publisher = this->publisher();
        return waitUntil(
            [&]()
            {
                bool all = true;
                for (const Camera& camera: cameras)
                {
                    if (!camera.handler->packets().empty())
                        continue;
                    all = false;
                    (void) publisher.send(zmq::buffer(eventFor(camera.id)), zmq::send_flags::none);
                }
                if (!all)
                    std::this_thread::sleep_for(100ms);
                return all;
            },
            timeout);
    }
};

// ZeroMQ's default socket limit of a context is 1023: with the agents in one context, every
// camera past it got nothing.
TEST_F(EngineTopologyTest, EveryAgentBeyondZeroMqsDefaultSocketLimitReceives)
{
    constexpr int kCameras = 1030;
    rlimit limit{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
    const rlim_t needed = 4 * kCameras + 512;
    if (limit.rlim_cur < needed)
    {
        if (limit.rlim_max < needed)
            GTEST_SKIP() << "the descriptor limit " << limit.rlim_max << " is below " << needed;
        limit.rlim_cur = needed;
        ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &limit), 0);
    }

    auto engine = makeEngine();
    const long before = openDescriptors();
    std::vector<Camera> cameras;
    for (int i = 0; i < kCameras; ++i)
        cameras.push_back(addCamera(*engine, cameraId(i)));
    // The context's own (its threads' signals) and the relay's sockets come with the first.
    const double perAgent = double(openDescriptors() - before) / kCameras;
    std::printf("descriptors per agent: %.3f\n", perAgent);

    EXPECT_TRUE(everyCameraReceives(cameras, 60s));
    for (const Camera& camera: cameras)
        ASSERT_FALSE(camera.handler->packets().empty()) << camera.id;
    // What the README promises a server of N cameras needs.
    EXPECT_LT(perAgent, 2.05);
    EXPECT_TRUE(m_log.linesContaining("Too many open files").empty());
}

// A limit met anyway never leaves a camera silent: each agent that cannot subscribe says why.
TEST_F(EngineTopologyTest, EachAgentPastTheSocketLimitLogsOneLineNamingTheLimit)
{
    constexpr int kSockets = 16;
    constexpr int kCameras = 14;
    m_relayConfig.context = std::make_shared<zmq::context_t>(1, kSockets);
    auto engine = makeEngine();
    // The relay's own sockets first, as in a server where the cameras come later.
    ASSERT_TRUE(m_log.waitForLineContaining("threadFuncZeromqLoop bind "));
    std::this_thread::sleep_for(100ms);

    std::vector<Camera> cameras;
    for (int i = 0; i < kCameras; ++i)
        cameras.push_back(addCamera(*engine, cameraId(i)));
    const std::string limitText = "Too many open files: this camera cannot subscribe";
    // The print prefix names the camera by the first 8 digits of its id.
    const auto limitLinesOf = [&](const Camera& camera)
    {
        std::vector<std::string> lines;
        for (const std::string& line:
            m_log.linesContaining("[device_" + camera.id.substr(0, 9) + "..}]"))
        {
            if (line.find(limitText) != std::string::npos)
                lines.push_back(line);
        }
        return lines;
    };

    // Each agent subscribes on its own thread: wait until each has either received or said
    // why it cannot.
    zmq::socket_t& publisher = this->publisher();
    EXPECT_TRUE(waitUntil(
        [&]()
        {
            bool all = true;
            for (const Camera& camera: cameras)
            {
                if (!camera.handler->packets().empty() || !limitLinesOf(camera).empty())
                    continue;
                all = false;
                (void) publisher.send(zmq::buffer(eventFor(camera.id)), zmq::send_flags::none);
            }
            if (!all)
                std::this_thread::sleep_for(50ms);
            return all;
        },
        20s));

    int refused = 0;
    for (const Camera& camera: cameras)
    {
        const std::vector<std::string> lines = limitLinesOf(camera);
        EXPECT_LE(lines.size(), 1U) << camera.id;
        for (const std::string& line: lines)
        {
            EXPECT_NE(line.find("RLIMIT_NOFILE"), std::string::npos) << line;
            EXPECT_NE(
                line.find("allows " + std::to_string(kSockets) + " sockets (ZMQ_MAX_SOCKETS)"),
                std::string::npos)
                << line;
        }
        refused += !lines.empty();
        if (!lines.empty())
        {
            EXPECT_TRUE(camera.handler->packets().empty()) << camera.id;
        }
    }
    EXPECT_GE(refused, 1);
    EXPECT_LT(refused, kCameras);
}

// The agents' endpoint is in-process: no socket of this process listens for it, so there is
// nothing another process could connect to, whatever it knows.
TEST_F(EngineTopologyTest, TheAgentsEndpointListensOnNoSocketAnotherProcessCouldReach)
{
    auto engine = makeEngine();
    const std::vector<Camera> cameras{addCamera(*engine, cameraId(1))};
    ASSERT_TRUE(everyCameraReceives(cameras, 20s));

    const std::set<std::string> own = ownSocketInodes();
    std::ifstream unix("/proc/net/unix");
    std::string line;
    std::getline(unix, line);
    while (std::getline(unix, line))
    {
        // Num RefCount Protocol Flags Type St Inode Path; flag 0x10000: listening.
        std::istringstream fields(line);
        std::string num, refs, protocol, flags, type, state, inode, path;
        fields >> num >> refs >> protocol >> flags >> type >> state >> inode >> path;
        EXPECT_EQ(path.find("zelvaron"), std::string::npos) << line;
        if (own.count(inode))
        {
            EXPECT_EQ(std::stoul(flags, nullptr, 16) & 0x10000UL, 0UL) << line;
        }
    }

    // Of TCP, only the service port and the local tools' port listen.
    const std::set<int> allowed{m_servicePort, m_relayPort};
    for (const char* table: {"/proc/net/tcp", "/proc/net/tcp6"})
    {
        std::ifstream tcp(table);
        std::getline(tcp, line);
        while (std::getline(tcp, line))
        {
            std::istringstream fields(line);
            std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
            fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid
                >> timeout >> inode;
            if (state != "0A" || !own.count(inode))
                continue;
            const int port = std::stoi(local.substr(local.find(':') + 1), nullptr, 16);
            EXPECT_TRUE(allowed.count(port)) << table << ": " << line;
        }
    }
}

struct NearMissCase
{
    const char* name;
    std::string frame;
    UnroutedCause cause;
    /** What the line must hold besides the cause. */
    std::string camera;
};

// What an operator sees when the analytics server names a camera not quite as this server
// does: one line at once, naming the cause and the camera, while the frame goes to the local
// tools unchanged.
TEST_F(EngineTopologyTest, AFrameForNoCameraIsCountedAndExplainedByItsLikelyCause)
{
    const std::string id = "6F1C2A9E-3B4D-4E8A-9C21-5A7D0B3E8F14";
    const std::string lower = "6f1c2a9e-3b4d-4e8a-9c21-5a7d0b3e8f14";
    const std::string camera = "{" + id + "}";
    const std::string rest = R"(,"caption":"c","description":"d","source":"fence","event":{}})";
    auto engine = makeEngine();
    const std::vector<Camera> cameras{addCamera(*engine, camera)};
    ASSERT_TRUE(everyCameraReceives(cameras, 20s));
    const RelayStatistics& statistics = engine->relayStatistics();
    const std::uint64_t forwarded = statistics.framesForwarded.load();
    EXPECT_GE(forwarded, 1U);
    EXPECT_EQ(statistics.framesUnrouted.load(), 0U);

    const std::string quote = "\"";
    const NearMissCase cases[] = {
        {"letter case", R"({"src_uuid":")" + lower + quote + rest, UnroutedCause::letterCase,
            camera},
        {"braces", R"({"src_uuid":")" + camera + quote + rest, UnroutedCause::braces, camera},
        {"blank after the colon", R"({"src_uuid": ")" + id + quote + rest, UnroutedCause::layout,
            camera},
        {"not first", R"({"caption":"c","src_uuid":")" + id + R"(","event":{}})",
            UnroutedCause::notFirstMember, camera},
        {"not an object", "[1,2,3]", UnroutedCause::notJsonObject, "camera=none"},
        {"unknown camera", R"({"src_uuid":"DDDDDDDD-0000-4000-8000-000000000001")" + rest,
            UnroutedCause::unknownCamera, "{DDDDDDDD-0000-4000-8000-000000000001}"},
    };
    std::uint64_t sent = 0;
    for (const NearMissCase& c: cases)
    {
        publisher().send(zmq::buffer(c.frame), zmq::send_flags::none);
        ++sent;
        const std::string cause = std::string("cause=") + unroutedCauseName(c.cause);
        EXPECT_TRUE(waitUntil(
            [&]()
            {
                for (const std::string& line: m_log.linesContaining(cause))
                {
                    if (line.find(c.camera) != std::string::npos)
                        return true;
                }
                return false;
            }))
            << c.name << "\n"
            << m_log.text();
        EXPECT_EQ(statistics.unroutedByCause[(std::size_t) c.cause].load(), 1U) << c.name;
    }
    EXPECT_EQ(statistics.framesUnrouted.load(), sent);

    // The right id again: forwarded, never counted, and the agent has it.
    const std::size_t packets = cameras[0].handler->packets().size();
    publisher().send(zmq::buffer(eventFor(camera)), zmq::send_flags::none);
    EXPECT_TRUE(cameras[0].handler->waitForPacketCount(packets + 1, 10s));
    EXPECT_EQ(statistics.framesUnrouted.load(), sent);
    EXPECT_GE(statistics.framesForwarded.load(), forwarded + 1);
    EXPECT_EQ(statistics.framesReceived.load(), statistics.framesForwarded.load() + sent);
    EXPECT_EQ(m_log.linesContaining("unrouted frames:").size(), sent);
}

// The first frame of a kind is logged at once; the rest of the minute only counts, and a
// second kind gets its own line.
TEST_F(EngineTopologyTest, UnroutedFramesOfOneKindGetOneLineAMinute)
{
    auto engine = makeEngine();
    const std::vector<Camera> cameras{addCamera(*engine, cameraId(1))};
    ASSERT_TRUE(everyCameraReceives(cameras, 20s));
    const std::string unknown[] = {
        "{EEEEEEEE-0000-4000-8000-000000000001}", "{EEEEEEEE-0000-4000-8000-000000000002}"};
    for (int i = 0; i < 50; ++i)
        publisher().send(zmq::buffer(eventFor(unknown[i % 2])), zmq::send_flags::none);
    ASSERT_TRUE(waitUntil(
        [&]()
        {
            return engine->relayStatistics().framesUnrouted.load() == 50;
        }));
    const std::vector<std::string> lines = m_log.linesContaining("unrouted frames:");
    ASSERT_EQ(lines.size(), 1U) << m_log.text();
    EXPECT_NE(
        lines[0].find("cause=unknown_camera camera=" + unknown[0] + " frames=1"), std::string::npos)
        << lines[0];
}

/** Holds up the agent's intake thread in every push while it is stalled. */
class StallingHandler: public RecordingDeviceAgentHandler
{
public:
    void handleMetadata(IMetadataPacket* packet) override
    {
        while (stalled.load())
            std::this_thread::sleep_for(5ms);
        RecordingDeviceAgentHandler::handleMetadata(packet);
    }

    std::atomic<bool> stalled{true};
};

// ZeroMQ bounds its queues in messages only; a camera whose handler stalls would have its
// frames pile up to 1000 per queue, whatever their size.
TEST_F(EngineTopologyTest, AStalledCameraFillsOnlyItsShareOfTheByteBudgetAndTheOthersGoOn)
{
    // The large frames all lend the bytes of this one buffer, which is written before anything
    // is sent and never after. A frame copied into a buffer of its own on this thread and read
    // by the publisher's I/O thread has no order ThreadSanitizer can see whenever ZeroMQ hands
    // it over without waking that thread (a burst, on a busy machine): the sanitizer then builds
    // and suppresses a report for each of its words, which slowed the burst to a few frames a
    // second, and the relay saw only the first of them in time. Static, so that a frame still
    // queued when a failed assertion ends the test never points at freed bytes.
    static const std::string big = eventFor(cameraId(1)).substr(0, eventFor(cameraId(1)).size() - 1)
        + R"(,"padding":")" + std::string(64 * 1024, 'x') + "\"}";
    const auto sendBig = [this]()
    {
        // No free function: ZeroMQ reads the bytes where they are and lets nothing go.
        zmq::message_t frame(const_cast<char*>(big.data()), big.size(), nullptr);
        publisher().send(frame, zmq::send_flags::none);
    };
    constexpr std::size_t kShare = 1024 * 1024;
    m_relayConfig.byteBudget = 4 * kShare;
    m_relayConfig.cameraByteShare = kShare;
    auto engine = makeEngine();
    const std::vector<Camera> cameras{
        addCamera(*engine, cameraId(1)), addCamera(*engine, cameraId(2))};
    ASSERT_TRUE(everyCameraReceives(cameras, 20s));

    const auto stalling = makePtr<StallingHandler>();
    cameras[0].agent->setHandler(stalling.get());
    // Whatever fails below, the agent's thread must be let go, or its release waits forever.
    const std::shared_ptr<void> letGo(nullptr,
        [&stalling](void*)
        {
            stalling->stalled = false;
        });
    constexpr int kBig = 100; //< 6.4 MiB: six times the share.
    for (int i = 0; i < kBig; ++i)
        sendBig();

    // The other camera's messages keep arriving while the stalled one holds its share. (How
    // soon is a figure of `make soak`: within a sanitizer's slowness a deadline of a second
    // would measure the machine.)
    for (int i = 0; i < 10; ++i)
    {
        const std::size_t before = cameras[1].handler->packetCount();
        publisher().send(zmq::buffer(eventFor(cameras[1].id)), zmq::send_flags::none);
        ASSERT_TRUE(cameras[1].handler->waitForPacketCount(before + 1, 10s))
            << i << ": the relay received " << engine->relayStatistics().framesReceived.load()
            << " frames, forwarded " << engine->relayStatistics().framesForwarded.load()
            << ", dropped " << engine->relayStatistics().framesDropped.load();
    }

    const RelayStatistics& statistics = engine->relayStatistics();
    ASSERT_TRUE(waitUntil(
        [&]()
        {
            return statistics.framesForwarded.load() + statistics.framesDropped.load()
                >= kBig + 10 + 2;
        }));
    const std::uint64_t dropped = statistics.framesDropped.load();
    // What the share holds (16 frames), and one frame being handled.
    EXPECT_GE(dropped, (std::uint64_t) kBig - kShare / big.size() - 2);
    const std::vector<std::string> lines = m_log.linesContaining("dropped frames:");
    ASSERT_EQ(lines.size(), 1U) << m_log.text();
    EXPECT_NE(lines[0].find("camera=" + cameras[0].id), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find("of its " + std::to_string(kShare) + " bytes"), std::string::npos)
        << lines[0];

    // Let go, the stalled camera gets what its share held, and its budget back.
    stalling->stalled = false;
    EXPECT_TRUE(stalling->waitForPacketCount(kBig - dropped));
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(stalling->packetCount(), kBig - dropped);
    const std::size_t before = stalling->packetCount();
    sendBig();
    EXPECT_TRUE(stalling->waitForPacketCount(before + 1));
}

/** Waits until the value has stayed the same for a while; its last value. */
template <class Read>
std::uint64_t settled(const Read& read)
{
    std::uint64_t last = read();
    for (int quiet = 0; quiet < 10;)
    {
        std::this_thread::sleep_for(50ms);
        const std::uint64_t now = read();
        quiet = now == last ? quiet + 1 : 0;
        last = now;
    }
    return last;
}

// Small frames meet ZeroMQ's limit of frames in a queue long before the camera's byte share:
// those a stalled camera's queues have no room for are dropped too, and counted and logged,
// so that every frame the relay took is one the camera got or one counted as lost.
TEST_F(EngineTopologyTest, FramesAStalledCamerasQueuesHaveNoRoomForAreCountedAsDropped)
{
    auto engine = makeEngine();
    const std::vector<Camera> cameras{addCamera(*engine, cameraId(1))};
    ASSERT_TRUE(everyCameraReceives(cameras, 20s));
    const RelayStatistics& statistics = engine->relayStatistics();
    const std::uint64_t receivedBefore = statistics.framesReceived.load();
    const std::uint64_t droppedBefore = statistics.framesDropped.load();

    const auto stalling = makePtr<StallingHandler>();
    cameras[0].agent->setHandler(stalling.get());
    const std::shared_ptr<void> letGo(nullptr,
        [&stalling](void*)
        {
            stalling->stalled = false;
        });
    const std::string frame = eventFor(cameras[0].id);
    for (int i = 0; i < 4000; ++i)
        publisher().send(zmq::buffer(frame), zmq::send_flags::none);
    (void) settled(
        [&]()
        {
            return statistics.framesReceived.load();
        });
    stalling->stalled = false;
    // Once nothing moves any more: what the relay took, the camera got and was dropped.
    (void) settled(
        [&]()
        {
            return statistics.framesReceived.load() + statistics.framesDropped.load()
                + stalling->packetCount();
        });
    const std::uint64_t received = statistics.framesReceived.load() - receivedBefore;
    const std::uint64_t got = stalling->packetCount();
    const std::uint64_t dropped = statistics.framesDropped.load() - droppedBefore;

    // Past what the queues toward the agent hold (about 2000), or there is nothing to drop.
    EXPECT_GT(received, 2500U) << "the publisher's own queue dropped too many";
    EXPECT_GT(dropped, 0U);
    EXPECT_EQ(got + dropped, received);
    const std::vector<std::string> lines = m_log.linesContaining("dropped frames:");
    ASSERT_FALSE(lines.empty()) << m_log.text();
    for (const std::string& line: lines)
    {
        EXPECT_NE(line.find("camera=" + cameras[0].id), std::string::npos) << line;
        EXPECT_NE(line.find("no room in the queue toward its agent"), std::string::npos) << line;
    }
}

/** What the analytics server's socket sees: the subscriptions it is sent, and it filters by
 * them as its PUB would. */
class FilteringPublisher
{
public:
    FilteringPublisher(zmq::context_t& context, int port): m_socket(context, zmq::socket_type::xpub)
    {
        m_socket.set(zmq::sockopt::linger, 0);
        m_socket.set(zmq::sockopt::sndhwm, 0);
        m_socket.set(zmq::sockopt::xpub_verbose, 1);
        m_socket.connect("tcp://127.0.0.1:" + std::to_string(port));
    }

    void send(const std::string& text) { m_socket.send(zmq::buffer(text), zmq::send_flags::none); }

    /** The prefixes it is subscribed to now, as far as it has read. */
    const std::multiset<std::string>& subscriptions()
    {
        zmq::message_t message;
        while (m_socket.recv(message, zmq::recv_flags::dontwait))
        {
            const std::string text = message.to_string();
            if (text.empty())
                continue;
            if (text[0] == 1)
                m_subscriptions.insert(text.substr(1));
            else if (m_subscriptions.count(text.substr(1)))
                m_subscriptions.erase(m_subscriptions.find(text.substr(1)));
        }
        return m_subscriptions;
    }

private:
    zmq::socket_t m_socket;
    std::multiset<std::string> m_subscriptions;
};

// A fleet of servers, each with its own cameras, behind one analytics server: with the setting
// on, the analytics server's socket sends each server its own cameras' messages only.
TEST_F(EngineTopologyTest, ReceiveOnlyOwnCamerasHasThePublisherSendOnlyTheAgentsFrames)
{
    const std::string own = cameraId(1);
    const std::string ownPrefix = R"({"src_uuid":")" + own.substr(1, own.size() - 2) + "\"";
    const std::string stranger = cameraId(2);
    for (const bool on: {false, true})
    {
        SCOPED_TRACE(on ? "on" : "off");
        auto engine = EngineFixture::makeEngine();
        const auto deliver = [&](bool value)
        {
            listen(*engine, {{"ReceiveOnlyOwnCameras", value ? "true" : "false"}});
        };
        deliver(on);
        const std::vector<Camera> cameras{addCamera(*engine, own)};
        FilteringPublisher publisher(m_context, m_servicePort);
        ASSERT_TRUE(waitUntil(
            [&]()
            {
                publisher.send(eventFor(own));
                return cameras[0].handler->waitForPacketCount(1, 50ms);
            }));
        ASSERT_TRUE(waitUntil(
            [&]()
            {
                return publisher.subscriptions().count(on ? ownPrefix : "") == 1;
            }));
        EXPECT_EQ(publisher.subscriptions(),
            (on ? std::multiset<std::string>{ownPrefix} : std::multiset<std::string>{""}));

        const RelayStatistics& statistics = engine->relayStatistics();
        const std::size_t packets = cameras[0].handler->packetCount();
        const std::uint64_t received = statistics.framesReceived.load();
        constexpr int kEach = 20;
        for (int i = 0; i < kEach; ++i)
        {
            publisher.send(eventFor(stranger));
            publisher.send(eventFor(own));
        }
        EXPECT_TRUE(cameras[0].handler->waitForPacketCount(packets + kEach));
        std::this_thread::sleep_for(100ms);
        EXPECT_EQ(cameras[0].handler->packetCount(), packets + kEach);
        // With it on, the stranger's frames never left the publisher.
        EXPECT_EQ(
            statistics.framesReceived.load() - received, (std::uint64_t)(on ? kEach : 2 * kEach));
        EXPECT_EQ(statistics.framesUnrouted.load(), on ? 0U : (std::uint64_t) kEach);

        // Turned the other way while the server runs, within a pass.
        deliver(!on);
        ASSERT_TRUE(waitUntil(
            [&]()
            {
                return publisher.subscriptions()
                    == (on ? std::multiset<std::string>{""}
                           : std::multiset<std::string>{ownPrefix});
            }))
            << "subscriptions: " << publisher.subscriptions().size();
    }
}

/** Raises the descriptor limit to what `cameras` agents need, or says why it cannot. */
std::string descriptorsFor(int cameras)
{
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return "getrlimit failed";
    const rlim_t needed = 4 * (rlim_t) cameras + 512;
    if (limit.rlim_cur >= needed)
        return {};
    if (limit.rlim_max < needed)
        return "the descriptor limit " + std::to_string(limit.rlim_max) + " is below "
            + std::to_string(needed);
    limit.rlim_cur = needed;
    return ::setrlimit(RLIMIT_NOFILE, &limit) == 0 ? std::string() : "setrlimit failed";
}

std::string subscriptionOf(const std::string& camera)
{
    return R"({"src_uuid":")" + camera.substr(1, camera.size() - 2) + "\"";
}

/** More agents on one fan-out thread than ZeroMQ queues subscriptions for (1000 by default),
 * all made before the relay listens, as the host makes a server's cameras at its start. */
class ManyAgentsOnOneLaneTest: public EngineTopologyTest
{
protected:
    static constexpr int kCameras = 1100;

    ManyAgentsOnOneLaneTest()
    {
        m_relayConfig.fanOutLanes = 1;
        m_relayConfig.startupDelay = 500ms;
    }

    void SetUp() override
    {
        const std::string shortOf = descriptorsFor(kCameras + 200);
        if (!shortOf.empty())
            GTEST_SKIP() << shortOf;
    }

    std::vector<Camera> addCameras(Engine& engine, int first, int count)
    {
        std::vector<Camera> cameras;
        for (int i = first; i < first + count; ++i)
            cameras.push_back(addCamera(engine, cameraId(i)));
        return cameras;
    }
};

// The fan-out thread's way up to the relay held 1000 subscriptions until the relay bound its
// end: the agents past them never heard anything, their frames called unknown cameras.
TEST_F(ManyAgentsOnOneLaneTest, EveryAgentReceivesAndNoSubscriptionIsLostOnTheWay)
{
    auto engine = makeEngine();
    const std::vector<Camera> cameras = addCameras(*engine, 0, kCameras);
    EXPECT_TRUE(everyCameraReceives(cameras, 60s));
    for (const Camera& camera: cameras)
        ASSERT_FALSE(camera.handler->packets().empty()) << camera.id;
    const RelayStatistics& statistics = engine->relayStatistics();
    // Heard at once, not mended later.
    EXPECT_EQ(statistics.subscriptionsMended.load(), 0U);
    EXPECT_EQ(
        statistics.unroutedByCause[(std::size_t) UnroutedCause::subscriptionUnheard].load(), 0U);
    EXPECT_TRUE(m_log.linesContaining("subscriptions unheard").empty());
}

// With the setting on, the relay hands each subscription on to the publishers: its socket's
// way out held 1000, and a publisher that connected later was sent no more.
TEST_F(ManyAgentsOnOneLaneTest, ThePublisherHearsEverySubscriptionWithReceiveOnlyOwnCameras)
{
    auto engine = EngineFixture::makeEngine();
    listen(*engine, {{"ReceiveOnlyOwnCameras", "true"}});
    std::vector<Camera> cameras = addCameras(*engine, 0, kCameras);
    FilteringPublisher publisher(m_context, m_servicePort);
    const auto hearsAll = [&]()
    {
        return waitUntil(
            [&]()
            {
                return publisher.subscriptions().size() >= cameras.size();
            },
            30s);
    };
    EXPECT_TRUE(hearsAll()) << publisher.subscriptions().size() << " of " << cameras.size();

    // And those made while it sends, one by one.
    for (Camera& camera: addCameras(*engine, kCameras, 100))
        cameras.push_back(std::move(camera));
    EXPECT_TRUE(hearsAll()) << publisher.subscriptions().size() << " of " << cameras.size();
    std::multiset<std::string> expected;
    for (const Camera& camera: cameras)
        expected.insert(subscriptionOf(camera.id));
    EXPECT_EQ(publisher.subscriptions(), expected);

    // Every camera gets its message through the publisher's own filter.
    EXPECT_TRUE(waitUntil(
        [&]()
        {
            bool all = true;
            for (const Camera& camera: cameras)
            {
                if (camera.handler->packets().empty())
                {
                    all = false;
                    publisher.send(eventFor(camera.id));
                }
            }
            if (!all)
                std::this_thread::sleep_for(100ms);
            return all;
        },
        60s));
    EXPECT_EQ(engine->relayStatistics().subscriptionsMended.load(), 0U);
}

// When a camera's last agent goes, the publisher hears it and sends that camera no more; a
// camera with an agent left keeps its subscription.
TEST_F(EngineTopologyTest, TheLastAgentOfACameraGoingReachesThePublisher)
{
    auto engine = EngineFixture::makeEngine();
    listen(*engine, {{"ReceiveOnlyOwnCameras", "true"}});
    const std::string a = cameraId(1);
    const std::string b = cameraId(2);
    std::vector<Camera> cameras{
        addCamera(*engine, a), addCamera(*engine, a), addCamera(*engine, b)};
    FilteringPublisher publisher(m_context, m_servicePort);
    const auto hears = [&](std::multiset<std::string> expected)
    {
        return waitUntil(
            [&]()
            {
                return publisher.subscriptions() == expected;
            });
    };
    ASSERT_TRUE(hears({subscriptionOf(a), subscriptionOf(b)})) << publisher.subscriptions().size();

    cameras[0].agent.reset();
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(publisher.subscriptions(),
        (std::multiset<std::string>{subscriptionOf(a), subscriptionOf(b)}));
    cameras[1].agent.reset();
    EXPECT_TRUE(hears({subscriptionOf(b)})) << publisher.subscriptions().size();

    // Its frames no longer leave the publisher; the other camera's still come.
    const std::uint64_t received = engine->relayStatistics().framesReceived.load();
    const std::size_t packets = cameras[2].handler->packetCount();
    publisher.send(eventFor(a));
    publisher.send(eventFor(b));
    EXPECT_TRUE(cameras[2].handler->waitForPacketCount(packets + 1));
    EXPECT_EQ(engine->relayStatistics().framesReceived.load(), received + 1);
    EXPECT_EQ(engine->relayStatistics().subscriptionsMended.load(), 0U);
}

} // namespace
} // namespace nx::vms_server_plugins::analytics::sample
