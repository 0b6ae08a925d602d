/*
 * Runs the intake loop on a thread of its own against a real ZeroMQ publisher on a loopback port,
 * and checks which handlers it calls, how it counts idle polls, what it logs and how it stops. The
 * test thread publishes texts; the loop takes those that match the prefix and calls the fake
 * agent, which records each handler call under a mutex for the test thread to copy out. Numbered
 * marker messages sent behind a text show when that text has been dealt with, so a test can also
 * prove that nothing was called. The configuration must be complete before the loop starts, and a
 * text published only once needs the subscription to stand first.
 */
#include "device_agent/intake_loop.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <ostream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <zmq.hpp>

#include "device_agent/subscription_registry.h"
#include "device_agent/testing/parsing_handler.h"
#include "diagnostics/log_capture.h"

namespace nx::vms_server_plugins::analytics::sample {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using nlohmann::json;
using zelvaron::testing::LogCapture;

// The letters are lower case on purpose: the otherLetterCase case needs an upper-case form that
// differs.
const std::string kId = "4c1f3b2a-9d8e-4f70-a1b2-c3d4e5f6a7b8";
// Ends with the quote that closes the id, so an id that merely starts with this one does not
// match. The object is left open: a test text adds its members and the closing brace, and the bare
// prefix serves as a text that is cut off.
const std::string kPrefix = "{\"src_uuid\":\"" + kId + "\"";
const std::string kPrintPrefix = "[device_{4c1f3b2a..}] ";
const std::string kLinePrefix = kPrintPrefix + "threadFuncZeromqProcess";

// The predicate runs before the clock is read, so it is tried at least once. It may have side
// effects, such as publishing again on each round, and a slow predicate can overrun the timeout,
// which is checked only between calls.
template <class Predicate>
bool waitUntil(Predicate predicate, std::chrono::milliseconds timeout = 10s)
{
    const Clock::time_point deadline = Clock::now() + timeout;
    while (!predicate())
    {
        if (Clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

// markerMessage(7) gives the prefix followed by ,"meta":"marker 7"}. A marker has no event member,
// so it never runs a test's onEvent hook; it shows up as a "meta" call.
std::string markerMessage(int number)
{
    return kPrefix + ",\"meta\":\"marker " + std::to_string(number) + "\"}";
}

// The type is checked before the value is read as a string, because test texts also carry meta
// objects, for which get<std::string>() would throw. rfind() with position 0 matches only at the
// start of the text.
bool isMarker(const json& message)
{
    const auto meta = message.find("meta");
    return meta != message.end() && meta->is_string()
        && meta->get<std::string>().rfind("marker ", 0) == 0;
}

/** An agent that records what the loop asks of it. Its fields may be set before start(). */
class FakeAgent: public ParsingHandler<IntakeTarget>
{
public:
    // Holds a copy of the message, so the record stays valid after the handler has returned.
    struct Call
    {
        std::string handler;
        json message;
    };

    const zelvaron::worker::StopFlag& stopFlag() const override { return terminated; }

    // Counts the reads. The loop reads the prefix once per socket, so the count tells a test how
    // many times the loop has started over.
    std::string subscriptionPrefix() const override
    {
        ++subscriptions;
        return kPrefix;
    }

    // Counts the checks, which lets a test see that the loop has met a message although no handler
    // was called for it.
    bool hasSeenFrame() const override
    {
        ++frameChecks;
        return frameSeen.load();
    }

    bool isDebugDumpEnabled() const override { return debugDump.load(); }
    std::string printPrefix() const override { return kPrintPrefix; }

    // The call is recorded before the hook runs, so a hook that throws still leaves its "event"
    // entry in the list.
    void handleEventMessage(const json& message) override
    {
        record("event", message);
        if (onEvent)
            onEvent(message);
    }

    void handleMetaMessage(const json& message) override { record("meta", message); }

    AgentStatistics& statistics() override { return stats; }

    // Stores the idle count as it stands during the renewal, which shows at what value the loop
    // decided to renew.
    void renewTrackBase() override
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_countsAtRenewal.push_back(idlePolls.load());
    }

    // Returns a copy taken under the lock, since the intake thread may append at any moment. Two
    // calls give two separate vectors, so iterators must come from one stored copy.
    std::vector<Call> calls() const
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        return m_calls;
    }

    std::vector<int> countsAtRenewal() const
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        return m_countsAtRenewal;
    }

    zelvaron::worker::StopFlag terminated;
    /** The loop's count of empty polls (IntakeConfig::idlePollCount). */
    std::atomic<int> idlePolls{0};
    // Atomic because a test may change it while the loop is running; the same holds for idlePolls.
    std::atomic<bool> frameSeen{true};
    std::atomic<bool> debugDump{false};
    mutable std::atomic<int> subscriptions{0};
    mutable std::atomic<int> frameChecks{0};
    // Called on the intake thread without a lock, so it has to be set before start() and left
    // alone while the loop runs.
    std::function<void(const json&)> onEvent;
    AgentStatistics stats{"{" + kId + "}"};

private:
    // Runs on the intake thread, while calls() copies the list on the test thread.
    void record(const std::string& handler, const json& message)
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_calls.push_back({handler, message});
    }

