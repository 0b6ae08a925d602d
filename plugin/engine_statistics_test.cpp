#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <zmq.hpp>

#include <nx/sdk/analytics/i_device_agent.h>
#include <nx/sdk/analytics/i_metadata_packet.h>
#include <nx/sdk/ptr.h>

#include "device_agent/device_agent.h"
#include "tests/support/engine_fixture.h"

namespace nx::vms_server_plugins::analytics::sample {
namespace {

const std::string kCameraA = "{6F1C2A9E-3B4D-4E8A-9C21-5A7D0B3E8F14}";
const std::string kCameraB = "{A4E93B07-8C15-4D62-B7F0-2E6C9D418A53}";

std::string prefixOf(const std::string& cameraId)
{
    return "{\"src_uuid\":\"" + cameraId.substr(1, cameraId.size() - 2) + "\"";
}

std::string eventMessage(const std::string& cameraId)
{
    return prefixOf(cameraId)
        + R"(,"caption":"c","description":"d","source":"fence","event":{"object_list":[)"
          R"({"tid":5,"class":"person","score":0.9,"bbox":{"x0":0.1,"y0":0.1,"x1":0.2,"y1":0.2}}]}})";
}

std::string metaMessage(const std::string& cameraId)
{
    return prefixOf(cameraId)
        + R"(,"meta":{"metadata":{"annotations":[)"
          R"({"track_id":7,"class":"car","bbox":[0.1,0.1,0.3,0.3],"score":0.9}]}}})";
}

/** "key=value" pieces of a line, by key. */
std::map<std::string, std::string> fieldsOf(const std::string& line)
{
    std::map<std::string, std::string> fields;
    std::istringstream words(line);
    for (std::string word; words >> word;)
    {
        const std::size_t equals = word.find('=');
        if (equals != std::string::npos)
            fields[word.substr(0, equals)] = word.substr(equals + 1);
    }
    return fields;
}

/** An HTTP/1.0 request over a plain socket: the status line's code and the body. */
std::pair<int, std::string> httpRequest(
    int port, const std::string& method, const std::string& path)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0)
        return {-1, {}};
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons((uint16_t) port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0)
    {
        ::close(fd);
        return {-1, {}};
    }
    const std::string request = method + " " + path + " HTTP/1.0\r\nHost: localhost\r\n\r\n";
    (void) ::send(fd, request.data(), request.size(), 0);
    std::string response;
    char buffer[4096];
    for (ssize_t got; (got = ::recv(fd, buffer, sizeof(buffer), 0)) > 0;)
        response.append(buffer, (std::size_t) got);
    ::close(fd);
    int status = -1;
    std::sscanf(response.c_str(), "HTTP/1.%*d %d", &status);
    const std::size_t bodyStart = response.find("\r\n\r\n");
    return {status, bodyStart == std::string::npos ? "" : response.substr(bodyStart + 4)};
}

/** The value of one sample of the metrics text, or -1 when it is absent. */
double sampleValue(const std::string& text, const std::string& series)
{
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);)
    {
        if (line.rfind(series + " ", 0) == 0)
            return std::stod(line.substr(series.size() + 1));
    }
    return -1;
}

/**
 * One engine on free loopback ports with short periods, a publisher connected to its service
 * port, and cameras with recording handlers.
 */
class EngineStatisticsTest: public zelvaron::testing::EngineFixture
{
protected:
    EngineStatisticsTest(): EngineFixture(3), metricsPort(m_ports[2])
    {
        m_relayConfig.startupDelay = 20ms;
        m_relayConfig.statisticsPeriod = 1h;
        m_intakeConfig.statisticsPeriod = 1h;
        m_intakeConfig.idleLimit = 1000000;
        m_intakeConfig.idlePollCount = &m_idlePolls;
    }

    void startEngine(std::map<std::string, std::string> settings = {})
    {
        engine = makeEngine();
        listen(*engine, std::move(settings));
        (void) publisher();
    }

    struct Camera: zelvaron::testing::EngineCamera
    {
        const AgentStatistics& statistics() const
        {
            return static_cast<DeviceAgent*>(agent.get())->statistics();
        }
    };

