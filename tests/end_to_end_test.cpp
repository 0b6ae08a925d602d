// The built library driven as the server drives it, with the product's own constants: the
// relay binds the service port after its 5-second start-up delay and republishes on the
// loopback port 688 (binding it needs root or CAP_NET_BIND_SERVICE, which CI has). These
// tests share those ports and run one at a time.

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <zmq.hpp>

#include "host/packet_collector.h"
#include "host/plugin_host.h"
#include "tests/support/child_process.h"
#include "tests/support/wait_until.h"

namespace {

using namespace std::chrono_literals;
using zelvaron::host::ObservedPacket;
using zelvaron::host::PacketCollector;
using zelvaron::host::PluginHost;
using zelvaron::host::StartupOptions;
using zelvaron::testing::waitUntil;

// Reads the whole file; one that cannot be opened gives an empty string.
std::string readText(const std::string& path)
{
    std::ifstream file(path);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

constexpr char kCameraA[] = "{0A0A0A0A-1111-4222-8333-444455556666}";
constexpr char kCameraB[] = "{0B0B0B0B-1111-4222-8333-444455556666}";
// The same id as kCameraA without its braces. The JSON object is left open on purpose: each
// message appends its own fields and the closing brace.
constexpr char kRoutingA[] = R"({"src_uuid":"0A0A0A0A-1111-4222-8333-444455556666")";
// Set well away from small numbers such as the "timestamp":1.5 in a message, so a packet shows
// which clock its time came from.
constexpr std::int64_t kFrameUs = 1'734'870'000'000'000;

// Start-up delay, bind, and the agents' connection: generously more than 5 s.
constexpr auto kRelayReady = 30s;

// The path is relative, so this reads the log of the test's working directory. The file is read
// afresh on each call, which lets waitUntil poll it for new lines; while there is no file the text
// is empty and a search finds nothing.
std::string logText()
{
    std::ifstream file("log_zelvaron_0.log");
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

/** Stands in for the analytics server: a publisher connected to a service port. */
class AnalyticsServer
{
public:
    explicit AnalyticsServer(int port): m_socket(m_context, zmq::socket_type::pub)
    {
        // Without a linger of 0, closing the context could wait for messages that no peer ever
        // took.
        m_socket.set(zmq::sockopt::linger, 0);
        // The relay binds and this side connects. ZeroMQ connects in the background and retries,
        // so the object can be made before the relay's port is open.
        m_socket.connect("tcp://127.0.0.1:" + std::to_string(port));
    }

    void publish(const std::string& text)
    {
        m_socket.send(zmq::buffer(text), zmq::send_flags::none);
    }

    /**
     * Publishes the probe until a packet of the camera arrives: both hops (server to relay,
     * relay to agent) drop what is published before their connections stand.
     */
    bool publishUntilRelayed(
        const std::string& probe, PacketCollector& collector, const std::string& camera)
    {
        // Each round publishes one probe and gives it 200 ms to come back as a packet. Lost probes
        // cost only a round, and the whole attempt ends after kRelayReady.
        return waitUntil(
            [&]()
            {
                publish(probe);
                return collector
                    .waitFor(
                        [&](const ObservedPacket& p)
                        {
                            return p.camera == camera;
                        },
                        200ms)
                    .has_value();
            },
            kRelayReady);
    }

private:
    // The socket must close before its context ends, because ending the context waits for open
    // sockets. Members are destroyed in reverse order, so the context is declared first.
    zmq::context_t m_context;
    zmq::socket_t m_socket;
};

/** A meta message that every setting turns into a packet (with or without objects). */
std::string probeFor(const char* routing)
{
    return std::string(routing)
        + R"(,"meta":{"metadata":{"annotations":[{"track_id":999,"class":"car","bbox":[0,0,1,1]}]}}})";
}

class EndToEnd: public ::testing::Test
{
protected:
    EndToEnd(): m_host(ZELVARON_PLUGIN_PATH) { m_host.addObserver(&m_collector); }

    // The host holds a pointer to the collector. Declared first, the collector is built before the
    // host and destroyed after it, so packets that come during the host's shutdown still find it.
    PacketCollector m_collector;
    PluginHost m_host;
};

// Follows one event message and one meta message through the relay to the packets of camera A,
// with camera B running beside it to show that routing goes by the id in the message.
TEST_F(EndToEnd, EventAndMetaMessagesOnTheDefaultPortBecomeTheCamerasPackets)
{
    StartupOptions options;
    options.cameraIds = {kCameraA, kCameraB};
    m_host.start(options);
    m_host.pushFrameToAll(kFrameUs);

    AnalyticsServer server(9911);
    ASSERT_TRUE(server.publishUntilRelayed(probeFor(kRoutingA), m_collector, kCameraA));
    // Drops the packets of the probes, so that the indexes below start with the event message.
    m_collector.clear();

    // The settings page's defaults are in force: counter shown, metadata only for named tracks.
    server.publish(std::string(kRoutingA)
        + R"(,"caption":"LPR","description":"Gate 2","source":"lpr",)"
          R"("timestamp":1.5,"event":{"counter":{"value":[42]},"object_list":[{"tid":11,"class":"lp",)"
          R"("score":0.9,"bbox":{"x0":0.4,"y0":0.4,"x1":0.45,"y1":0.5},"lp_text":"ABC123","lp_group_str":"VIP"}]}})");
    // Sent on the same connection as the event, so it arrives after it. That order matters: track
    // 11 is known from the event by now, while track 12 is not.
    server.publish(std::string(kRoutingA)
        + R"(,"meta":{"metadata":{"annotations":[)"
          R"({"track_id":11,"class":"lp","bbox":[0.1,0.2,0.4,0.6],"lp_text":null},)"
          R"({"track_id":12,"class":"car","bbox":[0.5,0.5,0.6,0.6]}]}}})");

    // The event message gives three packets and the meta message one.
    ASSERT_TRUE(m_collector.waitForCount(4, 10s)) << m_collector.packetCount();
    const std::vector<ObservedPacket> packets = m_collector.packets();
    for (const ObservedPacket& packet: packets)
    {
        EXPECT_EQ(packet.camera, kCameraA);
        // The time is that of the pushed frame, not the 1.5 the event message carries.
        EXPECT_EQ(packet.timestampUs, kFrameUs);
    }

    // The counter object, then the event, then the event's objects, then the meta objects.
    ASSERT_EQ(packets[0].kind, ObservedPacket::Kind::object);
    ASSERT_EQ(packets[0].objects.size(), 1U);
    EXPECT_EQ(packets[0].objects[0].typeId, "zelvaron.plugin.obj_counter");
    // In microseconds: the counter stays for ten minutes, while the event below lasts 0.3 s and
    // its objects 1.2 s.
    EXPECT_EQ(packets[0].durationUs, 600'000'000);
    ASSERT_EQ(packets[0].objects[0].attributes.size(), 1U);
    EXPECT_EQ(packets[0].objects[0].attributes[0].name, "LPR");
    EXPECT_EQ(packets[0].objects[0].attributes[0].value, "42");

    EXPECT_EQ(packets[1].jsonLine,
        std::string(R"({"camera":")") + kCameraA
            + R"(","packet":"event","timestampUs":1734870000000000,"durationUs":300000,"events":[)"
              R"({"typeId":"zelvaron.plugin.evt_lpr","caption":"LPR","description":"Gate 2",)"
              R"("isActive":true,"confidence":1.0}]})");

    ASSERT_EQ(packets[2].objects.size(), 1U);
    const auto& plate = packets[2].objects[0];
    EXPECT_EQ(plate.typeId, "zelvaron.plugin.obj_lp");
    EXPECT_EQ(packets[2].durationUs, 1'200'000);
    // The box grows by 0.05 on each side. The message has x from 0.4 to 0.45 and y from 0.4 to
    // 0.5, so x becomes 0.35, the width 0.05 + 0.1 = 0.15 and the height 0.1 + 0.1 = 0.2.
    EXPECT_NEAR(plate.boundingBox.x, 0.35, 1e-6);
    EXPECT_NEAR(plate.boundingBox.width, 0.15, 1e-6);
    EXPECT_NEAR(plate.boundingBox.height, 0.2, 1e-6);

    // Track 12 was never named by an event: skipped. Track 11 inherits the event's texts.
    ASSERT_EQ(packets[3].objects.size(), 1U);
    const auto& annotation = packets[3].objects[0];
    // Both messages name track 11, so both objects must carry the same track id. The plate text
    // also comes from the event, as the annotation's own lp_text is null.
    EXPECT_EQ(annotation.trackId, plate.trackId);
    std::vector<std::string> attributes;
    for (const auto& attribute: annotation.attributes)
        attributes.push_back(attribute.name + "=" + attribute.value);
    EXPECT_EQ(attributes, (std::vector<std::string>{"caption=LPR", "plate=ABC123", "group=VIP"}));

    // Nothing of camera A's reached camera B.
    std::this_thread::sleep_for(300ms);
    // A packet that must not come cannot be waited for, so the test allows 300 ms for a stray one
    // and then checks the full list again.
    for (const ObservedPacket& packet: m_collector.packets())
        EXPECT_EQ(packet.camera, kCameraA);
}

// The relay's own fallback, not the settings page's default: a port that reads 0 (empty or
// not a number) when the relay first binds.
TEST_F(EndToEnd, AnEmptyServicePortFallsBackTo9911)
{
    StartupOptions options;
    options.cameraIds = {kCameraA};
    options.engineSettingOverrides = {{"ServicePort", ""}};
    m_host.start(options);
    m_host.pushFrameToAll(kFrameUs);

    AnalyticsServer server(9911);
    EXPECT_TRUE(server.publishUntilRelayed(probeFor(kRoutingA), m_collector, kCameraA));
    // The newline is part of the search, so a longer port number that merely begins with 9911
    // would not match.
    EXPECT_NE(logText().find("threadFuncZeromqLoop bind tcp://*:9911\n"), std::string::npos);
}

// Starts the relay with no settings delivered, then delivers a new port while it runs. The new
// port must be added to the first one, not take its place, so publishers on both are tried after
// the change.
TEST_F(EndToEnd, WithoutSettingsTheRelayBinds9011AndAPortChangeAddsABind)
{
    StartupOptions options;
    options.cameraIds = {kCameraA};
    options.deliverSettings = false;
    m_host.start(options);
    m_host.pushFrameToAll(kFrameUs);

    AnalyticsServer first(9011);
    ASSERT_TRUE(first.publishUntilRelayed(probeFor(kRoutingA), m_collector, kCameraA));
    EXPECT_NE(logText().find("threadFuncZeromqLoop bind tcp://*:9011\n"), std::string::npos);

    const auto outcome = m_host.deliverEngineSettings({{"ServicePort", "9911"}});
    (void) outcome;
    // The relay takes up the new port on its own thread, so the test waits for the bind line
    // before it connects there.
    ASSERT_TRUE(waitUntil(
        []()
        {
            return logText().find("threadFuncZeromqLoop bind tcp://*:9911\n") != std::string::npos;
        }));

    // Both ports relay from now on.
    m_collector.clear();
    AnalyticsServer second(9911);
    ASSERT_TRUE(second.publishUntilRelayed(probeFor(kRoutingA), m_collector, kCameraA));
    // Cleared again so that the next packet can be credited to the first port.
    m_collector.clear();
    ASSERT_TRUE(first.publishUntilRelayed(probeFor(kRoutingA), m_collector, kCameraA));

    // The agent kept its own initial settings: every annotation becomes an object.
    const auto packet = m_collector.packets().front();
    EXPECT_EQ(packet.durationUs, 300'000);
    EXPECT_EQ(packet.objects.size(), 1U);
}

// For 2 levels this gives [[0]].
std::string nested(std::size_t levels)
{
    return std::string(levels, '[') + "0" + std::string(levels, ']');
}

/** Annotations of tracks no event named: a packet without objects, and a long dump. */
std::string bigMetaMessage(int annotations)
{
    std::string text = std::string(kRoutingA) + R"(,"meta":{"metadata":{"annotations":[)";
    for (int i = 0; i < annotations; ++i)
    {
        text += (i == 0 ? "" : ",") + std::string(R"({"track_id":)") + std::to_string(i)
            + R"(,"class":"car","bbox":[0,0,1,1]})";
    }
    return text + "]}}}";
}

struct HostileCase
{
    const char* name;
    std::string text;
    /** The line the plug-in writes for it. */
    std::string line;
};

// One session for all of them: each costs its line, leaves the host as it was, and the
// camera's next normal message still arrives.
TEST_F(EndToEnd, HostileMessagesCostALineEachAndNormalOnesStillArrive)
{
    StartupOptions options;
    options.cameraIds = {kCameraA};
    options.deviceSettingOverrides = {{"enableDebugDump", "true"}};
    m_host.start(options);
    m_host.pushFrameToAll(kFrameUs);
    AnalyticsServer server(9911);
    ASSERT_TRUE(server.publishUntilRelayed(probeFor(kRoutingA), m_collector, kCameraA));

    const HostileCase cases[] = {
        {"deep",
            std::string(kRoutingA) + R"(,"meta":{"metadata":{"annotations":)" + nested(200'000)
                + "}}}",
            "threadFuncZeromqProcess exception: message refused: nested deeper than 64 levels"},
        {"oversized", std::string(kRoutingA) + R"(,"pad":")" + std::string(8 << 20, 'x') + "\"}",
            "threadFuncZeromqLoop connection of publisher 127.0.0.1 closed: by the publisher, "
            "silent past the heartbeat timeout, or for a message over 4194304 bytes or a "
            "malformed frame"},
        {"bigDump", bigMetaMessage(20'000), " more bytes left out]"},
    };
    for (const HostileCase& c: cases)
    {
        server.publish(c.text);
        ASSERT_TRUE(waitUntil(
            [&]()
            {
                return logText().find(c.line) != std::string::npos;
            }))
            << c.name;
        m_collector.clear();
        EXPECT_TRUE(server.publishUntilRelayed(probeFor(kRoutingA), m_collector, kCameraA))
            << c.name;
    }
    // Every message was dumped, none by more than its bound.
    EXPECT_LT(logText().size(), 256U * 1024);
}

// First the list names an address other than the publisher's, and the refusal must be logged with
// no packet reaching the camera. Then the list is replaced while the host runs, and a publisher
// from the same machine must get through.
TEST_F(EndToEnd, APublisherNotAllowedIsRefusedUntilTheListTakesIt)
{
    StartupOptions options;
    options.cameraIds = {kCameraA};
    options.engineSettingOverrides = {{"AllowedPublishers", "192.0.2.1"}};
    m_host.start(options);
    m_host.pushFrameToAll(kFrameUs);

    AnalyticsServer refused(9911);
    const std::string refusal =
        "threadFuncZeromqLoop refused publisher 127.0.0.1: not in AllowedPublishers";
    // Publishing goes on in every round until the refusal shows, so there are messages that could
    // have slipped through by then.
    ASSERT_TRUE(waitUntil(
        [&]()
        {
            refused.publish(probeFor(kRoutingA));
            std::this_thread::sleep_for(100ms);
            return logText().find(refusal) != std::string::npos;
        },
        kRelayReady));
    // Leaves time for a late packet before the count is taken as final.
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(m_collector.packetCount(), 0U);

    (void) m_host.deliverEngineSettings(
        {{"ServicePort", "9911"}, {"AllowedPublishers", "127.0.0.1"}});
    AnalyticsServer allowed(9911);
    EXPECT_TRUE(allowed.publishUntilRelayed(probeFor(kRoutingA), m_collector, kCameraA));
}

// Before the host starts, a program takes the loopback relay port and publishes forgeries.
TEST_F(EndToEnd, AProgramHoldingTheLoopbackPortNeitherStopsNorFeedsTheCameras)
{
    zmq::context_t context;
    zmq::socket_t impostor(context, zmq::socket_type::pub);
    impostor.set(zmq::sockopt::linger, 0);
    // This bind comes before the host starts, so it is the relay's own bind that finds the port
    // taken.
    impostor.bind("tcp://127.0.0.1:688");
    // The forged message is an event and the genuine probe is a meta message. They would give
    // different kinds of packet, so the kind tells whose message arrived.
    const std::string forged = std::string(kRoutingA)
        + R"(,"caption":"forged","description":"d","source":"intrusion","event":{}})";

    StartupOptions options;
    options.cameraIds = {kCameraA};
    m_host.start(options);
    m_host.pushFrameToAll(kFrameUs);
    AnalyticsServer server(9911);
    ASSERT_TRUE(waitUntil(
        [&]()
        {
            // Both publish in each round, so the forged messages have the same chances to arrive
            // as the genuine ones.
            impostor.send(zmq::buffer(forged), zmq::send_flags::dontwait);
            server.publish(probeFor(kRoutingA));
            return m_collector
                .waitFor(
                    [](const ObservedPacket& p)
                    {
                        return p.camera == kCameraA;
                    },
                    200ms)
                .has_value();
        },
        kRelayReady));

    // An event packet here would mean that a camera took a message from the program on the
    // loopback port.
    for (const ObservedPacket& packet: m_collector.packets())
        EXPECT_EQ(packet.kind, ObservedPacket::Kind::object) << packet.jsonLine;
    // Shows that the relay did run into the taken port; otherwise the checks above would prove
    // little.
    EXPECT_NE(logText().find("threadFuncZeromqLoop exception: Address already in use on bind "
                             "tcp://127.0.0.1:688"),
        std::string::npos);
}

TEST(EndToEndCommand, PrintsTheThreeManifestsWithoutRotatingTheLogOfTheWorkingDirectory)
{
    // Where the operator runs it may be the server's working directory, with its live log.
    std::ofstream("log_zelvaron_0.log") << "the server's live log\n";
    const auto result = zelvaron::testing::runToEnd(ZELVARON_HOST_PATH, {"--manifests"}, 60s);
    // Rotating would have moved this text to log_zelvaron_1.log, so both the unchanged content and
    // the absence of that file are checked.
    EXPECT_EQ(readText("log_zelvaron_0.log"), "the server's live log\n");
    EXPECT_FALSE(std::filesystem::exists("log_zelvaron_1.log"));
    ASSERT_EQ(result.exitCode, 0) << result.err;
    // All of standard output must be one JSON document; any other text printed there fails the
    // parse. The ordered type keeps the keys as printed, so the comparison below also covers their
    // order.
    const auto manifests = nlohmann::ordered_json::parse(result.out);
    std::vector<std::string> keys;
    for (const auto& item: manifests.items())
        keys.push_back(item.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"plugin", "engine", "deviceAgent"}));
    EXPECT_EQ(manifests["plugin"]["id"], "zelvaron.plugin");
    EXPECT_EQ(manifests["engine"]["streamTypeFilter"], "motion|compressedVideo|metadata");
    EXPECT_EQ(manifests["deviceAgent"]["eventTypes"].size(), 27U);
    EXPECT_EQ(manifests["deviceAgent"]["objectTypes"].size(), 13U);
}

// Runs the host as a separate process and reads its packets from the output file as they appear,
// then ends it with a signal and expects an orderly exit.
TEST(EndToEndCommand, MessagesPublishedWhileTheHostRunsComeOutAsJsonLines)
{
    zelvaron::testing::ChildProcess host(ZELVARON_HOST_PATH,
        {"--camera", kCameraA, "--duration", "30", "--output", "packets.jsonl"});

    // Reads the file from the start on each call; while it does not exist the result is empty.
    auto lines = []()
    {
        std::vector<nlohmann::json> result;
        std::ifstream file("packets.jsonl");
        for (std::string line; std::getline(file, line);)
            result.push_back(nlohmann::json::parse(line));
        return result;
    };

    zmq::context_t context;
    zmq::socket_t server(context, zmq::socket_type::pub);
    server.set(zmq::sockopt::linger, 0);
    server.connect("tcp://127.0.0.1:9911");
    const std::string event = std::string(kRoutingA)
        + R"(,"caption":"Intruder","description":"Zone 1","source":"intrusion","event":{"object_list":[)"
          R"({"tid":5,"class":"person","bbox":{"x0":0.1,"y0":0.1,"x1":0.9,"y1":0.8}}]}})";
    // The event is sent again and again because the first ones go out before the connections
    // stand. The file may therefore hold its packets more than once.
    ASSERT_TRUE(waitUntil(
        [&]()
        {
            server.send(zmq::buffer(event), zmq::send_flags::none);
            std::this_thread::sleep_for(200ms);
            return !lines().empty();
        },
        kRelayReady));
    // Once is enough here: a packet in the file shows that the path from this socket to the camera
    // already works.
    server.send(
        zmq::buffer(std::string(kRoutingA)
            + R"(,"meta":{"metadata":{"annotations":[{"track_id":5,"class":"person","bbox":[0.2,0.2,0.5,0.9]}]}}})"),
        zmq::send_flags::none);
    // The event's box is 0.8 wide and the annotation's 0.5 - 0.2 = 0.3. A width under 0.31 in the
    // last line therefore means that the meta message has come through, and not another copy of
    // the event.
    ASSERT_TRUE(waitUntil(
        [&]()
        {
            const auto all = lines();
            return !all.empty() && all.back().contains("objects")
                && all.back()["objects"].size() == 1U
                && all.back()["objects"][0]["boundingBox"]["width"].get<double>() < 0.31;
        }));

    host.signal(SIGTERM);
    // An exit code of 0 shows that the host handled the signal and stopped by itself, where an
    // unhandled SIGTERM would have killed it.
    ASSERT_EQ(host.wait(20s), 0) << host.err();

    const auto all = lines();
    const auto& eventLine = *std::find_if(all.begin(), all.end(),
        [](const nlohmann::json& line)
        {
            return line["packet"] == "event";
        });
    EXPECT_EQ(eventLine["camera"], kCameraA);
    EXPECT_EQ(eventLine["events"][0]["typeId"], "zelvaron.plugin.evt_intrusion");
    EXPECT_EQ(eventLine["events"][0]["caption"], "Intruder");
    EXPECT_EQ(eventLine["durationUs"], 300000);

    const auto& meta = all.back();
    const std::string trackId = meta["objects"][0]["trackId"];
    // The track number 5 of the message comes out as a UUID in its 38-character form, braces
    // included.
    EXPECT_EQ(trackId.size(), 38U);
    EXPECT_EQ(meta["objects"][0]["typeId"], "zelvaron.plugin.obj_person");
    EXPECT_EQ(meta["objects"][0]["attributes"][0]["name"], "caption");
    // The annotation has no caption of its own; the text comes from the earlier event that named
    // the same track.
    EXPECT_EQ(meta["objects"][0]["attributes"][0]["value"], "Intruder");
}

} // namespace

TEST(EndToEndCommand, CheckOfTheBuiltLibraryPasses)
{
    const auto result = zelvaron::testing::runToEnd(
        ZELVARON_HOST_PATH, {"--check", "--plugin", ZELVARON_PLUGIN_PATH}, 60s);
    EXPECT_EQ(result.exitCode, 0) << result.out << result.err;
    // The newline at the front ties the match to the start of a line, here and in the searches
    // below.
    EXPECT_THAT(result.out, ::testing::HasSubstr("\nneeds     libzmq.so.5 "));
    EXPECT_THAT(result.out,
        ::testing::HasSubstr(
            "\nplug-in   Zelvaron Analytics Plugin (zelvaron.plugin) version 1.1.0 by Zelvaron,"
            " SDK 4.1.0 R9\n"));
    EXPECT_THAT(result.out,
        ::testing::HasSubstr(
            "\nsetting   ServicePort \"Service Port\" (SpinBox): default 9911, 1024 to 65535\n"
            "setting   AllowedPublishers \"Allowed Publishers\" (TextField): default \"\"\n"
            "setting   ServiceAddress \"Service Address\" (TextField): default \"*\"\n"));
    EXPECT_THAT(result.out,
        ::testing::HasSubstr(
            "\nport      9911 on all interfaces, for the analytics server: free\n"));
    EXPECT_THAT(result.out, ::testing::EndsWith("\nresult    passed\n"));
    // A check must leave no log behind. This needs a working directory without a log from an
    // earlier test.
    EXPECT_FALSE(std::filesystem::exists("log_zelvaron_0.log"));
}

// A list the engine cannot parse refuses every publisher: the operator hears of it before the
// server does.
TEST(EndToEndCommand, CheckOfTheBuiltLibraryNamesAnAllowedPublishersListThatRefusesEveryone)
{
    // The two addresses are separated by a semicolon, which the engine does not accept. It then
    // refuses everyone instead of using the part it could read.
    const auto result = zelvaron::testing::runToEnd(ZELVARON_HOST_PATH,
        {"--check", "--plugin", ZELVARON_PLUGIN_PATH, "--engine-setting",
            "AllowedPublishers=10.0.5.20; 10.0.5.21"},
        60s);
    // A single problem is enough to turn the exit code to 1, so scripts can rely on it without
    // reading the text.
    EXPECT_EQ(result.exitCode, 1) << result.out << result.err;
    EXPECT_THAT(result.out,
        ::testing::HasSubstr(
            "\nPROBLEM   the engine's log: settingsReceived "
            "m_allowedPublishers:10.0.5.20; 10.0.5.21 (malformed, every publisher is refused: "));
    EXPECT_THAT(result.out, ::testing::EndsWith("\nresult    1 problem(s)\n"));
    EXPECT_FALSE(std::filesystem::exists("log_zelvaron_0.log"));
}

namespace {

bool commandWorks(const std::string& command)
{
    // The shell runs the command, so shell built-ins such as "command -v" work too. Its output is
    // discarded and only an exit status of 0 counts.
    return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

/** A folder that the user nobody may enter, removed with what it holds when it goes. */
class OpenFolder
{
public:
    // mkdtemp puts a unique name in place of the X characters and makes a folder only its owner
    // may enter. The mode is opened afterwards because the host, running as nobody, must write its
    // packets and log there.
    OpenFolder()
    {
        char name[] = "/tmp/zelvaron-unprivileged-XXXXXX";
        if (::mkdtemp(name))
            m_path = name;
        ::chmod(m_path.c_str(), 0777);
    }
    ~OpenFolder() { std::filesystem::remove_all(m_path); }

    const std::string& path() const { return m_path; }

private:
    std::string m_path;
};

} // namespace

// The normal deployment: the server runs as an ordinary user, who may not bind port 688. Root
// makes a network of the test's own (no other program's ports) and runs the host as nobody.
TEST(EndToEndCommand, AsAnUnprivilegedUserTheCamerasStillGetTheirMessages)
{
    // Each condition is something the command below depends on, and the trials run in network
    // namespaces of their own, so they change nothing on the machine. Where one fails, the test is
    // skipped, not failed.
    if (::geteuid() != 0 || !commandWorks("unshare -n true") || !commandWorks("command -v setpriv")
        || !commandWorks("unshare -n ip link set lo up"))
    {
        GTEST_SKIP() << "needs root, unshare, setpriv and ip to run the host as nobody";
    }
    const OpenFolder folder;
    const std::filesystem::path dir = folder.path();
    // The build folder may be closed to nobody, so the program and the library are copied. They
    // keep their file names, since the command starts ./zelvaron-host.
    for (const char* file: {ZELVARON_HOST_PATH, ZELVARON_PLUGIN_PATH})
    {
        const auto copy = dir / std::filesystem::path(file).filename();
        std::filesystem::copy_file(file, copy);
        ::chmod(copy.c_str(), 0755);
    }
    {
        // Five copies of the probe to replay, so that one lost while connections are being set up
        // does not decide the test.
        std::ofstream recording(dir / "recording.jsonl");
        for (int i = 0; i < 5; ++i)
            recording << probeFor(kRoutingA) << "\n";
    }

    // A sanitizer's suppressions must be readable by nobody as well.
    std::string sanitizerOptions;
    if (const char* options = std::getenv("TSAN_OPTIONS"))
    {
        sanitizerOptions = options;
        const std::string key = "suppressions=";
        const std::size_t at = sanitizerOptions.find(key);
        if (at != std::string::npos)
        {
            const std::size_t start = at + key.size();
            // The path ends at a space or a colon. In "a=1:suppressions=/x/t.supp:b=2" it is
            // /x/t.supp. If it is the last option, end is npos and substr takes the rest of the
            // text.
            const std::size_t end = sanitizerOptions.find_first_of(" :", start);
            const std::string file = sanitizerOptions.substr(start, end - start);
            const auto copy = dir / "tsan.supp";
            std::filesystem::copy_file(file, copy);
            ::chmod(copy.c_str(), 0644);
            // Only the path is exchanged; the other options stay as they were.
            sanitizerOptions.replace(start, file.size(), copy.string());
        }
    }
    // The order matters. A new network namespace starts with its loopback interface down, and
    // bringing it up needs root, so the change to nobody comes last. Each exec replaces the shell
    // before it, so the exit code that comes back is the host's own.
    const std::string command = "cd " + dir.string() + " && export TSAN_OPTIONS=\""
        + sanitizerOptions
        + "\" && exec unshare -n sh -c "
          "'ip link set lo up && exec setpriv --reuid=nobody --regid=nogroup --clear-groups "
          "./zelvaron-host --replay recording.jsonl --camera "
        + kCameraA + " --rate 20 --quiet --output packets.jsonl'";
    const auto result = zelvaron::testing::runToEnd("/bin/sh", {"-c", command}, 60s);
    ASSERT_EQ(result.exitCode, 0) << result.err;

    std::ifstream packets(dir / "packets.jsonl");
    int lines = 0;
    for (std::string line; std::getline(packets, line);)
        ++lines;
    // One line is enough: a packet reached the camera although the relay could not bind its
    // loopback port.
    EXPECT_GT(lines, 0) << result.err;
    std::ifstream log(dir / "log_zelvaron_0.log");
    std::stringstream text;
    text << log.rdbuf();
    // The refused bind shows that the host really ran without the privilege; as root it would have
    // got the port and the test would prove nothing.
    EXPECT_NE(text.str().find("threadFuncZeromqLoop exception: Permission denied on bind "
                              "tcp://127.0.0.1:688"),
        std::string::npos)
        << text.str();
}