    mutable std::mutex m_mutex;
    std::vector<Call> m_calls;
    std::vector<int> m_countsAtRenewal;
};

/** The loop connected to a publisher of the test's own, standing in for the relay. */
class IntakeLoopTest: public ::testing::Test
{
protected:
    IntakeLoopTest()
    {
        // Without this, closing the context could wait for messages that were never sent.
        m_publisher.set(zmq::sockopt::linger, 0);
        // The asterisk lets the system pick a free port, so tests running side by side do not
        // collide; the address actually bound is read back on the next line.
        m_publisher.bind("tcp://127.0.0.1:*");
        config.relayEndpoint = m_publisher.get(zmq::sockopt::last_endpoint);
        config.pollPeriod = 50ms;
        config.recoveryPause = 50ms;
        // Out of reach unless a test lowers it, so that no renewal resets the count unasked.
        config.idleLimit = 1000000;
        // A count of the test's own keeps the process-wide one out of it. It lives in the agent,
        // which must therefore outlive the loop.
        config.idlePollCount = &agent.idlePolls;
    }

    // The body runs before any member is destroyed, so the thread is joined while config, agent
    // and log still exist, even when a failed assertion has left the test early.
    ~IntakeLoopTest() override { stop(); }

    // The loop gets config and agent by reference. m_finished is set once it has returned, which
    // lets stop() wait with a time limit, as join() cannot.
    void start()
    {
        m_thread = std::thread(
            [this]()
            {
                runIntakeLoop(config, agent);
                m_finished = true;
            });
    }

    // May be called more than once: after the join the thread is no longer joinable, so the
    // destructor's call does nothing when the test has already stopped the loop.
    void stop()
    {
        if (!m_thread.joinable())
            return;
        agent.terminated.raise();
        if (!waitUntil(
                [this]()
                {
                    return m_finished.load();
                }))
        {
            ADD_FAILURE() << "the intake loop did not stop";
            // Going on is not possible here: a join could block forever, and returning would
            // destroy objects that the thread still uses.
            std::abort();
        }
        m_thread.join();
    }

    // For the test thread only, since a ZeroMQ socket must not be used by two threads at once. A
    // text that no subscription matches is dropped by the pub socket.
    void publish(const std::string& text)
    {
        (void) m_publisher.send(zmq::buffer(text), zmq::send_flags::none);
    }

    // Compares the whole marker text, so marker 1 is not mistaken for marker 12. isMarker() comes
    // first and guarantees that at("meta") finds its member.
    bool markerHandled(int number) const
    {
        const json expected = "marker " + std::to_string(number);
        for (const FakeAgent::Call& call: agent.calls())
        {
            if (isMarker(call.message) && call.message.at("meta") == expected)
                return true;
        }
        return false;
    }