    Camera addCamera(const std::string& id, bool withFrame)
    {
        return Camera{EngineFixture::addCamera(*engine, id, withFrame)};
    }

    void publish(const std::string& text)
    {
        (void) publisher().send(zmq::buffer(text), zmq::send_flags::none);
        m_bytesPublished += text.size();
        ++m_framesPublished;
    }

    /** Publishes until the camera has counted a message: both hops then stand. */
    void sync(const Camera& camera, const std::string& cameraId)
    {
        ASSERT_TRUE(waitUntil(
            [&]()
            {
                publish(prefixOf(cameraId) + "}");
                std::this_thread::sleep_for(10ms);
                return camera.statistics().messagesReceived.load() > 0;
            }));
    }

    /**
     * Called once the cameras are synchronised (the relay then has every frame it will ever
     * get of those published so far): from now on, what the relay counts is what this test
     * publishes.
     */
    void baseline()
    {
        m_relayFramesAtSync = engine->relayStatistics().framesReceived.load();
        m_relayBytesAtSync = engine->relayStatistics().bytesReceived.load();
        m_framesPublished = 0;
        m_bytesPublished = 0;
    }

    /** Returns once the relay has counted every frame published since the baseline. */
    void waitForRelay()
    {
        ASSERT_TRUE(waitUntil(
            [&]()
            {
                return engine->relayStatistics().framesReceived.load()
                    == m_relayFramesAtSync + m_framesPublished;
            }));
    }

private:
    // Before the engine, whose agents count into it until they are gone.
    std::atomic<int> m_idlePolls{0};

protected:
    Ptr<Engine> engine;
    const int metricsPort;
    std::uint64_t m_framesPublished = 0;
    std::uint64_t m_bytesPublished = 0;
    std::uint64_t m_relayFramesAtSync = 0;
    std::uint64_t m_relayBytesAtSync = 0;
};

std::uint64_t packetsOfKind(const RecordingDeviceAgentHandler& handler, bool events)
{
    std::uint64_t count = 0;
    for (const auto& packet: handler.packets())
    {
        const bool isEvent = (bool) queryInterfacePtr<IEventMetadataPacket>(packet);
        count += isEvent == events ? 1 : 0;
    }
    return count;
}

