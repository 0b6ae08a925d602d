/*
 * Drives an engine from outside and checks what it returns, what it logs and which packets reach a
 * camera's handler. Tests adjust the fixture's relay configuration first, then build an engine,
 * deliver settings and read the captured log, whose lines are compared word for word, so rewording
 * a log message breaks them. The relay works on its own thread, so tests that depend on it wait
 * for a line or a packet before they check anything. The last test follows a message all the way:
 * published to the service port, passed on by the relay, turned into an event packet by the
 * camera's agent.
 */
#include "plugin/engine.h"

#include <chrono>
#include <climits>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <zmq.hpp>

#include <nx/sdk/analytics/i_device_agent.h>
#include <nx/sdk/ptr.h>

#include "keys/curve_keys.h"
#include "product/secret_text.h"
#include "tests/support/engine_fixture.h"
#include "tests/support/wait_until.h"

namespace nx::vms_server_plugins::analytics::sample {
namespace {

/** The engine on free loopback ports; a relay whose bind fails tries again soon. */
class EngineTest: public zelvaron::testing::EngineFixture
{
protected:
    EngineTest() { m_relayConfig.bindRetryPeriod = 100ms; }
};

TEST_F(EngineTest, TakesTheServicePortAsAtoiReadsIt)
{
    struct Case
    {
        std::map<std::string, std::string> settings;
        int port;
    };
    // Parsing stops at the first character that is not a digit, so "12345abc" gives 12345, while a
    // leading space is skipped and a minus sign is kept. An absent setting and an empty one both
    // give 0 rather than leaving the earlier port in place.
    const Case cases[] = {
        {{{"ServicePort", "9911"}}, 9911},
        {{}, 0},
        {{{"ServicePort", ""}}, 0},
        {{{"ServicePort", "letters"}}, 0},
        {{{"ServicePort", "12345abc"}}, 12345},
        {{{"ServicePort", " 2000"}}, 2000},
        {{{"ServicePort", "-5"}}, -5},
        // Beyond int, where atoi would be undefined: held at the end of the range.
        {{{"ServicePort", "99999999999"}}, INT_MAX},
    };
    for (const Case& c: cases)
    {
        // A new engine for each case, so that the check of 9011 sees the port before any delivery;
        // a case that expects 0 then proves that the delivery replaced it.
        auto engine = makeEngine();
        EXPECT_EQ(engine->servicePort(), 9011);
        const auto result = deliverSettings(*engine, c.settings);
        ASSERT_TRUE(result.isOk());
        // The result hands over a reference to its value; wrapping it in a smart pointer that is
        // dropped at once releases it.
        toPtr(result.value);
        EXPECT_EQ(engine->servicePort(), c.port);
    }
}

TEST_F(EngineTest, LogsTheNewServicePort)
{
    auto engine = makeEngine();
    // The log prefix takes the first eight characters of the id, so "{0123456789}" shows as
    // "{01234567..}". Tests that give the engine no info expect the bare prefix "[engine..}]"
    // instead.
    engine->setEngineInfo(makePtr<zelvaron::testing::FakeEngineInfo>("{0123456789}").get());
    toPtr(deliverSettings(*engine, {{"ServicePort", "9911"}}).value);
    EXPECT_EQ(m_log.linesContaining("settingsReceived"),
        std::vector<std::string>{"[engine_{01234567..}] settingsReceived m_servicePort:9911"});
}

TEST_F(EngineTest, AnswersOnlyItsOwnInterfaces)
{
    auto engine = makeEngine();
    struct Case
    {
        const char* id;
        bool answered;
    };
    // Ids are matched exactly, case included: "iengine" is refused although "IEngine" is answered.
    const Case cases[] = {
        {"nx::sdk::analytics::IEngine", true},
        {"nx::sdk::IRefCountable", true},
        {"nx::sdk::analytics::IPlugin", false},
        {"nx::sdk::analytics::IDeviceAgent", false},
        {"nx::sdk::analytics::iengine", false},
        {"", false},
    };
    for (const Case& c: cases)
    {
        const int before = engine->refCount();
        IRefCountable* const answer = engine->queryInterface(c.id);
        EXPECT_EQ(answer != nullptr, c.answered) << c.id;
        // A successful answer carries one reference of its own, which the caller must release; a
        // refusal must leave the count as it was.
        EXPECT_EQ(engine->refCount(), before + (c.answered ? 1 : 0)) << c.id;
        if (answer)
            answer->releaseRef();
    }
}

TEST_F(EngineTest, GivesANewAgentForEveryRequest)
{
    auto engine = makeEngine();
    const auto device = makePtr<FakeDeviceInfo>("{AAAAAAAA-0000-4000-8000-000000000001}");

    auto first = engine->obtainDeviceAgent(device.get());
    auto second = engine->obtainDeviceAgent(device.get());
    ASSERT_TRUE(first.isOk());
    ASSERT_TRUE(second.isOk());
    const auto firstAgent = toPtr(first.value);
    const auto secondAgent = toPtr(second.value);
    // Asking twice for the same device gives two separate agents: the engine does not hand the
    // first one out again.
    EXPECT_NE(firstAgent, secondAgent);
    EXPECT_TRUE(queryInterfacePtr<IConsumingDeviceAgent>(firstAgent));

    const auto refused = engine->obtainDeviceAgent(nullptr);
    EXPECT_EQ(refused.errorCode, ErrorCode::invalidParams);
    EXPECT_EQ(refused.value, nullptr);
    // The error text is a reference counted object too and belongs to the caller, so it is taken
    // over here to be released.
    toPtr(refused.errorMessage);
}

// An hour-long delay: the release returning at all shows that it did not wait the delay out.
TEST_F(EngineTest, DestroyedDuringTheStartUpDelayItEndsAtOnceWithoutBinding)
{
    m_relayConfig.startupDelay = 1h;
    auto engine = makeEngine();
    // Waiting for the start line makes sure that the relay thread is running when the engine is
    // released; otherwise the test might not exercise an interrupted delay.
    ASSERT_TRUE(m_log.waitForLineContaining("threadFuncZeromqLoop start!!"));
    engine.reset();

    // The list is compared whole, so a line about binding or an exception between start and end
    // would fail the test.
    EXPECT_EQ(m_log.linesContaining("threadFuncZeromqLoop"),
        (std::vector<std::string>{"[engine..}] threadFuncZeromqLoop start!!",
            "[engine..}] threadFuncZeromqLoop terminated!!"}));
}

struct ServiceSettingsCase
{
    std::map<std::string, std::string> settings;
    // Every "settingsReceived" line the delivery must produce, in order; an extra line fails the
    // case as much as a missing one.
    std::vector<std::string> lines;
};

TEST_F(EngineTest, LogsTheServiceAccessSettingsWhenTheyChange)
{
    const std::string line = "[engine..}] settingsReceived";
    const ServiceSettingsCase cases[] = {
        // Blank is every interface, the default: no change.
        {{{"ServicePort", "1"}, {"ServiceAddress", " "}, {"AllowedPublishers", ""}},
            {line + " m_servicePort:1"}},
        {{{"ServiceAddress", " 127.0.0.1 "}, {"AllowedPublishers", "10.0.0.0/8, ::1"}},
            {line + " m_servicePort:0", line + " m_serviceAddress:127.0.0.1",
                line + " m_allowedPublishers:10.0.0.0/8, ::1"}},
        {{{"AllowedPublishers", "10.0.0.1 10.0.0.2"}},
            {line + " m_servicePort:0",
                line
                    + " m_allowedPublishers:10.0.0.1 10.0.0.2 (malformed, every publisher is "
                      "refused: not an address or CIDR block: '10.0.0.1 10.0.0.2')"}},
        // The key file's path is logged, never anything read from it; keys are public ones.
        {{{"CurveSecretKeyFile", " /etc/zelvaron/server.key "},
             {"AllowedPublisherKeys", "rq:rM>}U?@Lns47E1%kR.o@n%FcmmsL/@{H8]yf7"}},
            {line + " m_servicePort:0", line + " m_curveSecretKeyFile:/etc/zelvaron/server.key",
                line + " m_allowedPublisherKeys:rq:rM>}U?@Lns47E1%kR.o@n%FcmmsL/@{H8]yf7"}},
        {{{"AllowedPublisherKeys", "tooShort, rq:rM>}U?@Lns47E1%kR.o@n%FcmmsL/@{H8]yf7"}},
            {line + " m_servicePort:0",
                line
                    + " m_allowedPublisherKeys:tooShort, rq:rM>}U?@Lns47E1%kR.o@n%FcmmsL/@{H8]yf7 "
                      "(malformed, every publisher key is refused: item 1 (tooShort...) is not a "
                      "public key of 40 Z85 characters, nor the absolute path of a folder)"}},
    };
    for (const ServiceSettingsCase& c: cases)
    {
        auto engine = makeEngine();
        // The log is shared by all the cases, so lines of the previous one must go before the
        // lists are compared.
        m_log.clear();
        toPtr(deliverSettings(*engine, c.settings).value);
        EXPECT_EQ(m_log.linesContaining("settingsReceived"), c.lines);
    }
}

// A secret key pasted where the key file's path belongs: the dump of the delivery, the
// setting's line and the relay's refusal say what is wrong without the key; a path is named.
TEST_F(EngineTest, ASecretKeyGivenAsTheKeyFileIsNeverLogged)
{
    if (!curveSupported())
        GTEST_SKIP() << "this libzmq has no CURVE: the relay would not read the key file";
    const std::string secret = newKeyPair().secretKey.text();
    struct Case
    {
        std::string setting;
        std::string shown;
        std::string hidden;
    };
    // The key is tried bare between blanks and inside a "name = value" line, since both must be
    // recognised; the last case shows that an ordinary path is still logged as given.
    const Case cases[] = {
        {" " + secret + " ", kHiddenKeyText, secret},
        {"secret-key = \"" + secret + "\"\n", kHiddenKeyText, secret},
        {"/nowhere/server.key", "/nowhere/server.key", ""},
    };
    for (const Case& c: cases)
    {
        SCOPED_TRACE(c.shown);
        m_log.clear();
        auto engine = makeEngine();
        listen(*engine, {{"CurveSecretKeyFile", c.setting}});
        ASSERT_TRUE(zelvaron::testing::waitUntil(
            [&]()
            {
                return !m_log.linesContaining("CurveSecretKeyFile refused").empty();
            }));
        // Ending the engine ends its relay thread, so the log is complete before its lines are
        // counted.
        engine.reset();
        const std::string log = m_log.text();
        // An empty string is found at position 0 of any text, so the path case, which hides
        // nothing, has to skip this search.
        if (!c.hidden.empty())
        {
            EXPECT_EQ(log.find(c.hidden), std::string::npos) << log;
        }
        const auto dump = m_log.linesContaining("Received settings");
        ASSERT_EQ(dump.size(), 1u);
        EXPECT_NE(dump[0].find("\"CurveSecretKeyFile\": \"" + c.shown + "\""), std::string::npos)
            << dump[0];
        EXPECT_EQ(
            m_log.linesContaining("settingsReceived m_curveSecretKeyFile:" + c.shown).size(), 1u)
            << log;
        EXPECT_EQ(m_log
                      .linesContaining("CurveSecretKeyFile refused, the service port stays "
                                       "closed: key file "
                          + c.shown + ": No such file or directory")
                      .size(),
            1u)
            << log;
    }
}

struct LoopbackEndpointCase
{
    const char* name;
    bool heldByAnImpostor;
};

// GoogleTest prints a parameter through this operator; without it, a failure would show the raw
// bytes of the struct.
std::ostream& operator<<(std::ostream& stream, const LoopbackEndpointCase& testCase)
{
    return stream << testCase.name;
}

class EngineRelayTest: public EngineTest, public ::testing::WithParamInterface<LoopbackEndpointCase>
{};

// The agents take their messages from the relay's private endpoint: a program that holds the
// loopback relay port first can neither stop nor feed them.
TEST_P(EngineRelayTest, AMessagePublishedToTheServicePortReachesTheCamerasAgent)
{
    zmq::context_t context;
    zmq::socket_t impostor(context, zmq::socket_type::pub);
    const char* const cameraId = "{BBBBBBBB-0000-4000-8000-000000000002}";
    const std::string prefix = R"({"src_uuid":"BBBBBBBB-0000-4000-8000-000000000002",)";
    if (GetParam().heldByAnImpostor)
    {
        // With no linger, closing the context does not wait for messages that are still unsent.
        impostor.set(zmq::sockopt::linger, 0);
        // Bound before the engine exists, so that the relay is sure to find the port taken.
        impostor.bind(m_relayConfig.relayEndpoint);
    }

    auto engine = makeEngine();
    // An inproc endpoint can be reached only through the same ZeroMQ context, which keeps sockets
    // of other programs out.
    EXPECT_EQ(engine->privateRelayEndpoint().rfind("inproc://", 0), 0U);
    listen(*engine);

    // Added without a frame so that the test can push one with a known timestamp. An agent drops
    // messages that come before its first frame, and the event packets checked below must carry
    // this frame's 7'000'000.
    const zelvaron::testing::EngineCamera camera = addCamera(*engine, cameraId, false);
    ASSERT_TRUE(camera.agent);
    ASSERT_TRUE(pushFrame(*camera.agent, 7'000'000).isOk());
    const auto& handler = camera.handler;
    // The event lists no objects, so only event packets are expected, as the loop over the packets
    // requires.
    const std::string message =
        prefix + R"("caption":"c","description":"d","source":"fence","event":{}})";
    // Differs from the real message in its caption alone, so the caption check below tells which
    // publisher a packet came from.
    const std::string forged =
        prefix + R"("caption":"forged","description":"d","source":"fence","event":{}})";
    // Both hops drop what is published before their subscriptions stand: repeat until one
    // message has made it through.
    ASSERT_TRUE(waitUntil(
        [&]()
        {
            if (GetParam().heldByAnImpostor)
                impostor.send(zmq::buffer(forged), zmq::send_flags::dontwait);
            publisher().send(zmq::buffer(message), zmq::send_flags::dontwait);
            return handler->waitForPacketCount(1, 50ms);
        }));

    // Several repeats may have arrived by now, so every packet is checked, not just the first. The
    // source "fence" becomes the end of the type id, "evt_fence".
    for (const auto& packet: handler->packets())
    {
        const auto events = queryInterfacePtr<IEventMetadataPacket>(packet);
        ASSERT_TRUE(events);
        EXPECT_EQ(events->timestampUs(), 7'000'000);
        EXPECT_STREQ(toPtr(events->at(0))->typeId(), "zelvaron.plugin.evt_fence");
        EXPECT_STREQ(toPtr(events->at(0))->caption(), "c");
    }
    if (GetParam().heldByAnImpostor)
    {
        // The relay retries the bind every 100 ms while the port stays taken, yet the failure must
        // appear in the log exactly once.
        EXPECT_EQ(m_log.linesContaining(" on bind " + m_relayConfig.relayEndpoint),
            std::vector<std::string>{"[engine..}] threadFuncZeromqLoop exception: "
                                     "Address already in use on bind "
                + m_relayConfig.relayEndpoint});
    }
}

INSTANTIATE_TEST_SUITE_P(LoopbackPort, EngineRelayTest,
    ::testing::Values(LoopbackEndpointCase{"free", false}, LoopbackEndpointCase{"held", true}),
    [](const auto& testCase)
    {
        // The name becomes the suffix of the test's name, so it must be unique and made of
        // letters, digits or underscores.
        return std::string(testCase.param.name);
    });

} // namespace
} // namespace nx::vms_server_plugins::analytics::sample