    /**
     * Returns once the subscription stands and nothing of the test is still in flight.
     * Markers published before the subscription reached the publisher are lost; the last one
     * published is not, and one connection keeps the order.
     */
    void startAndSync()
    {
        start();
        ASSERT_TRUE(waitUntil(
            [this]()
            {
                // Each round sends a new number, so the last one published can be told from the
                // earlier ones.
                publish(markerMessage(++m_lastMarker));
                std::this_thread::sleep_for(20ms);
                return !agent.calls().empty();
            }));
        // If markers 1 to 3 were lost and 4 arrived just after 5 was published, m_lastMarker is 5
        // and this waits for 5. After that no marker is left to appear among the calls of a later
        // text.
        ASSERT_TRUE(waitUntil(
            [this]()
            {
                return markerHandled(m_lastMarker);
            }));
    }

    /**
     * Publishes the text and then a marker; once the marker is handled, returns the handlers
     * that were called for the text, in order.
     */
    std::vector<std::string> handlersCalledFor(const std::string& text)
    {
        // Calls from this index on belong to the text or to the marker sent behind it.
        const size_t before = agent.calls().size();
        publish(text);
        publish(markerMessage(++m_lastMarker));
        // EXPECT rather than ASSERT, because a fatal assertion can only be used in a function that
        // returns void.
        EXPECT_TRUE(waitUntil(
            [this]()
            {
                return markerHandled(m_lastMarker);
            }));
        std::vector<std::string> result;
        const std::vector<FakeAgent::Call> calls = agent.calls();
        for (size_t i = before; i < calls.size(); ++i)
        {
            // Leaves out the marker's own "meta" call. A text with both members gives event, meta,
            // meta in the record, and the result is event, meta.
            if (!isMarker(calls[i].message))
                result.push_back(calls[i].handler);
        }
        return result;
    }

    LogCapture log;
    IntakeConfig config;
    FakeAgent agent;

private:
    // Declared before the socket that is created in it: members are destroyed in reverse order,
    // and the socket has to be closed before its context ends.
    zmq::context_t m_context;
    zmq::socket_t m_publisher{m_context, zmq::socket_type::pub};
    int m_lastMarker = 0;
    // Written by the intake thread and polled by stop() on the test thread.
    std::atomic<bool> m_finished{false};
    std::thread m_thread;
};

// A text, and whether the socket's subscription should let it through.
struct SubscriptionCase
{
    const char* name;
    std::string text;
    bool delivered;
};

// Names the case in test output instead of its raw bytes.
std::ostream& operator<<(std::ostream& stream, const SubscriptionCase& testCase)
{
    return stream << testCase.name;
}

// The lambda takes an unsigned char because std::toupper is undefined for negative values. Digits
// and hyphens stay as they are.
std::string upperCase(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(),
        [](unsigned char c)
        {
            return std::toupper(c);
        });
    return text;
}

class IntakeSubscriptionTest:
    public IntakeLoopTest,
    public ::testing::WithParamInterface<SubscriptionCase>
{};

// An empty result means the text was filtered out and not merely late, since the marker published
// after it has already been handled.
TEST_P(IntakeSubscriptionTest, DeliversOnlyMessagesThatBeginWithThePrefix)
{
    startAndSync();
    const std::vector<std::string> expected =
        GetParam().delivered ? std::vector<std::string>{"event"} : std::vector<std::string>{};
    EXPECT_EQ(handlersCalledFor(GetParam().text), expected);
}