// The figures of the lines against what was sent and what the host's handler received: a
// camera with a frame gets good, broken and oversized messages; one without a frame gets
// messages it must drop; a camera nobody has gets frames the relay still counts.
TEST_F(EngineStatisticsTest, StopLinesGiveTheFiguresOfWhatWasSent)
{
    startEngine();
    const Camera a = addCamera(kCameraA, /*withFrame*/ true);
    const Camera b = addCamera(kCameraB, /*withFrame*/ false);
    sync(a, kCameraA);
    sync(b, kCameraB);
    baseline();
    const std::uint64_t aBefore = a.statistics().messagesReceived.load();
    const std::uint64_t bBefore = b.statistics().messagesReceived.load();

    const int events = 3, metas = 4, forB = 5, unknown = 2;
    for (int i = 0; i < events; ++i)
        publish(eventMessage(kCameraA));
    for (int i = 0; i < metas; ++i)
        publish(metaMessage(kCameraA));
    publish(prefixOf(kCameraA) + ",not json");
    publish(prefixOf(kCameraA) + ",\"x\":" + std::string(100, '[') + std::string(100, ']') + "}");
    for (int i = 0; i < forB; ++i)
        publish(metaMessage(kCameraB));
    for (int i = 0; i < unknown; ++i)
        publish(metaMessage("{00000000-0000-4000-8000-00000000000F}"));

    const std::uint64_t aSent = events + metas + 2;
    ASSERT_TRUE(waitUntil(
        [&]()
        {
            // A message is counted as received before it is handled: the counts of what
            // became of it come once its handling is done.
            const AgentCounts counts = AgentCounts::of(a.statistics());
            return a.statistics().messagesReceived.load() == aBefore + aSent
                && b.statistics().messagesReceived.load() == bBefore + forB
                && counts.refusedMessages + counts.exceptionMessages >= 2
                && counts.objectPackets >= (std::uint64_t) metas;
        }));
    waitForRelay();
    const std::uint64_t publishedBytes = m_relayBytesAtSync + m_bytesPublished;

    const AgentCounts aCounts = AgentCounts::of(a.statistics());
    EXPECT_EQ(aCounts.refusedMessages, 1U);
    EXPECT_EQ(aCounts.exceptionMessages, 1U);
    EXPECT_EQ(aCounts.messagesBeforeFirstFrame, 0U);
    EXPECT_EQ(aCounts.eventPackets, (std::uint64_t) events);
    EXPECT_EQ(aCounts.eventPackets, packetsOfKind(*a.handler, true));
    EXPECT_EQ(aCounts.objectPackets, packetsOfKind(*a.handler, false));
    // The meta messages' objects, and the events' objects.
    EXPECT_GE(aCounts.objectPackets, (std::uint64_t) metas);
    const AgentCounts bCounts = AgentCounts::of(b.statistics());
    EXPECT_EQ(bCounts.messagesBeforeFirstFrame, bCounts.messagesReceived);
    EXPECT_EQ(bCounts.eventPackets + bCounts.objectPackets, 0U);
    EXPECT_EQ(b.handler->packetCount(), 0U);

    const std::uint64_t relayFrames = engine->relayStatistics().framesReceived.load();
    const std::uint64_t relayBytes = engine->relayStatistics().bytesReceived.load();

    m_log.clear();
    const_cast<Camera&>(a) = {};
    const_cast<Camera&>(b) = {};
    engine.reset();

    const auto agentLines = m_log.linesContaining("threadFuncZeromqProcess statistics ");
    ASSERT_EQ(agentLines.size(), 2U);
    for (const std::string& line: agentLines)
    {
        const auto fields = fieldsOf(line);
        EXPECT_EQ(fields.at("reason"), "stop");
        const AgentCounts& counts = fields.at("camera") == kCameraA ? aCounts : bCounts;
        EXPECT_EQ(fields.at("camera"), counts.cameraId);
        EXPECT_EQ(fields.at("messages_received"), std::to_string(counts.messagesReceived));
        EXPECT_EQ(fields.at("messages_before_first_frame"),
            std::to_string(counts.messagesBeforeFirstFrame));
        EXPECT_EQ(fields.at("event_packets"), std::to_string(counts.eventPackets));
        EXPECT_EQ(fields.at("object_packets"), std::to_string(counts.objectPackets));
        EXPECT_EQ(fields.at("exception_messages"), std::to_string(counts.exceptionMessages));
        EXPECT_EQ(fields.at("refused_messages"), std::to_string(counts.refusedMessages));
        EXPECT_EQ(fields.at("seconds_since_last_message"), "0");
    }

    const auto engineLines = m_log.linesContaining("threadFuncZeromqLoop statistics ");
    ASSERT_EQ(engineLines.size(), 1U);
    const auto fields = fieldsOf(engineLines[0]);
    EXPECT_EQ(fields.at("frames_received"), std::to_string(relayFrames));
    EXPECT_EQ(relayFrames, m_relayFramesAtSync + m_framesPublished);
    EXPECT_EQ(relayBytes, publishedBytes);
    EXPECT_EQ(fields.at("bytes_received"), std::to_string(relayBytes));
    // Every frame either reached a camera or is counted as having reached none.
    EXPECT_EQ(
        std::stoull(fields.at("frames_forwarded")) + std::stoull(fields.at("frames_unrouted")),
        relayFrames);
    EXPECT_EQ(fields.at("frames_dropped"), "0");
    EXPECT_EQ(fields.at("reason"), "stop");
    // The stop line is the last line but " terminated!!".
    const auto relayLines = m_log.linesContaining("threadFuncZeromqLoop");
    ASSERT_GE(relayLines.size(), 2U);
    EXPECT_EQ(relayLines[relayLines.size() - 2], engineLines[0]);
}

