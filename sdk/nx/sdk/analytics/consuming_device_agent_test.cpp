/*
 * Tests ConsumingDeviceAgent through TestAgent, a derived agent whose hooks record that they ran
 * and answer what the test has set. The fixture gives each test a log capture, an agent and a
 * recording handler, which the agent does not know until the test calls setHandler(). A
 * parametrised test covers how the data-packet entry dispatches or refuses a packet. The others
 * cover settings, pulled and pushed metadata, handler replacement and a push that races with it.
 * Ownership is checked by reference counts: after a call they show who still holds the object.
 */
#include <atomic>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <nx/sdk/analytics/consuming_device_agent.h>
#include <nx/sdk/analytics/metadata.h>
#include <nx/sdk/ptr.h>
#include <nx/sdk/result_helpers.h>
#include <nx/sdk/settings_response.h>
#include <nx/sdk/string_map.h>
#include <nx/sdk/testing/host_fakes.h>

#include "diagnostics/log_capture.h"

namespace nx::sdk::analytics {
namespace {

using zelvaron::testing::BrokenStringMap;
using zelvaron::testing::LogCapture;
using zelvaron::testing::release;
namespace fakes = zelvaron::testing;

constexpr const char* kDeviceId = "{5F0C2A9B-1234-4321-8888-0123456789AB}";
// The first 10 characters of "_" plus the id are "_{5F0C2A9B"; "[device" goes before them and
// "..}] " after.
constexpr const char* kPrefix = "[device_{5F0C2A9B..}] ";

// Makes the protected parts of the base public for the tests and lets them steer the hooks through
// plain fields. The fields have no lock, so they are to be set while no other thread is inside the
// agent.
class TestAgent: public ConsumingDeviceAgent
{
public:
    // The temporary device info lives until the base constructor returns, which is long enough
    // because the base copies the id and keeps no pointer.
    explicit TestAgent(const char* deviceId = kDeviceId, bool enableOutput = true):
        ConsumingDeviceAgent(makePtr<fakes::FakeDeviceInfo>(deviceId).get(), enableOutput)
    {}

    /** Which hooks ran, in order. */
    std::vector<std::string> calls;
    // Shared by the three frame hooks; the pull has its own answer so that a test can fail it
    // alone.
    bool hookAnswer = true;
    bool pullAnswer = true;
    // Starts as a lambda that does nothing, because calling an empty std::function throws, and the
    // guard would turn that into an internal error.
    std::function<void()> onHook = []() {};
    /** Handed out by the next pullMetadataPackets(). */
    std::vector<Ptr<IMetadataPacket>> toPull;
    int settingsCalls = 0;
    // Read inside settingsReceived(), so it shows what the store held at that moment and not after
    // the call.
    std::string seenSetting;

    using ConsumingDeviceAgent::printPrefix;
    using ConsumingDeviceAgent::pushMetadataPacket;
    using ConsumingDeviceAgent::settingValue;

    // The base leaves this entry to the derived agent. No test here calls it, so it fills in no
    // result.
    void doSetNeededMetadataTypes(Result<void>*, const IMetadataTypes*) override {}

protected:
    std::string manifestString() const override { return R"({"eventTypes":[]})"; }

    bool pushCompressedVideoFrame(const ICompressedVideoPacket*) override
    {
        return hook("pushCompressedVideoFrame");
    }
    bool pushUncompressedVideoFrame(const IUncompressedVideoFrame*) override
    {
        return hook("pushUncompressedVideoFrame");
    }
    bool pushCustomMetadataPacket(const ICustomMetadataPacket*) override
    {
        return hook("pushCustomMetadataPacket");
    }

    bool pullMetadataPackets(std::vector<Ptr<IMetadataPacket>>* metadataPackets) override
    {
        calls.push_back("pullMetadataPackets");
        *metadataPackets = std::move(toPull);
        // A moved-from vector is valid but its content is unspecified; clearing it makes sure that
        // a second pull gives nothing.
        toPull.clear();
        return pullAnswer;
    }