// Subscriptions compare bytes, not JSON. In spaceAfterColon the object means the same, but its
// 13th byte is a blank where the prefix has a quote. In longerId a 0 stands where the prefix
// closes the id.
INSTANTIATE_TEST_SUITE_P(Messages, IntakeSubscriptionTest,
    ::testing::Values(SubscriptionCase{"exactPrefix", kPrefix + ",\"event\":{}}", true},
        SubscriptionCase{"spaceAfterColon", "{\"src_uuid\": \"" + kId + "\",\"event\":{}}", false},
        SubscriptionCase{"blankAfterBrace", "{ \"src_uuid\":\"" + kId + "\",\"event\":{}}", false},
        SubscriptionCase{"srcUuidNotFirst", "{\"event\":{},\"src_uuid\":\"" + kId + "\"}", false},
        SubscriptionCase{
            "otherLetterCase", "{\"src_uuid\":\"" + upperCase(kId) + "\",\"event\":{}}", false},
        SubscriptionCase{"longerId", "{\"src_uuid\":\"" + kId + "0\",\"event\":{}}", false}),
    [](const auto& testCase)
    {
        // Becomes part of the test's name, so case names may hold only letters, digits and
        // underscores.
        return std::string(testCase.param.name);
    });

TEST_F(IntakeLoopTest, DropsMessagesSilentlyUntilTheFirstFrame)
{
    agent.frameSeen = false;
    // With the dump on, a message that was handled after all would show in the log, which is
    // expected to hold the start line alone.
    agent.debugDump = true;
    // A handled message would clear this count, so a value still at 500 or above shows that none
    // was.
    agent.idlePolls = 500;
    start();

    const std::string early = kPrefix + ",\"event\":{},\"meta\":{}}";
    ASSERT_TRUE(waitUntil(
        [&]()
        {
            publish(early);
            std::this_thread::sleep_for(20ms);
            return agent.frameChecks.load() > 0;
        }));
    // Copies still in flight are dropped as well.
    std::this_thread::sleep_for(200ms);
    EXPECT_TRUE(agent.calls().empty());
    // Only empty polls moved the count: a dropped message is not a handled one.
    EXPECT_GE(agent.idlePolls.load(), 500);
    EXPECT_EQ(log.lines(), std::vector<std::string>{kLinePrefix + " start!!"});

    // Copies of the early text may still arrive after this, so the next message carries the value
    // "late" to be told from them.
    agent.frameSeen = true;
    const std::string late = kPrefix + ",\"event\":\"late\"}";
    ASSERT_TRUE(waitUntil(
        [&]()
        {
            publish(late);
            std::this_thread::sleep_for(20ms);
            const std::vector<FakeAgent::Call> calls = agent.calls();
            return std::any_of(calls.begin(), calls.end(),
                [](const FakeAgent::Call& call)
                {
                    return call.message.contains("event") && call.message.at("event") == "late";
                });
        }));
}

// A text and the handlers expected for it, in the order of their calls.
struct DispatchCase
{
    const char* name;
    std::string text;
    std::vector<std::string> handlers;
};

std::ostream& operator<<(std::ostream& stream, const DispatchCase& testCase)
{
    return stream << testCase.name;
}

class IntakeDispatchTest: public IntakeLoopTest, public ::testing::WithParamInterface<DispatchCase>
{};

TEST_P(IntakeDispatchTest, CallsTheHandlersOfTheMembersPresent)
{
    startAndSync();
    EXPECT_EQ(handlersCalledFor(GetParam().text), GetParam().handlers);
    EXPECT_EQ(log.linesContaining(" exception: "), std::vector<std::string>{});
}

// bothEventFirst puts meta before event in the text, yet event is handled first. eventNull shows
// that a member's presence counts, not its value. capitalEvent and prefixOnly have no member the
// handlers know, which is no error.
INSTANTIATE_TEST_SUITE_P(Messages, IntakeDispatchTest,
    ::testing::Values(
        DispatchCase{"bothEventFirst", kPrefix + ",\"meta\":{},\"event\":{}}", {"event", "meta"}},
        DispatchCase{"eventNull", kPrefix + ",\"event\":null}", {"event"}},
        DispatchCase{"metaOnly", kPrefix + ",\"meta\":{\"metadata\":{}}}", {"meta"}},
        DispatchCase{"capitalEvent", kPrefix + ",\"Event\":{}}", {}},
        DispatchCase{"prefixOnly", kPrefix + "}", {}}),
    [](const auto& testCase)
    {
        return std::string(testCase.param.name);
    });