TEST_F(EngineStatisticsTest, RelayCountsFramesAndBytesAsPublished)
{
    startEngine();
    const Camera a = addCamera(kCameraA, /*withFrame*/ true);
    sync(a, kCameraA);
    baseline();
    const std::string texts[] = {"", "x", metaMessage(kCameraA), std::string(70000, 'z')};
    for (const std::string& text: texts)
        publish(text);
    waitForRelay();
    EXPECT_EQ(
        engine->relayStatistics().bytesReceived.load(), m_relayBytesAtSync + m_bytesPublished);
    // The empty frame, "x" and the long text of z's match no camera.
    const RelayStatistics& statistics = engine->relayStatistics();
    EXPECT_EQ(statistics.framesForwarded.load() + statistics.framesUnrouted.load(),
        statistics.framesReceived.load());
    EXPECT_GE(statistics.framesUnrouted.load(), 3U);
}

TEST_F(EngineStatisticsTest, PeriodLinesComeOnlyWhenSomethingChanged)
{
    m_relayConfig.statisticsPeriod = 100ms;
    m_intakeConfig.statisticsPeriod = 100ms;
    startEngine();
    const Camera a = addCamera(kCameraA, /*withFrame*/ true);
    sync(a, kCameraA);
    ASSERT_TRUE(m_log.waitForLineContaining("threadFuncZeromqProcess statistics "));
    ASSERT_TRUE(m_log.waitForLineContaining("threadFuncZeromqLoop statistics "));
    // Once the lines for the sync have come, a quiet second adds none.
    std::this_thread::sleep_for(300ms);
    m_log.clear();
    std::this_thread::sleep_for(1s);
    EXPECT_EQ(m_log.linesContaining(" statistics ").size(), 0U);

    publish(metaMessage(kCameraA));
    ASSERT_TRUE(m_log.waitForLineContaining("threadFuncZeromqProcess statistics "));
    const auto line = m_log.linesContaining("threadFuncZeromqProcess statistics ").front();
    const auto fields = fieldsOf(line);
    EXPECT_EQ(fields.at("reason"), "period");
    EXPECT_EQ(fields.at("camera"), kCameraA);
    EXPECT_NE(fields.at("messages_received_per_s"), "0.00");
    EXPECT_EQ(line.rfind("[device_{6F1C2A9E..}] threadFuncZeromqProcess statistics camera=", 0), 0U)
        << line;
}

// A camera falls silent while the other camera's messages keep coming: one line names it,
// and again only after it has had a message and fallen silent once more.
TEST_F(EngineStatisticsTest, ASilentCameraIsNamedOncePerSilence)
{
    // A second: feeding the other camera every 20 ms must never look like a silence, however
    // slowly a sanitizer and a loaded machine run the test.
    m_intakeConfig.silenceLimit = 1s;
    startEngine();
    const Camera a = addCamera(kCameraA, /*withFrame*/ true);
    const Camera b = addCamera(kCameraB, /*withFrame*/ true);
    sync(a, kCameraA);
    sync(b, kCameraB);
    const std::string silentA = "silent camera=" + kCameraA;

    const auto feedB = [&](std::chrono::milliseconds duration)
    {
        const auto end = std::chrono::steady_clock::now() + duration;
        while (std::chrono::steady_clock::now() < end)
        {
            publish(metaMessage(kCameraB));
            std::this_thread::sleep_for(20ms);
        }
    };
    feedB(2500ms);
    auto lines = m_log.linesContaining(silentA);
    ASSERT_EQ(lines.size(), 1U);
    EXPECT_NE(
        lines[0].find("its messages must begin with " + prefixOf(kCameraA)), std::string::npos)
        << lines[0];
    EXPECT_EQ(lines[0].find("[device_{6F1C2A9E..}] threadFuncZeromqProcess silent"), 0U);
    EXPECT_TRUE(m_log.linesContaining("silent camera=" + kCameraB).empty());

    publish(metaMessage(kCameraA));
    ASSERT_TRUE(waitUntil(
        [&]()
        {
            return a.handler->packetCount() > 0;
        }));
    feedB(2500ms);
    EXPECT_EQ(m_log.linesContaining(silentA).size(), 2U);
}

