/*
 * Runs whole agents against a fake relay and checks what comes out: packets at a recording
 * handler, log lines, and the values the agent's getters return. A message travels from the
 * relay's socket through the agent's own intake thread to the handler, while frames and settings
 * are delivered from the test's thread. Tests that expect packets therefore keep one order: wait
 * for the subscription, push a frame, publish, then wait for the packets. The cases cover the
 * subscription prefix, settings parsing, frame timestamps, packet order, track ids across a
 * silence, and the stop.
 */
#include "device_agent/device_agent.h"

#include <climits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <nx/sdk/analytics/i_metadata_packet.h>
#include <nx/sdk/i_settings_response.h>
#include <nx/sdk/ptr.h>
#include <nx/sdk/uuid_helper.h>

#include "tests/support/agent_test_support.h"
#include "tests/support/fake_relay.h"

namespace nx::vms_server_plugins::analytics::sample {
namespace {

using zelvaron::testing::FakeRelay;
using zelvaron::testing::FakeUncompressedVideoFrame;

constexpr char kCameraId[] = "{1F2E3D4C-5B6A-4978-8695-A4B3C2D1E0F9}";
// The opening bytes of a JSON object, left unclosed: tests append the remaining members and the
// last brace. ZeroMQ matches a subscription byte by byte from the start of a message, so a space
// or another member put first would keep the message from the agent.
constexpr char kPrefix[] = R"({"src_uuid":"1F2E3D4C-5B6A-4978-8695-A4B3C2D1E0F9")";

/** An agent on a fake relay, with the host's handler installed. */
class DeviceAgentTest: public ::testing::Test
{
protected:
    Ptr<DeviceAgent> makeAgent(
        const std::string& id = kCameraId, std::chrono::milliseconds pollPeriod = 20ms)
    {
        IntakeConfig config;
        config.relayEndpoint = m_relay.endpoint();
        config.pollPeriod = pollPeriod;
        auto agent = makePtr<DeviceAgent>(makePtr<FakeDeviceInfo>(id).get(), config);
        // The intake thread is already running here. The loop drops messages until a frame has
        // been delivered, so the handler only has to be installed before the first frame.
        agent->setHandler(m_handler.get());
        return agent;
    }

    /** The agent subscribed and a frame delivered: ready for messages. */
    Ptr<DeviceAgent> makeReadyAgent(std::int64_t frameTimestampUs = 1'000'000)
    {
        // The subscription must reach the relay before a test publishes, since ZeroMQ discards
        // messages nobody has subscribed to yet; the frame must come first too, as it supplies the
        // packets' timestamp.
        auto agent = makeAgent();
        EXPECT_TRUE(m_relay.waitForSubscription(kPrefix));
        pushFrame(*agent, frameTimestampUs);
        return agent;
    }

    // Returns everything recorded since the test began, not just the newest packets, so a second
    // wait must count the earlier ones too. A timeout records a failure but still returns,
    // possibly with fewer packets; check the size before indexing.
    std::vector<Ptr<IMetadataPacket>> waitForPackets(size_t count)
    {
        EXPECT_TRUE(m_handler->waitForPacketCount(count))
            << "packets: " << m_handler->packetCount();
        return m_handler->packets();
    }

    // Empty when the packet is not an object packet or does not hold exactly one object, so a
    // caller should assert the result before using it.
    static Ptr<const IObjectMetadata> onlyObject(const Ptr<IMetadataPacket>& packet)
    {
        const auto objects = queryInterfacePtr<IObjectMetadataPacket>(packet);
        if (!objects || objects->count() != 1)
            return nullptr;
        // at() hands over a reference, which toPtr() adopts without adding another.
        return toPtr(objects->at(0));
    }