// Each text begins with the full prefix; otherwise the socket would drop it before it reached the
// parser.
struct ParseErrorCase
{
    const char* name;
    std::string text;
};

std::ostream& operator<<(std::ostream& stream, const ParseErrorCase& testCase)
{
    return stream << testCase.name;
}

class IntakeParseErrorTest:
    public IntakeLoopTest,
    public ::testing::WithParamInterface<ParseErrorCase>
{};

TEST_P(IntakeParseErrorTest, GivesOneLineWithTheParserText)
{
    // The expected wording is taken from the JSON library itself, so the test does not depend on
    // how the library phrases its errors.
    std::string parserText;
    try
    {
        const json parsed = json::parse(GetParam().text);
        FAIL() << "the case parses: " << parsed.dump();
    }
    catch (const json::parse_error& e)
    {
        parserText = e.what();
    }

    startAndSync();
    EXPECT_EQ(handlersCalledFor(GetParam().text), std::vector<std::string>{});
    EXPECT_EQ(log.linesContaining(" exception: "),
        std::vector<std::string>{kLinePrefix + " exception: " + parserText});
}

// In textAfterTheClosingBrace a complete object with an event comes first, yet no handler may run:
// the whole text has to parse before anything is dispatched.
INSTANTIATE_TEST_SUITE_P(Messages, IntakeParseErrorTest,
    ::testing::Values(ParseErrorCase{"cutOffAfterPrefix", kPrefix},
        ParseErrorCase{"textAfterTheClosingBrace", kPrefix + ",\"event\":{}} trailing"},
        ParseErrorCase{"comment", kPrefix + "/* note */}"}),
    [](const auto& testCase)
    {
        return std::string(testCase.param.name);
    });

TEST_F(IntakeLoopTest, DebugDumpShowsTheMembersSortedAndIndentedByTwo)
{
    agent.debugDump = true;
    startAndSync();
    (void) handlersCalledFor(
        kPrefix + ",\"meta\":{\"zone\":\"caf\xc3\xa9\",\"count\":2},\"event\":null}");

    // The text was sent with src_uuid first and zone before count; the dump orders the names at
    // both levels. The two UTF-8 bytes of the accented letter appear as they are, not as an
    // escape.
    const std::string dump = kLinePrefix
        + " recv_msg: {\n"
          "  \"event\": null,\n"
          "  \"meta\": {\n"
          "    \"count\": 2,\n"
          "    \"zone\": \"caf\xc3\xa9\"\n"
          "  },\n"
          "  \"src_uuid\": \""
        + kId
        + "\"\n"
          "}\n";
    // Searches the whole log text, because the dump spans several lines and the markers leave
    // dumps of their own.
    EXPECT_NE(log.text().find(dump), std::string::npos) << log.text();
}

TEST_F(IntakeLoopTest, RenewsTheTrackBaseAfterMoreThanTheIdleLimitOfEmptyPolls)
{
    // Polls one to three only reach the limit; the fourth goes above it and renews, hence the
    // counts of 4 below.
    config.idleLimit = 3;
    // No marker is published here, since a handled message would start the count again.
    start();

    ASSERT_TRUE(waitUntil(
        [this]()
        {
            return agent.countsAtRenewal().size() >= 2;
        }));
    // Seen during the renewal: the count that passed the limit; the second renewal coming at
    // the same count shows that the first one started the count again.
    const std::vector<int> counts = agent.countsAtRenewal();
    EXPECT_EQ(counts[0], 4);
    EXPECT_EQ(counts[1], 4);
}

// A text that must count as handled, whatever becomes of it.
struct HandledCase
{
    const char* name;
    std::string text;
};

std::ostream& operator<<(std::ostream& stream, const HandledCase& testCase)
{
    return stream << testCase.name;
}