// When nothing arrives at all, the camera is not to blame: no line.
TEST_F(EngineStatisticsTest, NoSilentLineWhenTheRelayReceivesNothing)
{
    m_intakeConfig.silenceLimit = 200ms;
    startEngine();
    const Camera a = addCamera(kCameraA, /*withFrame*/ true);
    sync(a, kCameraA);
    std::this_thread::sleep_for(1s);
    EXPECT_TRUE(m_log.linesContaining("silent camera=").empty());
}

// The endpoint through a real socket, its counters against what was published, and the
// text through Prometheus's own checker where the machine has it.
TEST_F(EngineStatisticsTest, MetricsEndpointServesTheCountsOfEveryCamera)
{
    startEngine({{"MetricsPort", std::to_string(metricsPort)}});
    ASSERT_TRUE(engine->metricsServed());
    EXPECT_EQ(m_log
                  .linesContaining("(metrics served at http://127.0.0.1:"
                      + std::to_string(metricsPort) + "/metrics)")
                  .size(),
        1U);
    const Camera a = addCamera(kCameraA, /*withFrame*/ true);
    const Camera b = addCamera(kCameraB, /*withFrame*/ true);
    sync(a, kCameraA);
    sync(b, kCameraB);
    baseline();
    const std::uint64_t aBefore = a.statistics().messagesReceived.load();
    for (int i = 0; i < 6; ++i)
        publish(metaMessage(kCameraA));
    publish(eventMessage(kCameraB));
    ASSERT_TRUE(waitUntil(
        [&]()
        {
            return a.statistics().messagesReceived.load() == aBefore + 6
                && b.handler->packetCount() >= 2;
        }));
    waitForRelay();

    const auto [status, text] = httpRequest(metricsPort, "GET", "/metrics");
    ASSERT_EQ(status, 200);
    const std::string cameraA = "{camera=\"" + kCameraA + "\"}";
    const std::string cameraB = "{camera=\"" + kCameraB + "\"}";
    EXPECT_EQ(sampleValue(text, "zelvaron_camera_messages_received_total" + cameraA),
        (double) a.statistics().messagesReceived.load());
    EXPECT_EQ(sampleValue(text, "zelvaron_camera_object_packets_total" + cameraA),
        (double) a.handler->packetCount());
    EXPECT_EQ(sampleValue(text, "zelvaron_camera_event_packets_total" + cameraB), 1.0);
    EXPECT_EQ(sampleValue(text, "zelvaron_camera_object_packets_total" + cameraB),
        (double) packetsOfKind(*b.handler, false));
    EXPECT_EQ(sampleValue(text, "zelvaron_relay_frames_received_total"),
        (double) engine->relayStatistics().framesReceived.load());
    EXPECT_EQ(sampleValue(text, "zelvaron_relay_bytes_received_total"),
        (double) engine->relayStatistics().bytesReceived.load());
    EXPECT_EQ(sampleValue(text, "zelvaron_relay_frames_unrouted_total{cause=\"letter_case\"}"), 0);
    EXPECT_EQ(sampleValue(text, "zelvaron_build_info{version=\"1.1.0\"}"), 1.0);
    EXPECT_EQ(sampleValue(text, "zelvaron_cameras"), 2.0);
    EXPECT_GT(sampleValue(text, "zelvaron_camera_last_message_timestamp_seconds" + cameraA), 1.7e9);

    EXPECT_EQ(httpRequest(metricsPort, "GET", "/other").first, 404);
    EXPECT_EQ(httpRequest(metricsPort, "POST", "/metrics").first, 405);

    if (std::system("command -v promtool > /dev/null 2>&1") != 0)
    {
        GTEST_SKIP() << "promtool (Debian's prometheus package) is not installed: the text "
                        "was not checked by Prometheus's own checker";
    }
    const std::string file = ::testing::TempDir() + "zelvaron_metrics_" + std::to_string(getpid());
    std::ofstream(file) << text;
    const std::string command = "promtool check metrics < " + file + " > " + file + ".out 2>&1";
    const int checked = std::system(command.c_str());
    std::ifstream outputFile(file + ".out");
    const std::string output((std::istreambuf_iterator<char>(outputFile)), {});
    EXPECT_EQ(checked, 0) << output;
    EXPECT_EQ(output, "") << "promtool's remarks";
    std::remove(file.c_str());
    std::remove((file + ".out").c_str());
}