    // Members are destroyed in reverse order, so the log capture outlives the relay and the
    // handler. Agents are locals of the test bodies, so their threads are joined before any of
    // these go.
    LogCapture m_log;
    FakeRelay m_relay;
    Ptr<RecordingDeviceAgentHandler> m_handler = makePtr<RecordingDeviceAgentHandler>();
};

TEST_F(DeviceAgentTest, LogsItsSubscriptionPrefixAndStartsWithItsOwnSettings)
{
    auto agent = makeAgent();

    EXPECT_EQ(agent->subscriptionPrefix(), kPrefix);
    // 13 characters up to the opening quote of the id, 36 of the id without its braces, and the
    // closing quote.
    EXPECT_EQ(agent->subscriptionPrefix().size(), 50U);
    // Comparing the whole vector also proves that the line is written just once.
    EXPECT_EQ(m_log.linesContaining("DeviceAgent m_zeromqFilter:"),
        std::vector<std::string>{
            std::string("[device_{1F2E3D4C..}] DeviceAgent m_zeromqFilter: ") + kPrefix});

    // No settings have been delivered yet, so these are the members' initial values.
    EXPECT_EQ(agent->enableMetadata(), 1);
    EXPECT_EQ(agent->skipNullFaceObject(), 1);
    EXPECT_EQ(agent->skipNullPlateObject(), 1);
    EXPECT_EQ(agent->showCounter(), 0);
    EXPECT_EQ(agent->enableDebugDump(), 0);
    EXPECT_EQ(agent->timeCorrection(), 0);
    EXPECT_EQ(agent->lastFrameTimestampUs(), 0);
}

TEST_F(DeviceAgentTest, IdsOfAnyLengthGiveABoundedPrefix)
{
    const std::string longId = "{" + std::string(300, 'A') + "}";
    struct Case
    {
        std::string id;
        std::string prefix;
    };
    // The id loses its first and last characters whatever they are, so "ab" gives the same empty
    // body as "{}". The long id is cut so that the whole prefix has 127 characters: 13 of opening
    // and 114 of the id, with no room left for the closing quote.
    const Case cases[] = {
        {"{}", R"({"src_uuid":"")"},
        {"ab", R"({"src_uuid":"")"},
        {longId, std::string(R"({"src_uuid":")") + std::string(127 - 13, 'A')},
    };
    for (const Case& c: cases)
    {
        auto agent = makeAgent(c.id);
        EXPECT_EQ(agent->subscriptionPrefix(), c.prefix) << c.id;
    }
}

// The host's device information may give no id at all: the agent then has the empty id (an
// empty prefix body, as for "{}") instead of reading through a null pointer.
TEST_F(DeviceAgentTest, ADeviceWithoutAnIdGetsTheEmptyIdsPrefix)
{
    class DeviceWithoutId: public RefCountable<IDeviceInfo>
    {
    public:
        const char* id() const override { return nullptr; }
        const char* name() const override { return "camera"; }
    };
    // Built by hand because makeAgent() takes the id as a std::string, which cannot stand for a
    // null pointer.
    IntakeConfig config;
    config.relayEndpoint = m_relay.endpoint();
    config.pollPeriod = 20ms;

    const auto agent = makePtr<DeviceAgent>(makePtr<DeviceWithoutId>().get(), config);

    EXPECT_EQ(agent->subscriptionPrefix(), R"({"src_uuid":"")");
}

TEST_F(DeviceAgentTest, FrameTimestampsTakeTheCorrectionOnlyForCompressedFrames)
{
    auto agent = makeAgent();
    // The setting is in milliseconds and timestamps in microseconds: 1'000'000 - 200 * 1000 =
    // 800'000.
    applySettings(*agent, {{"timeCorrection", "-200"}});

    ASSERT_TRUE(pushFrame(*agent, 1'000'000).isOk());
    EXPECT_EQ(agent->lastFrameTimestampUs(), 800'000);

    // An uncompressed frame stores its timestamp as it is, with the correction of -200 still in
    // force.
    const auto frame = makePtr<FakeUncompressedVideoFrame>(1'000'000);
    ASSERT_TRUE(agent->pushDataPacket(frame.get()).isOk());
    EXPECT_EQ(agent->lastFrameTimestampUs(), 1'000'000);

    // Beyond what the settings page allows, yet computed in 64 bits without wrapping.
    applySettings(*agent, {{"timeCorrection", "2147483647"}});
    ASSERT_TRUE(pushFrame(*agent, 1'000'000).isOk());
    EXPECT_EQ(agent->lastFrameTimestampUs(), 1'000'000 + 2'147'483'647LL * 1000);

    // The result is below zero, -2'147'482'648'000, and is stored unclamped.
    applySettings(*agent, {{"timeCorrection", "-2147483648"}});
    ASSERT_TRUE(pushFrame(*agent, 1'000'000).isOk());
    EXPECT_EQ(agent->lastFrameTimestampUs(), 1'000'000 - 2'147'483'648LL * 1000);
}

TEST_F(DeviceAgentTest, FlagsAreOnOnlyForTheExactTextTrue)
{
    auto agent = makeAgent();
    struct Case
    {
        const char* text;
        int expected;
    };
    const Case cases[] = {
        {"true", 1},
        {"True", 0},
        {"TRUE", 0},
        {"1", 0},
        {"yes", 0},
        {"true ", 0},
        {" true", 0},
        {"", 0},
        {"false", 0},
    };
    // One agent serves all the cases: the first turns all five flags on, so the second shows that
    // "True" turns them off again.
    for (const Case& c: cases)
    {
        applySettings(*agent,
            {{"enableMetadata", c.text}, {"enableDebugDump", c.text},
                {"skipNullFaceObject", c.text}, {"skipNullPlateObject", c.text},
                {"showCounter", c.text}});
        EXPECT_EQ(agent->enableMetadata(), c.expected) << '"' << c.text << '"';
        EXPECT_EQ(agent->enableDebugDump(), c.expected) << '"' << c.text << '"';
        EXPECT_EQ(agent->skipNullFaceObject(), c.expected) << '"' << c.text << '"';
        EXPECT_EQ(agent->skipNullPlateObject(), c.expected) << '"' << c.text << '"';
        EXPECT_EQ(agent->showCounter(), c.expected) << '"' << c.text << '"';
    }
}

// Each delivery replaces the flags as a whole: one that is left out becomes 0 and keeps neither
// its earlier value nor its initial 1.
TEST_F(DeviceAgentTest, AFlagMissingFromADeliveryIsOff)
{
    auto agent = makeAgent();
    ASSERT_EQ(agent->enableMetadata(), 1);
    applySettings(*agent, {{"showCounter", "true"}});
    EXPECT_EQ(agent->enableMetadata(), 0);
    EXPECT_EQ(agent->skipNullFaceObject(), 0);
    EXPECT_EQ(agent->showCounter(), 1);
}

TEST_F(DeviceAgentTest, TimeCorrectionTakesOnlyTextsThatConvertWhole)
{
    struct Case
    {
        const char* text;
        int expected;
    };
    // The number's base follows its prefix, so "0x10" is 16 and "010" is octal 8. Leading space is
    // accepted, but anything left after the digits rejects the text, as does a value beyond int,
    // such as 3000000000.
    const Case cases[] = {
        {"-200", -200},
        {"+15", 15},
        {" 7", 7},
        {"0x10", 16},
        {"010", 8},
        // These leave the value before them (42).
        {"7 ", 42},
        {"12ms", 42},
        {"abc", 42},
        {"-", 42},
        {"", 42},
        {"3000000000", 42},
    };
    // Each case starts from 42, so a rejected text, which keeps 42, can be told from one that was
    // converted or reset to 0.
    for (const Case& c: cases)
    {
        auto agent = makeAgent();
        applySettings(*agent, {{"timeCorrection", "42"}});
        applySettings(*agent, {{"timeCorrection", c.text}});
        EXPECT_EQ(agent->timeCorrection(), c.expected) << '"' << c.text << '"';
    }

    // With no earlier delivery, a rejected text leaves the initial 0.
    auto fresh = makeAgent();
    applySettings(*fresh, {{"timeCorrection", "12ms"}});
    EXPECT_EQ(fresh->timeCorrection(), 0);
}

TEST_F(DeviceAgentTest, EveryDeliveryLogsTheSixValuesInOrderAfterTheReceivedSettings)
{
    auto agent = makeAgent();
    m_log.clear();
    applySettings(*agent,
        {{"enableMetadata", "true"}, {"enableDebugDump", "true"}, {"skipNullFaceObject", "true"},
            {"skipNullPlateObject", "true"}, {"showCounter", "true"}, {"timeCorrection", "250"}});

    // The intake thread may write its start line at any moment meanwhile.
    std::vector<std::string> lines;
    for (const std::string& line: m_log.lines())
    {
        if (line.find("threadFuncZeromqProcess") == std::string::npos)
            lines.push_back(line);
    }
    // One line for the received settings and one for each of the six values; any other line from
    // this thread would fail the test here.
    ASSERT_EQ(lines.size(), 7U);
    EXPECT_NE(lines[0].find("Received settings"), std::string::npos) << lines[0];
    const std::string prefix = "[device_{1F2E3D4C..}] settingsReceived";
    const std::vector<std::string> expected = {
        prefix + " m_enableMetadata:1",
        prefix + " m_enableDebugDump:1",
        prefix + " m_skipNullFaceObject:1",
        prefix + " m_skipNullPlateObject:1",
        prefix + " m_showCounter:1",
        prefix + " m_timeCorrection:250",
    };
    EXPECT_EQ(std::vector<std::string>(lines.end() - 6, lines.end()), expected);
}

TEST_F(DeviceAgentTest, TheSettingsResponseIsEmpty)
{
    auto agent = makeAgent();
    const Result<const ISettingsResponse*> result = agent->setSettings(makePtr<StringMap>().get());
    ASSERT_TRUE(result.isOk());
    // The caller owns the returned response, and toPtr() takes over that reference so that it is
    // released at the end of the test.
    const auto response = toPtr(result.value);
    ASSERT_TRUE(response);
    EXPECT_EQ(toPtr(response->values()), nullptr);
    EXPECT_EQ(toPtr(response->errors()), nullptr);
}

TEST_F(DeviceAgentTest, AMessageWithEventAndMetaGivesCounterEventEventObjectsAndMetaInOrder)
{
    auto agent = makeReadyAgent(5'000'000);
    applySettings(*agent, {{"showCounter", "true"}, {"enableMetadata", "true"}});

    // The event and the annotation use the same track number, 3, but different class names,
    // "human" and "person".
    m_relay.publish(std::string(kPrefix)
        + R"(,"caption":"Count","description":"d","source":"people_counting",)"
          R"("event":{"counter":{"value":[1622]},"object_list":[{"tid":3,"class":"human","bbox":{"x0":0.1,"y0":0.1,"x1":0.9,"y1":0.8}}]},)"
          R"("meta":{"metadata":{"annotations":[{"track_id":3,"class":"person","bbox":[0.1,0.2,0.4,0.6]}]}}})");

    const auto packets = waitForPackets(4);
    ASSERT_EQ(packets.size(), 4U);

    // The counter comes first because the event builder pushes it itself, before returning the
    // event packet to its caller.
    const auto counter = onlyObject(packets[0]);
    ASSERT_TRUE(counter);
    EXPECT_STREQ(counter->typeId(), "zelvaron.plugin.obj_counter");
    EXPECT_EQ(counter->trackId(), agent->counterTrackId());
    // Ten minutes, in microseconds.
    EXPECT_EQ(packets[0]->durationUs(), 600'000'000);

    const auto events = queryInterfacePtr<IEventMetadataPacket>(packets[1]);
    ASSERT_TRUE(events);
    EXPECT_STREQ(toPtr(events->at(0))->typeId(), "zelvaron.plugin.evt_people_counting");

    const auto eventObject = onlyObject(packets[2]);
    const auto metaObject = onlyObject(packets[3]);
    ASSERT_TRUE(eventObject);
    ASSERT_TRUE(metaObject);
    EXPECT_STREQ(eventObject->typeId(), "zelvaron.plugin.obj_person");
    // Track ids are derived from the number alone within one track base, so the event's object and
    // the annotation share one track.
    EXPECT_EQ(eventObject->trackId(), metaObject->trackId());
    EXPECT_EQ(eventObject->trackId(), agent->trackUuidFor(3));

    // The stamp is that of the latest frame; the message carries no time of its own.
    for (const auto& packet: packets)
        EXPECT_EQ(packet->timestampUs(), 5'000'000);
}

TEST_F(DeviceAgentTest, MessagesBeforeTheFirstFrameAreDroppedSilently)
{
    auto agent = makeAgent();
    applySettings(*agent, {{"enableMetadata", "true"}, {"enableDebugDump", "true"}});
    ASSERT_TRUE(m_relay.waitForSubscription(kPrefix));

    const std::string meta = std::string(kPrefix)
        + R"(,"meta":{"metadata":{"annotations":[{"track_id":TID,"class":"car","bbox":[0,0,1,1]}]}}})";
    // Puts a track number in place of the three letters TID, so that the two messages differ only
    // in their track and the packet shows which one was translated.
    auto withTrack = [&](const char* tid)
    {
        std::string text = meta;
        return text.replace(text.find("TID"), 3, tid);
    };

    m_relay.publish(withTrack("1"));
    // Wait out several polls so that the dropped message surely arrived before the frame.
    std::this_thread::sleep_for(200ms);
    ASSERT_TRUE(pushFrame(*agent, 2'000'000).isOk());
    m_relay.publish(withTrack("2"));

    const auto packets = waitForPackets(1);
    ASSERT_EQ(packets.size(), 1U);
    EXPECT_EQ(onlyObject(packets[0])->trackId(), agent->trackUuidFor(2));
    // With the debug dump on, a translated message leaves such a line. The loop drops the early
    // message before translation, so only the second one is logged.
    EXPECT_EQ(m_log.linesContaining("recv_msg").size(), 1U);
    EXPECT_TRUE(m_log.linesContaining("exception").empty());
}

TEST_F(DeviceAgentTest, TwoAgentsOfOneCameraBothReceiveItsMessages)
{
    auto first = makeAgent();
    ASSERT_TRUE(m_relay.waitForSubscription(kPrefix));
    auto second = makeAgent();
    ASSERT_TRUE(m_relay.waitForSubscription(kPrefix));
    pushFrame(*first, 1'000'000);
    pushFrame(*second, 1'000'000);
    EXPECT_EQ(first->subscriptionPrefix(), second->subscriptionPrefix());

    m_relay.publish(std::string(kPrefix)
        + R"(,"caption":"c","description":"d","source":"intrusion","event":{}})");

    // Both agents push to the same handler, so one event packet from each makes two. The empty
    // event object adds no counter or object packet.
    const auto packets = waitForPackets(2);
    EXPECT_EQ(packets.size(), 2U);
}

TEST_F(DeviceAgentTest, ALongSilenceGivesLaterTracksANewBase)
{
    IntakeConfig config;
    config.relayEndpoint = m_relay.endpoint();
    config.pollPeriod = 10ms;
    // The track base is renewed when the count of empty polls exceeds the limit, so on the fourth
    // one, after about 40 ms of silence. The config supplies no counter, so the process-wide one
    // is used, which every agent in the process advances.
    config.idleLimit = 3;
    auto agent = makePtr<DeviceAgent>(makePtr<FakeDeviceInfo>(kCameraId).get(), config);
    agent->setHandler(m_handler.get());
    ASSERT_TRUE(m_relay.waitForSubscription(kPrefix));
    pushFrame(*agent, 1'000'000);

    const std::string message = std::string(kPrefix)
        + R"(,"meta":{"metadata":{"annotations":[{"track_id":77,"class":"car","bbox":[0,0,1,1]}]}}})";
    m_relay.publish(message);
    // The first packet must be recorded before the silence begins, otherwise both messages could
    // be translated with the same base.
    ASSERT_EQ(waitForPackets(1).size(), 1U);
    // Many more empty polls than the limit.
    std::this_thread::sleep_for(300ms);
    m_relay.publish(message);
    const auto packets = waitForPackets(2);
    ASSERT_EQ(packets.size(), 2U);

    const Uuid before = onlyObject(packets[0])->trackId();
    const Uuid after = onlyObject(packets[1])->trackId();
    EXPECT_NE(before, after);
    // Only the base changes: the last four of the 16 bytes stay the same for the same track
    // number, 77.
    EXPECT_TRUE(std::equal(before.bytes.begin() + 12, before.bytes.end(), after.bytes.begin() + 12))
        << UuidHelper::toStdString(before) << " " << UuidHelper::toStdString(after);
}

// In the middle of an hour-long poll: the release returning at all shows that the stop woke
// the thread instead of waiting the poll out.
TEST_F(DeviceAgentTest, DestroyingAnIdleAgentEndsItsThreadWithTheEndLine)
{
    auto agent = makeAgent(kCameraId, 1h);
    ASSERT_TRUE(m_relay.waitForSubscription(kPrefix));
    // Drops the only reference, so the destructor joins the thread before this returns and the end
    // line can be read without waiting.
    agent.reset();

    const auto lines = m_log.linesContaining("threadFuncZeromqProcess");
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "[device_{1F2E3D4C..}] threadFuncZeromqProcess terminated!!");
}

} // namespace
} // namespace nx::vms_server_plugins::analytics::sample