class IntakeIdleResetTest: public IntakeLoopTest, public ::testing::WithParamInterface<HandledCase>
{};

TEST_P(IntakeIdleResetTest, AHandledMessageStartsTheIdleCountAgain)
{
    // Only the throwingHandler case has an event member, so the other cases never reach this hook.
    agent.onEvent = [](const json&)
    {
        throw std::runtime_error("handler failed");
    };
    startAndSync();

    // Set after the synchronisation, because the markers clear the count too. Empty polls only
    // raise it, so it can fall below 100 only through a reset.
    agent.idlePolls = 500;
    publish(GetParam().text);
    // Empty polls add one each, far from 500 again within the wait.
    EXPECT_TRUE(waitUntil(
        [this]()
        {
            return agent.idlePolls.load() < 100;
        }))
        << agent.idlePolls.load();
}

// A text that fails to parse, or whose handler throws, still clears the count: the camera has sent
// something, and that ends the silence.
INSTANTIATE_TEST_SUITE_P(Messages, IntakeIdleResetTest,
    ::testing::Values(HandledCase{"meta", kPrefix + ",\"meta\":{}}"},
        HandledCase{"noMembers", kPrefix + "}"}, HandledCase{"parseError", kPrefix + ",}"},
        HandledCase{"throwingHandler", kPrefix + ",\"event\":{}}"}),
    [](const auto& testCase)
    {
        return std::string(testCase.param.name);
    });

TEST_F(IntakeLoopTest, ThrowingHandlerCostsOneLineAndTheRestOfItsMessage)
{
    agent.onEvent = [](const json& message)
    {
        // Only messages with a "throw" member fail, so the same hook lets the second message
        // through and shows that the loop carries on.
        if (message.contains("throw"))
            throw std::runtime_error("no room for the event");
    };
    startAndSync();

    // The text also has a meta member, but the exception ends the handling of this message before
    // its turn comes.
    EXPECT_EQ(handlersCalledFor(kPrefix + ",\"throw\":1,\"event\":{},\"meta\":{}}"),
        std::vector<std::string>{"event"});
    EXPECT_EQ(log.linesContaining(" exception: "),
        std::vector<std::string>{kLinePrefix + " exception: no room for the event"});
    EXPECT_EQ(handlersCalledFor(kPrefix + ",\"event\":{},\"meta\":{}}"),
        (std::vector<std::string>{"event", "meta"}));
}

TEST_F(IntakeLoopTest, StopClosesAndLogsTerminatedLast)
{
    // An hour-long poll: stop() gives up after a few seconds, so returning at all shows that
    // the stop woke the loop.
    config.pollPeriod = 1h;
    startAndSync();
    // Stopped here and not left to the destructor, so that the last line is in the log before it
    // is read.
    stop();

    const std::vector<std::string> lines = log.lines();
    // Fatal on purpose: front() and back() are undefined on an empty vector.
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front(), kLinePrefix + " start!!");
    EXPECT_EQ(lines.back(), kLinePrefix + " terminated!!");
}

TEST_F(IntakeLoopTest, ZeromqFailureIsLoggedOnceAndTheLoopStaysStoppable)
{
    // Has no transport part, so connecting fails with EINVAL each time the loop tries.
    config.relayEndpoint = "no endpoint";
    start();

    // Every attempt asks for the prefix before it connects: three attempts, one line.
    ASSERT_TRUE(waitUntil(
        [this]()
        {
            return agent.subscriptions.load() >= 3;
        }));
    stop();

    // Compares the whole log, so a second line for the repeated failure would show.
    EXPECT_EQ(log.lines(),
        (std::vector<std::string>{kLinePrefix + " start!!",
            kLinePrefix + " exception: " + zmq::error_t(EINVAL).what(),
            kLinePrefix + " terminated!!"}));
}