    Result<const ISettingsResponse*> settingsReceived() override
    {
        ++settingsCalls;
        // settingValue() takes the base's mutex, so this line would also hang if the base called
        // the hook with the lock held.
        seenSetting = settingValue("enableMetadata");
        // The default hook gives no response object, so a non-null value in the result proves that
        // this answer was passed on.
        return makeResult<const ISettingsResponse*>(makePtr<SettingsResponse>().releasePtr());
    }

private:
    bool hook(const char* name)
    {
        // Recorded before onHook() runs, so a hook made to throw still appears in the list.
        calls.push_back(name);
        onHook();
        return hookAnswer;
    }
};

// The returned pointer holds the only reference. Calling releasePtr() on it gives the packet away
// for good, while shareToPtr() first makes a second reference to give.
Ptr<ObjectMetadataPacket> packetAt(std::int64_t timestampUs)
{
    const Ptr<ObjectMetadataPacket> packet = makePtr<ObjectMetadataPacket>();
    packet->setTimestampUs(timestampUs);
    return packet;
}

// Copies the text, and reads a missing message as empty, so that successes and failures can be
// compared in the same way.
std::string messageOf(const Result<void>& result)
{
    return result.errorMessage ? result.errorMessage->str() : "";
}

// The log capture is declared first: it is in place before the agent writes its "Created" line and
// is still there when the agent is destroyed.
class ConsumingDeviceAgentBase: public ::testing::Test
{
protected:
    LogCapture log;
    Ptr<TestAgent> agent = makePtr<TestAgent>();
    Ptr<fakes::RecordingDeviceAgentHandler> handler = makePtr<fakes::RecordingDeviceAgentHandler>();
};

TEST_F(ConsumingDeviceAgentBase, answersItsInterfaceIdsAndNoOther)
{
    for (const char* id: {"nx::sdk::analytics::IConsumingDeviceAgent",
             "nx::sdk::analytics::IDeviceAgent", "nx::sdk::IRefCountable"})
    {
        // Takes over the reference that queryInterface() answered with and drops it at the end of
        // the round.
        const Ptr<IRefCountable> answer(agent->queryInterface(id));
        EXPECT_TRUE(answer) << id;
    }
    for (const char* id: {"nx::sdk::analytics::IEngine", "nx::sdk::analytics::IDataPacket", ""})
        EXPECT_EQ(agent->queryInterface(id), nullptr) << id;
    EXPECT_EQ(agent->queryInterface(nullptr), nullptr);
    // Still only the fixture's reference: the accepted queries were balanced and the refused ones
    // added nothing.
    EXPECT_EQ(agent->refCount(), 1);
}

TEST_F(ConsumingDeviceAgentBase, printPrefixShowsTheStartOfTheDeviceIdFromCreationToDestruction)
{
    EXPECT_EQ(agent->printPrefix(), kPrefix);
    // Drops the last reference, so the agent is destroyed here and its second line is already
    // captured below.
    agent.reset();
    const auto lines = log.lines();
    ASSERT_EQ(lines.size(), 2U) << log.text();
    // rfind() with position 0 can match only at the start of the line, so this is a "starts with"
    // test.
    EXPECT_EQ(lines[0].rfind(std::string(kPrefix) + "Created", 0), 0U) << lines[0];
    EXPECT_EQ(lines[1].rfind(std::string(kPrefix) + "Destroyed", 0), 0U) << lines[1];

    // Short ids are not padded: "ab" gives "_ab", 3 of the 10 characters allowed, and the closing
    // "..}] " follows all the same.
    const struct
    {
        const char* id;
        const char* prefix;
    } cases[] = {
        {"{}", "[device_{}..}] "},
        {"ab", "[device_ab..}] "},
        {"", "[device_..}] "},
    };
    for (const auto& c: cases)
        EXPECT_EQ(makePtr<TestAgent>(c.id)->printPrefix(), c.prefix) << c.id;
}

TEST_F(ConsumingDeviceAgentBase, eachSettingsDeliveryReplacesTheStoreBeforeTheHookRuns)
{
    release(agent->setSettings(makePtr<StringMap>(
        std::map<std::string, std::string>{{"enableMetadata", "true"}, {"showCounter", "true"}})
                                   .get()));
    EXPECT_EQ(agent->seenSetting, "true");

    // Carries neither of the first delivery's names, so a store that merged deliveries would still
    // answer "true" for showCounter.
    const Result<const ISettingsResponse*> result = agent->setSettings(
        makePtr<StringMap>(std::map<std::string, std::string>{{"timeCorrection", "-200"}}).get());
    ASSERT_TRUE(result.isOk());
    EXPECT_NE(result.value, nullptr);
    release(result);

    EXPECT_EQ(agent->settingsCalls, 2);
    // The hook asked for enableMetadata during the second delivery and found nothing, so the old
    // store was already gone by then.
    EXPECT_EQ(agent->seenSetting, "");
    EXPECT_EQ(agent->settingValue("showCounter"), "") << "a delivery replaces the whole store";
    EXPECT_EQ(agent->settingValue("timeCorrection"), "-200");

    const auto received = log.linesContaining("Received settings");
    ASSERT_EQ(received.size(), 2U) << log.text();
    EXPECT_EQ(
        received[1], std::string(kPrefix) + R"(Received settings: {"timeCorrection": "-200"})");
}

TEST_F(ConsumingDeviceAgentBase, receivedSettingsAreNotLoggedWithOutputOff)
{
    const Ptr<TestAgent> quiet = makePtr<TestAgent>(kDeviceId, /*enableOutput*/ false);
    // An empty map is a valid delivery: the hook still runs, and only the log line is left out.
    release(quiet->setSettings(makePtr<StringMap>().get()));
    EXPECT_EQ(quiet->settingsCalls, 1);
    EXPECT_TRUE(log.linesContaining("Received settings").empty()) << log.text();
}

TEST_F(ConsumingDeviceAgentBase, settingsThatCannotBeReadAreRefusedAndTheStoreKept)
{
    release(agent->setSettings(
        makePtr<StringMap>(std::map<std::string, std::string>{{"enableMetadata", "true"}}).get()));
    // Not null itself but holding a null value, so the refusal has to come from reading the
    // entries.
    const Ptr<BrokenStringMap> broken = makePtr<BrokenStringMap>(BrokenStringMap::Fault::nullValue);

    // The element type is spelled out because nullptr and broken.get() have different types, from
    // which no common list type can be deduced.
    for (const IStringMap* map: std::vector<const IStringMap*>{nullptr, broken.get()})
    {
        const Result<const ISettingsResponse*> result = agent->setSettings(map);
        EXPECT_EQ(result.errorCode, ErrorCode::invalidParams);
        ASSERT_NE(result.errorMessage, nullptr);
        EXPECT_STREQ(result.errorMessage->str(), "Settings are invalid");
        release(result);
    }
    // The one call is from the first, readable delivery; the two refused ones never reached the
    // hook.
    EXPECT_EQ(agent->settingsCalls, 1);
    EXPECT_EQ(agent->settingValue("enableMetadata"), "true");
    // Two refusals give two lines: unlike refused data packets, refused settings are logged each
    // time.
    EXPECT_EQ(log.linesContaining("ERROR: Settings are invalid").size(), 2U) << log.text();
}

TEST_F(ConsumingDeviceAgentBase, manifestGetterGivesTheHooksTextAsANewString)
{
    const Result<const IString*> result = agent->manifest();
    ASSERT_TRUE(result.isOk());
    ASSERT_NE(result.value, nullptr);
    EXPECT_STREQ(result.value->str(), R"({"eventTypes":[]})");
    release(result);
}

// One row of the data-packet table: what goes in, how the agent is set up, and the code, message
// and hook calls that must come out.
struct DataPacketCase
{
    const char* name;
    // Builds the packet when the test runs. A ready-made packet would be held by the parameter
    // list too, and the reference count checked at the end would not be 2.
    std::function<Ptr<IDataPacket>()> packet;
    bool withHandler;
    bool hookAnswer;
    ErrorCode expectedCode;
    // Only the beginning is compared, since the timestamp message ends with the number itself.
    std::string expectedMessagePrefix;
    // Empty when the packet is refused before dispatch; without the pull when it is refused after
    // its hook.
    std::vector<std::string> expectedCalls;
};

// GoogleTest finds this overload by the argument's type and prints the row's name where it would
// otherwise print raw bytes.
void PrintTo(const DataPacketCase& testCase, std::ostream* os)
{
    *os << testCase.name;
}

// The fixture already derives from ::testing::Test, so only the parameter interface is added;
// ::testing::TestWithParam would bring in a second Test base.
class DataPacketEntry:
    public ConsumingDeviceAgentBase,
    public ::testing::WithParamInterface<DataPacketCase>
{};

// Converts to the interface pointer inside the lambda, so that fakes of different classes fit the
// same field of DataPacketCase.
template <class Packet>
std::function<Ptr<IDataPacket>()> make(std::int64_t timestampUs)
{
    return [timestampUs]()
    {
        return Ptr<IDataPacket>(makePtr<Packet>(timestampUs));
    };
}

TEST_P(DataPacketEntry, refusesOrDispatchesEachPacket)
{
    const DataPacketCase& c = GetParam();
    if (c.withHandler)
        agent->setHandler(handler.get());
    agent->hookAnswer = c.hookAnswer;
    const Ptr<IDataPacket> packet = c.packet();

    const Result<void> result = agent->pushDataPacket(packet.get());

    EXPECT_EQ(result.errorCode, c.expectedCode);
    const std::string message = messageOf(result);
    EXPECT_EQ(message.rfind(c.expectedMessagePrefix, 0), 0U) << message;
    EXPECT_EQ(agent->calls, c.expectedCalls);
    if (!result.isOk())
    {
        // Exactly one line is right here because each row gets a new agent, whose refusal flags
        // are all still unset.
        EXPECT_EQ(log.linesContaining("doPushDataPacket(): ERROR: " + message).size(), 1U)
            << log.text();
    }
    release(result);
    if (packet)
    {
        // Used as a way to read the count: the test's own reference plus this one makes 2, and the
        // releaseRef() below undoes it.
        EXPECT_EQ(packet->addRef(), 2) << "the entry keeps no reference";
        packet->releaseRef();
    }
}

// The timestamps 0 and -1 stand on the two sides of the limit: 0 is accepted and -1 is refused
// before a hook runs.
INSTANTIATE_TEST_SUITE_P(Cases, DataPacketEntry,
    ::testing::Values(
        DataPacketCase{"compressed", make<fakes::FakeCompressedVideoPacket>(1000000), true, true,
            ErrorCode::noError, "", {"pushCompressedVideoFrame", "pullMetadataPackets"}},
        DataPacketCase{"uncompressed", make<fakes::FakeUncompressedVideoFrame>(0), true, true,
            ErrorCode::noError, "", {"pushUncompressedVideoFrame", "pullMetadataPackets"}},
        DataPacketCase{"custom", make<fakes::FakeCustomMetadataPacket>(5), true, true,
            ErrorCode::noError, "", {"pushCustomMetadataPacket", "pullMetadataPackets"}},
        DataPacketCase{"negativeTimestamp", make<fakes::FakeCompressedVideoPacket>(-1), true, true,
            ErrorCode::invalidParams, "dataPacket has invalid timestamp", {}},
        DataPacketCase{"unsupportedKind", make<fakes::FakeDataPacket>(1), true, true,
            ErrorCode::invalidParams, "Unsupported frame supplied; ignored.", {}},
        DataPacketCase{"nullPacket",
            []()
            {
                return Ptr<IDataPacket>();
            },
            true, true, ErrorCode::invalidParams, "dataPacket is null", {}},
        DataPacketCase{"compressedHookFails", make<fakes::FakeCompressedVideoPacket>(1), true,
            false, ErrorCode::otherError, "pushCompressedVideoFrame() failed.",
            {"pushCompressedVideoFrame"}},
        DataPacketCase{"uncompressedHookFails", make<fakes::FakeUncompressedVideoFrame>(1), true,
            false, ErrorCode::otherError, "pushUncompressedVideoFrame() failed.",
            {"pushUncompressedVideoFrame"}},
        DataPacketCase{"customHookFails", make<fakes::FakeCustomMetadataPacket>(1), true, false,
            ErrorCode::otherError, "pushCustomMetadataPacket() failed.",
            {"pushCustomMetadataPacket"}},
        // The frame hook still sees the frame: the agent records its timestamp regardless.
        DataPacketCase{"noHandler", make<fakes::FakeCompressedVideoPacket>(1), false, true,
            ErrorCode::internalError, "setHandler() was not called.",
            {"pushCompressedVideoFrame"}}),
    [](const ::testing::TestParamInfo<DataPacketCase>& testCase)
    {
        // Becomes part of the test's name, so the row names must be unique and made of letters,
        // digits and underscores only.
        return testCase.param.name;
    });

TEST_F(ConsumingDeviceAgentBase, aRefusalRepeatedAtTheFrameRateIsLoggedOnceButAnsweredEachTime)
{
    const Ptr<fakes::FakeCompressedVideoPacket> frame =
        makePtr<fakes::FakeCompressedVideoPacket>(1);
    const Ptr<fakes::FakeDataPacket> unsupported = makePtr<fakes::FakeDataPacket>(1);
    // Three rounds of two packets give six refusals but two log lines, one for each kind. No
    // handler is installed, which is what refuses the frame.
    for (int i = 0; i < 3; ++i)
    {
        for (IDataPacket* const packet:
            {static_cast<IDataPacket*>(frame.get()), static_cast<IDataPacket*>(unsupported.get())})
        {
            const Result<void> result = agent->pushDataPacket(packet);
            EXPECT_FALSE(result.isOk());
            release(result);
        }
    }
    EXPECT_EQ(log.linesContaining("ERROR: setHandler() was not called.").size(), 1U) << log.text();
    EXPECT_EQ(log.linesContaining("ERROR: Unsupported frame supplied").size(), 1U) << log.text();
    // Only the frame reaches a hook, once a round; the unsupported packet is refused before
    // dispatch, and neither gets as far as the pull.
    EXPECT_EQ(agent->calls.size(), 3U);
}

TEST_F(ConsumingDeviceAgentBase, pulledPacketsReachTheHandlerAndTheirReferencesAreDropped)
{
    agent->setHandler(handler.get());
    const Ptr<ObjectMetadataPacket> first = packetAt(10);
    const Ptr<ObjectMetadataPacket> second = packetAt(20);
    // Each shareToPtr() adds a reference for the agent to use up. The null in the middle shows
    // that a gap does not stop the packets after it.
    agent->toPull = {shareToPtr(first), nullptr, shareToPtr(second)};

    const Result<void> result =
        agent->pushDataPacket(makePtr<fakes::FakeCompressedVideoPacket>(1).get());

    EXPECT_TRUE(result.isOk()) << messageOf(result);
    // The count was 2 with the pulled reference; the handler added one and the agent dropped the
    // pulled one, which leaves 2.
    EXPECT_EQ(first->refCount(), 2) << "ours and the handler's";
    EXPECT_EQ(second->refCount(), 2) << "ours and the handler's";
    const auto received = handler->packets();
    ASSERT_EQ(received.size(), 2U);
    EXPECT_EQ(received[0].get(), static_cast<IMetadataPacket*>(first.get()));
    EXPECT_EQ(received[1].get(), static_cast<IMetadataPacket*>(second.get()));
}

TEST_F(ConsumingDeviceAgentBase, aFailedPullDeliversNothingAndReleasesWhatItGave)
{
    // Installed so that the refusal can only come from the pull and not from a missing handler.
    agent->setHandler(handler.get());
    agent->pullAnswer = false;
    const Ptr<ObjectMetadataPacket> packet = packetAt(10);
    agent->toPull = {shareToPtr(packet)};

    const Result<void> result =
        agent->pushDataPacket(makePtr<fakes::FakeCompressedVideoPacket>(1).get());

    EXPECT_EQ(result.errorCode, ErrorCode::otherError);
    EXPECT_EQ(messageOf(result), "pullMetadataPackets() failed.");
    release(result);
    EXPECT_EQ(handler->packetCount(), 0U);
    // Back to the test's own reference: the entry's local vector released the other when the pull
    // was refused.
    EXPECT_EQ(packet->refCount(), 1);
}

TEST_F(ConsumingDeviceAgentBase, anExceptionFromAHookBecomesAnInternalError)
{
    agent->setHandler(handler.get());
    // Throws before hook() can return hookAnswer, so the code below comes from the guard and not
    // from the "failed" refusal.
    agent->onHook = []()
    {
        throw std::runtime_error("decoder exploded");
    };

    const Result<void> result =
        agent->pushDataPacket(makePtr<fakes::FakeUncompressedVideoFrame>(1).get());

    EXPECT_EQ(result.errorCode, ErrorCode::internalError);
    EXPECT_EQ(messageOf(result), "decoder exploded");
    release(result);
    EXPECT_EQ(log.linesContaining("ERROR: decoder exploded").size(), 1U) << log.text();
}

TEST_F(ConsumingDeviceAgentBase, pushedPacketGoesToTheHandlerAndTheGivenReferenceIsDropped)
{
    agent->setHandler(handler.get());
    // Zero is the lowest timestamp that passes the check, so no assertion line may appear.
    const Ptr<ObjectMetadataPacket> packet = packetAt(0);

    agent->pushMetadataPacket(shareToPtr(packet).releasePtr());

    ASSERT_EQ(handler->packetCount(), 1U);
    EXPECT_EQ(packet->refCount(), 2) << "ours and the handler's";
    EXPECT_TRUE(log.linesContaining("ERROR").empty()) << log.text();
    EXPECT_TRUE(log.linesContaining("ASSERTION").empty()) << log.text();
}

TEST_F(ConsumingDeviceAgentBase, withoutAHandlerAPushedPacketIsDroppedWithAnInternalErrorLine)
{
    // Declared outside the packet, so that it can still be read after the packet is gone.
    bool destroyed = false;
    // Reports its own destruction. The test gives its only reference away, so there is no pointer
    // left through which to read a count.
    struct Watched: ObjectMetadataPacket
    {
        bool* destroyed;
        ~Watched() override { *destroyed = true; }
    };
    auto packet = makePtr<Watched>();
    // Must be set before the packet is handed over, because the destructor writes through this
    // pointer.
    packet->destroyed = &destroyed;

    agent->pushMetadataPacket(packet.releasePtr());

    // Already true when the push returns: the dropped packet is released within the call and not
    // kept for a later handler.
    EXPECT_TRUE(destroyed);
    const auto lines = log.linesContaining("INTERNAL ERROR");
    ASSERT_EQ(lines.size(), 1U) << log.text();
    EXPECT_EQ(lines[0],
        std::string(kPrefix)
            + "processMetadataPacket(): INTERNAL ERROR: setHandler() was not called; "
              "ignoring the packet");
}

TEST_F(ConsumingDeviceAgentBase, aNegativeTimestampIsReportedAndThePacketStillHandedOn)
{
    agent->setHandler(handler.get());

    // The timestamp check only logs, so the handler count below must still rise to 1.
    agent->pushMetadataPacket(packetAt(-200000).releasePtr());

    EXPECT_EQ(handler->packetCount(), 1U);
    const auto lines = log.linesContaining("metadataPacket->timestampUs() >= 0");
    ASSERT_EQ(lines.size(), 1U) << log.text();
    EXPECT_EQ(lines[0].rfind(kPrefix, 0), 0U) << lines[0];
}

TEST_F(ConsumingDeviceAgentBase, replacingTheHandlerReleasesThePreviousOne)
{
    const Ptr<fakes::RecordingDeviceAgentHandler> next =
        makePtr<fakes::RecordingDeviceAgentHandler>();
    agent->setHandler(handler.get());
    EXPECT_EQ(handler->refCount(), 2);

    agent->setHandler(next.get());
    // The agent's reference is gone as soon as setHandler() returns, before a further packet is
    // pushed.
    EXPECT_EQ(handler->refCount(), 1);
    agent->pushMetadataPacket(packetAt(1).releasePtr());
    EXPECT_EQ(handler->packetCount(), 0U);
    EXPECT_EQ(next->packetCount(), 1U);

    // The fixture held the only reference to the agent, so this destroys it and with it the
    // agent's hold on the handler.
    agent.reset();
    EXPECT_EQ(next->refCount(), 1) << "the agent releases its handler when it goes";
}

TEST_F(ConsumingDeviceAgentBase, packetsPushedFromAWorkerReachExactlyOneHandlerEach)
{
    const Ptr<fakes::RecordingDeviceAgentHandler> other =
        makePtr<fakes::RecordingDeviceAgentHandler>();
    // Installed before the worker starts, so that not even the first push can find the agent
    // without a handler.
    agent->setHandler(handler.get());
    constexpr size_t kPacketCount = 2000;
    std::atomic<bool> done{false};

    // Pushes with one thread while the test's thread keeps replacing the handler, so both compete
    // for the base's mutex.
    std::thread worker(
        [&]()
        {
            for (size_t i = 0; i < kPacketCount; ++i)
                agent->pushMetadataPacket(packetAt((std::int64_t) i).releasePtr());
            done.store(true);
        });
    // Round 0 installs other, round 1 handler, and so on until the worker is done. Null is never
    // installed, so a line about a missing handler would mean that a push saw a half-made change.
    for (int i = 0; !done.load(); ++i)
        agent->setHandler(i % 2 ? handler.get() : other.get());
    worker.join();

    // A lost packet would make the sum smaller than 2000 and one delivered twice would make it
    // larger. How the packets are shared out depends on timing, so only the sum is tested.
    EXPECT_EQ(handler->packetCount() + other->packetCount(), kPacketCount);
    EXPECT_TRUE(log.linesContaining("INTERNAL ERROR").empty());
}

} // namespace
} // namespace nx::sdk::analytics