struct BadMetricsCase
{
    std::map<std::string, std::string> settings;
    std::string says;
};

// A bad value is logged once however often it is delivered, serves nothing, and the rest of
// the engine goes on; a good value delivered afterwards serves at once.
TEST_F(EngineStatisticsTest, BadMetricsSettingsAreLoggedOnceAndServeNothing)
{
    zelvaron::testing::HeldPort taken;
    const BadMetricsCase cases[] = {
        {{{"MetricsPort", "91x0"}}, "MetricsPort \"91x0\" is not a port number"},
        {{{"MetricsPort", "70000"}}, "is not a port number"},
        {{{"MetricsPort", "-1"}}, "is not a port number"},
        {{{"MetricsPort", "9100"}, {"MetricsAddress", "metrics.example"}},
            "MetricsAddress \"metrics.example\" is not a numeric IPv4 or IPv6 address"},
        // TEST-NET-1: no machine's own address.
        {{{"MetricsPort", std::to_string(metricsPort)}, {"MetricsAddress", "192.0.2.1"}},
            "metrics not served: 192.0.2.1 port"},
        {{{"MetricsPort", std::to_string(taken.port())}}, "metrics not served: 127.0.0.1 port"},
    };
    for (const BadMetricsCase& c: cases)
    {
        auto settings = c.settings;
        startEngine(settings);
        settings["ServicePort"] = "1";
        toPtr(engine->setSettings(makePtr<StringMap>(settings).get()).value);
        const auto lines = m_log.linesContaining("m_metricsPort:");
        ASSERT_EQ(lines.size(), 1U) << c.says;
        EXPECT_NE(lines[0].find(c.says), std::string::npos) << lines[0];
        EXPECT_FALSE(engine->metricsServed());
        // The rest of the settings were taken all the same.
        EXPECT_EQ(engine->servicePort(), 1);

        m_log.clear();
        settings["MetricsPort"] = std::to_string(metricsPort);
        settings["MetricsAddress"] = "";
        toPtr(engine->setSettings(makePtr<StringMap>(settings).get()).value);
        EXPECT_TRUE(engine->metricsServed()) << c.says;
        EXPECT_EQ(httpRequest(metricsPort, "GET", "/metrics").first, 200);
        settings["MetricsPort"] = "0";
        toPtr(engine->setSettings(makePtr<StringMap>(settings).get()).value);
        EXPECT_FALSE(engine->metricsServed());
        EXPECT_EQ(httpRequest(metricsPort, "GET", "/metrics").first, -1);
        engine.reset();
        m_log.clear();
    }
}

// An IPv6 address is served, or refused with a line that says why where the machine has no
// IPv6 loopback.
TEST_F(EngineStatisticsTest, AnIpv6AddressIsServedOrRefusedClearly)
{
    startEngine({{"MetricsPort", std::to_string(metricsPort)}, {"MetricsAddress", "::1"}});
    const auto lines = m_log.linesContaining("m_metricsPort:");
    ASSERT_EQ(lines.size(), 1U);
    if (engine->metricsServed())
    {
        EXPECT_NE(lines[0].find("(metrics served at http://[::1]:" + std::to_string(metricsPort)),
            std::string::npos)
            << lines[0];
    }
    else
    {
        EXPECT_NE(lines[0].find(
                      "(metrics not served: ::1 port " + std::to_string(metricsPort) + ": bind: "),
            std::string::npos)
            << lines[0];
    }
}

// The defaults serve nothing and add no line to those the settings always gave.
TEST_F(EngineStatisticsTest, DefaultsServeNothingAndLogNothingNew)
{
    startEngine({{"MetricsPort", "0"}, {"MetricsAddress", "127.0.0.1"}});
    EXPECT_FALSE(engine->metricsServed());
    EXPECT_TRUE(m_log.linesContaining("m_metricsPort").empty());
}

} // namespace
} // namespace nx::vms_server_plugins::analytics::sample