/** The subscriptions and their ends a verbose publisher hears, in order ("+P", "-P"). */
std::vector<std::string> heardBy(zmq::socket_t& publisher, std::vector<std::string>& heard)
{
    // Takes what is waiting without blocking and appends it to the caller's list. Each notice can
    // be received only once, so the list has to be kept from one call to the next.
    zmq::message_t message;
    while (publisher.recv(message, zmq::recv_flags::dontwait))
    {
        const std::string text = message.to_string();
        // The first byte of a notice is 1 for a subscription and 0 for its end; the rest is the
        // prefix.
        if (!text.empty())
            heard.push_back((text[0] == 1 ? "+" : "-") + text.substr(1));
    }
    return heard;
}

// The relay asks an agent whose subscription it never heard to subscribe again: the socket
// goes off and on, so that the subscription travels anew while what it takes stays the same;
// the entry lives as long as the loop.
TEST_F(IntakeLoopTest, AnAgentAskedToSubscribeAgainSendsItsSubscriptionAnewAndSaysSo)
{
    zmq::context_t context;
    // An xpub socket can receive the subscriptions sent to it, which a pub socket keeps to itself.
    zmq::socket_t publisher(context, zmq::socket_type::xpub);
    publisher.set(zmq::sockopt::linger, 0);
    // By default an xpub socket reports only the first subscription to a prefix and the end of the
    // last one; these two options make it pass on repeated ones as well.
    publisher.set(zmq::sockopt::xpub_verbose, 1);
    publisher.set(zmq::sockopt::xpub_verboser, 1);
    publisher.bind("tcp://127.0.0.1:*");
    // The loop now connects to this publisher and not to the fixture's, so publish() does not
    // reach it and the markers below are sent directly.
    config.relayEndpoint = publisher.get(zmq::sockopt::last_endpoint);
    const auto registry = std::make_shared<SubscriptionRegistry>();
    config.subscriptions = registry;
    start();

    std::vector<std::string> heard;
    ASSERT_TRUE(waitUntil(
        [&]()
        {
            return heardBy(publisher, heard).size() == 1;
        }));
    EXPECT_EQ(heard, std::vector<std::string>{"+" + kPrefix});
    // The registry's own, valid while the loop runs.
    AgentSubscription* entry = nullptr;
    registry->forEach(
        [&](AgentSubscription& subscription)
        {
            entry = &subscription;
        });
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->prefix, kPrefix);
    // The publisher may hear the subscription before the loop has noted its time, so the test
    // waits for a value other than 0.
    ASSERT_TRUE(waitUntil(
        [&]()
        {
            return entry->subscribedNs.load() != 0;
        }));
    const std::int64_t firstSubscribed = entry->subscribedNs.load();

    entry->subscribeAgain = true;
    ASSERT_TRUE(waitUntil(
        [&]()
        {
            // One notice from the start, then one for the end and one for the new subscription.
            return heardBy(publisher, heard).size() == 3;
        }));
    EXPECT_EQ(heard, (std::vector<std::string>{"+" + kPrefix, "-" + kPrefix, "+" + kPrefix}));
    EXPECT_FALSE(entry->subscribeAgain.load());
    // Not strictly greater, since two clock readings may be equal.
    EXPECT_GE(entry->subscribedNs.load(), firstSubscribed);
    EXPECT_EQ(log.linesContaining("subscribed again").size(), 1U) << log.text();

    // Still subscribed: its messages come as before.
    ASSERT_TRUE(waitUntil(
        [&]()
        {
            (void) publisher.send(zmq::buffer(markerMessage(1)), zmq::send_flags::none);
            std::this_thread::sleep_for(20ms);
            // Number 1 is free because this test never calls startAndSync(). The marker is sent
            // again on each round until one is handled.
            return markerHandled(1);
        }));
    stop();
    // The loop has removed its entry on the way out, so the pointer taken above must not be used
    // from here on.
    EXPECT_EQ(registry->size(), 0U);
}

} // namespace
} // namespace nx::vms_server_plugins::analytics::sample
