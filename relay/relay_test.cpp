/*
 * Runs the relay loop on a thread of its own against real ZeroMQ sockets and checks what it binds,
 * forwards, refuses and logs. The fixture holds what the two threads share: the configuration and
 * the agents' registry are set before start(), while the service port, the access settings and the
 * stop flag may change during the run. Binds come back through config.onBound and are stored with
 * their time under a mutex, so a test can wait for a bind before it connects. Publishers send to
 * the service ports, and subscribers read from the loopback endpoint or from the private one. A
 * fresh connection can lose messages, so a test brings one text through with relays() before it
 * sends anything that must arrive the first time. stop() joins the thread, after which the log can
 * be compared as a whole.
 */
#include "relay/relay.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <zmq.hpp>

#include "device_agent/agent_statistics.h"
#include "diagnostics/log_capture.h"
#include "product/constants.h"

#include "tests/support/held_port.h"
#include "tests/support/relay_probe.h"
#include "tests/support/wait_until.h"

namespace nx::vms_server_plugins::analytics::sample {
namespace {

using zelvaron::product::kMaxMessageBytes;

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using zelvaron::testing::freePort;
using zelvaron::testing::freePorts;
using zelvaron::testing::HeldPort;
using zelvaron::testing::LogCapture;
using zelvaron::testing::receive;
using zelvaron::testing::relays;
using zelvaron::testing::waitUntil;

// Handed to the relay as its log prefix in start(), and repeated here in the expected lines, which
// are compared character by character.
const std::string kPrefix = "[engine_{relay..}] ";
const std::string kStartLine = kPrefix + "threadFuncZeromqLoop start!!";
const std::string kTerminatedLine = kPrefix + "threadFuncZeromqLoop terminated!!";
// Short, so that a test can sit through several retries: 5 * kRetryPeriod is half a second.
constexpr auto kRetryPeriod = 100ms;

std::string loopback(int port)
{
    return "tcp://127.0.0.1:" + std::to_string(port);
}

std::string bindLine(int port)
{
    return kPrefix + "threadFuncZeromqLoop bind " + loopback(port);
}

// The line for a failed bind, built in the order noteBindFailure() writes it: the error's own text
// first, then the endpoint. Service ports and the loopback relay endpoint fail with the same
// wording.
std::string bindFailureLine(const std::string& error, const std::string& endpoint)
{
    return kPrefix + "threadFuncZeromqLoop exception: " + error + " on bind " + endpoint;
}

/** The next message that is none of the texts already relayed (copies may still arrive). */
std::optional<zmq::message_t> receiveOtherThan(
    zmq::socket_t& subscriber, const std::vector<std::string>& ignored)
{
    // Lives outside the lambda so that the match survives it. When the wait runs out, the last
    // receive came back empty and overwrote anything ignored before it, so the caller gets nullopt
    // and not a stale copy.
    std::optional<zmq::message_t> result;
    waitUntil(
        [&]()
        {
            // Reads on until the queue is empty, so a row of old copies costs one round of the
            // wait and not one round each.
            while ((result = receive(subscriber)))
            {
                if (std::find(ignored.begin(), ignored.end(), result->to_string()) == ignored.end())
                    return true;
            }
            return false;
        });
    return result;
}

class RelayTest: public ::testing::Test
{
protected:
    // Settings that suit most tests; a test that needs others changes them before start(), because
    // the relay's thread reads config from then on.
    RelayTest()
    {
        config.startupDelay = 50ms;
        // The wildcard lets the system choose a free port. The number is known after the bind,
        // from relayEndpoint().
        config.relayEndpoint = "tcp://127.0.0.1:*";
        config.pollPeriod = 50ms;
        // ServicePorts puts this in place of the address "*", so service ports open on the
        // loopback interface alone, and the expected log lines can name 127.0.0.1.
        config.everyInterface = "127.0.0.1";
        config.context = std::make_shared<zmq::context_t>();
        config.bindRetryPeriod = kRetryPeriod;
        // Runs on the relay's thread while the test's thread reads the same list, hence the lock.
        // The time is taken here, just after the bind, and not when a test gets round to looking.
        config.onBound = [this](const RelayBinding& binding)
        {
            const std::lock_guard<std::mutex> lock(m_mutex);
            m_bindings.push_back({binding, Clock::now()});
        };
    }

    // The thread uses members of this object and must be joined before they go. Destroying a
    // std::thread that is still joinable would also end the whole process.
    ~RelayTest() override { stop(); }

    void start()
    {
        // Taken before the thread exists, so that a measured delay can't come out too short and
        // the relay's callback can't run ahead of the starting time.
        m_startedAt = Clock::now();
        m_thread = std::thread(
            [this]()
            {
                // The port, the access settings and the stop flag are the members themselves,
                // which is how a test reaches the running relay. The registry pointer has to be in
                // place before start().
                const RelayInputs inputs{servicePort, serviceAccess, terminated,
                    []()
                    {
                        return kPrefix;
                    },
                    &statistics, nullptr, agentSubscriptions};
                runRelayLoop(config, inputs);
                // Set once the loop has returned. std::thread has no join with a time limit, so
                // stop() polls this flag first and joins afterwards.
                m_finished = true;
            });
    }

    // Can be called more than once: after a join, or if start() was never called, the thread isn't
    // joinable and nothing happens. That lets a test stop the relay early and leave the destructor
    // to call it again.
    void stop()
    {
        if (!m_thread.joinable())
            return;
        terminated.raise();
        if (!waitUntil(
                [this]()
                {
                    return m_finished.load();
                }))
        {
            // A relay that hangs can be neither joined nor destroyed, so the process has to end.
            // The failure is recorded first, to leave the reason in the output.
            ADD_FAILURE() << "the relay did not stop";
            std::abort();
        }
        m_thread.join();
    }

    /** How long after start() the socket was bound, if it was. */
    std::optional<Clock::duration> boundAfter(RelaySocket socket, int port = 0) const
    {
        // The mutex is mutable because this and the other const readers must lock it as well.
        const std::lock_guard<std::mutex> lock(m_mutex);
        for (const auto& [binding, when]: m_bindings)
        {
            // The first match wins, so a port bound twice reports its earliest bind. Sockets other
            // than the service socket have no service port and are looked up with 0.
            if (binding.socket == socket && binding.servicePort == port)
                return when - m_startedAt;
        }
        return std::nullopt;
    }

    // Polls boundAfter(), which takes and frees the lock on each look, so the relay's callback can
    // get in between. False means that the wait ran out.
    bool waitForBinding(RelaySocket socket, int port = 0) const
    {
        return waitUntil(
            [&]()
            {
                return boundAfter(socket, port).has_value();
            });
    }

    // Returns a copy made under the lock, in the order of binding, so the caller can go through it
    // while the relay goes on adding.
    std::vector<RelayBinding> serviceBindings() const
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        std::vector<RelayBinding> result;
        for (const auto& entry: m_bindings)
        {
            if (entry.binding.socket == RelaySocket::service)
                result.push_back(entry.binding);
        }
        return result;
    }

    // The endpoint as bound, with the real port in place of a wildcard. It is empty until the bind
    // has been reported, so wait for RelaySocket::relay first.
    std::string relayEndpoint() const
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        for (const auto& entry: m_bindings)
        {
            if (entry.binding.socket == RelaySocket::relay)
                return entry.binding.endpoint;
        }
        return {};
    }

    /** What an outside analytics server would use. */
    zmq::socket_t publisherTo(int port, const std::string& host = "127.0.0.1")
    {
        zmq::socket_t socket(m_context, zmq::socket_type::pub);
        // Lets the context close at the end of a test without waiting for messages that were never
        // delivered, such as those to a relay that refuses this publisher.
        socket.set(zmq::sockopt::linger, 0);
        // Returns before the connection stands. What a PUB socket sends before it has heard of a
        // subscription is dropped without an error.
        socket.connect("tcp://" + host + ":" + std::to_string(port));
        return socket;
    }

    /** What a local tool on the loopback endpoint would use, taking every message. */
    zmq::socket_t subscriberToRelay()
    {
        // EXPECT and not ASSERT, since a fatal assertion can't be used in a function that returns
        // a value.
        EXPECT_TRUE(waitForBinding(RelaySocket::relay));
        return subscriberTo(relayEndpoint());
    }

    /** What the engine's agents use: the relay's context, where its endpoint lives. */
    zmq::socket_t subscriberToPrivate()
    {
        EXPECT_TRUE(waitForBinding(RelaySocket::privateRelay));
        return subscriberTo(config.privateEndpoint, *config.context);
    }

    zmq::socket_t subscriberTo(const std::string& endpoint)
    {
        return subscriberTo(endpoint, m_context);
    }

    zmq::socket_t subscriberTo(const std::string& endpoint, zmq::context_t& context)
    {
        zmq::socket_t socket(context, zmq::socket_type::sub);
        socket.set(zmq::sockopt::linger, 0);
        // A blocking receive gives up after 20 ms, which is what ends the loops that read until
        // nothing is left.
        socket.set(zmq::sockopt::rcvtimeo, 20);
        socket.set(zmq::sockopt::subscribe, "");
        socket.connect(endpoint);
        return socket;
    }

    // Builds a complete new ServiceAccess and stores it in one step, so a running relay sees the
    // old settings or the new ones and no mixture. The text and the parsed filter must come from
    // the same list. With the default address the service ports stay on everyInterface.
    void allowPublishers(const std::string& list, const std::string& address = "*")
    {
        auto access = std::make_shared<ServiceAccess>();
        access->address = address;
        access->allowedPublishers = list;
        access->publishers = PublisherFilter::parse(list);
        serviceAccess.store(std::move(access));
    }

    // Declared first, so it is built before the other members and destroyed after them.
    LogCapture log;
    RelayConfig config;
    // Zero stands for a port nobody has set; the relay then takes config.fallbackServicePort and
    // writes it back here.
    std::atomic<int> servicePort{0};
    SharedServiceAccess serviceAccess;
    zelvaron::worker::StopFlag terminated;
    RelayStatistics statistics;
    /** The engine's agents' own account of their subscriptions; none unless a test has one. */
    const SubscriptionRegistry* agentSubscriptions = nullptr;

private:
    // A reported bind and the moment its callback ran, measured on a steady clock so that a change
    // of the system time can't distort boundAfter().
    struct TimedBinding
    {
        RelayBinding binding;
        Clock::time_point when;
    };

    // The context of the outside servers and local tools, separate from config.context, which the
    // relay shares with the engine's agents.
    zmq::context_t m_context;
    mutable std::mutex m_mutex;
    std::vector<TimedBinding> m_bindings;
    Clock::time_point m_startedAt;
    std::atomic<bool> m_finished{false};
    std::thread m_thread;
};

TEST_F(RelayTest, LogsStartThenBindAfterTheDelayAndTerminatedLast)
{
    config.startupDelay = 300ms;
    const int port = freePort();
    servicePort = port;

    start();
    // Both binds are awaited before the stop, because a stop that came sooner could leave the bind
    // line out of the log.
    ASSERT_TRUE(waitForBinding(RelaySocket::service, port));
    ASSERT_TRUE(waitForBinding(RelaySocket::relay));
    EXPECT_GE(*boundAfter(RelaySocket::service, port), config.startupDelay);
    stop();

    // Compared after stop(), when the thread is gone and can't add lines. The list is complete:
    // binding the loopback relay endpoint and the private one leaves no line.
    EXPECT_EQ(log.lines(), (std::vector<std::string>{kStartLine, bindLine(port), kTerminatedLine}));
}

struct FirstBindCase
{
    const char* name;
    bool portUnset;
};

// Names the case in test output instead of its raw bytes.
std::ostream& operator<<(std::ostream& stream, const FirstBindCase& testCase)
{
    return stream << testCase.name;
}

class RelayFirstBindTest: public RelayTest, public ::testing::WithParamInterface<FirstBindCase>
{};

// With free ports 5001 and 5002, the unset case starts from 0 and must bind 5001, while the
// configured case must bind 5002 and leave 5001 alone.
TEST_P(RelayFirstBindTest, UsesTheFallbackOnlyForAnUnsetPort)
{
    const std::vector<int> ports = freePorts(2);
    config.fallbackServicePort = ports[0];
    const int configured = ports[1];
    servicePort = GetParam().portUnset ? 0 : configured;
    const int expected = GetParam().portUnset ? config.fallbackServicePort : configured;

    start();
    ASSERT_TRUE(waitForBinding(RelaySocket::service, expected));

    // In the unset case this shows that the relay stored the fallback in the shared port. In the
    // other it shows that a configured port isn't overwritten.
    EXPECT_EQ(servicePort.load(), expected);
    EXPECT_EQ(log.linesContaining(" bind "), std::vector<std::string>{bindLine(expected)});
}

// The name function makes the case's name the end of the test's name, for instance ".../unset".
// GoogleTest accepts letters, digits and underscores there, so the names hold no spaces.
INSTANTIATE_TEST_SUITE_P(Ports, RelayFirstBindTest,
    ::testing::Values(FirstBindCase{"unset", true}, FirstBindCase{"configured", false}),
    [](const auto& testCase)
    {
        return std::string(testCase.param.name);
    });

TEST_F(RelayTest, ForwardsEachFrameUnchangedAsAMessageOfItsOwn)
{
    const int port = freePort();
    servicePort = port;
    start();
    zmq::socket_t subscriber = subscriberToRelay();
    zmq::socket_t publisher = publisherTo(port);

    // The length is given because the text contains a zero byte, where a plain C string would end.
    // It is 16 bytes of JSON and 6 after it: a zero, two bytes that aren't printable, a space and
    // a two-byte UTF-8 letter.
    const std::string bytes("{\"src_uuid\":\"a\"}\0\xff\x01 \xc3\xa9", 22);
    // Also proves that the connection stands. The two frames below are sent once and would be lost
    // without it.
    ASSERT_TRUE(relays(publisher, subscriber, bytes));

    // One message of two parts. The relay passes on each part as a separate message, so neither
    // may announce that more follows.
    ASSERT_TRUE(publisher.send(zmq::buffer(std::string("first")), zmq::send_flags::sndmore));
    ASSERT_TRUE(publisher.send(zmq::buffer(std::string("second")), zmq::send_flags::none));
    std::optional<zmq::message_t> first = receiveOtherThan(subscriber, {bytes});
    ASSERT_TRUE(first);
    EXPECT_EQ(first->to_string(), "first");
    EXPECT_FALSE(first->more());
    std::optional<zmq::message_t> second = receiveOtherThan(subscriber, {bytes});
    ASSERT_TRUE(second);
    EXPECT_EQ(second->to_string(), "second");
    EXPECT_FALSE(second->more());
}

TEST_F(RelayTest, PortChangeAddsABindAndBothPortsRelay)
{
    const std::vector<int> ports = freePorts(2);
    servicePort = ports[0];
    start();
    zmq::socket_t subscriber = subscriberToRelay();
    zmq::socket_t toFirst = publisherTo(ports[0]);
    ASSERT_TRUE(relays(toFirst, subscriber, "via the first port"));

    // Stored while the relay runs. ServicePorts::followPort() binds the new port on the same
    // socket and unbinds nothing, which is why the first publisher is still heard below.
    servicePort = ports[1];
    ASSERT_TRUE(waitForBinding(RelaySocket::service, ports[1]));
    zmq::socket_t toSecond = publisherTo(ports[1]);

    EXPECT_TRUE(relays(toSecond, subscriber, "via the second port"));
    EXPECT_TRUE(relays(toFirst, subscriber, "via the first port again"));
    EXPECT_EQ(log.linesContaining(" bind "),
        (std::vector<std::string>{bindLine(ports[0]), bindLine(ports[1])}));
}

// A backlog drains one frame a pass, and every pass reads the port and the stop flag: neither
// waits for the backlog. The relay is held inside its own bind callback (on its thread) while
// the backlog builds up and while the test looks at what got through.
TEST_F(RelayTest, BetweenTwoFramesTheRelayReadsThePortAndTheStop)
{
    const std::vector<int> ports = freePorts(3);
    servicePort = ports[0];

    std::mutex mutex;
    std::condition_variable changed;
    int heldAtPort = 0;
    bool released = false;
    // A copy of the fixture's callback, taken before it is replaced. The new callback calls it
    // first, so waitForBinding() and subscriberToRelay() go on working.
    const auto recordBinding = config.onBound;
    config.onBound = [&](const RelayBinding& binding)
    {
        recordBinding(binding);
        // The first service port and the other sockets pass straight through; otherwise the relay
        // would be held before the test had a connection.
        if (binding.socket != RelaySocket::service || binding.servicePort == ports[0])
            return;
        std::unique_lock<std::mutex> lock(mutex);
        heldAtPort = binding.servicePort;
        // Cleared at each hold, so the release of an earlier one can't let this one through. The
        // wait below frees the mutex, which the test needs in order to look and to release.
        released = false;
        changed.notify_all();
        changed.wait(lock,
            [&]()
            {
                return released;
            });
    };
    // The condition is checked before waiting, so a hold that began earlier is noticed too.
    // heldAtPort keeps its value after a release, which does no harm because the two waits ask for
    // different ports. After ten seconds the result is false.
    const auto waitUntilHeldAt = [&](int port)
    {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, 10s,
            [&]()
            {
                return heldAtPort == port;
            });
    };
    const auto release = [&]()
    {
        const std::lock_guard<std::mutex> lock(mutex);
        released = true;
        changed.notify_all();
    };

    start();
    zmq::socket_t subscriber = subscriberToRelay();
    zmq::socket_t publisher = publisherTo(ports[0]);
    ASSERT_TRUE(relays(publisher, subscriber, "connected"));
    // Throws away the remaining copies of "connected", so that what is collected later can be
    // compared with the backlog alone.
    while (receive(subscriber))
    {}

    servicePort = ports[1];
    ASSERT_TRUE(waitUntilHeldAt(ports[1]));
    // Below ZeroMQ's default limit of 1000 queued messages, so no frame is dropped while the relay
    // is held.
    constexpr int kBacklog = 100;
    for (int i = 0; i < kBacklog; ++i)
    {
        const std::string frame = "frame " + std::to_string(i);
        ASSERT_TRUE(publisher.send(zmq::buffer(frame), zmq::send_flags::none));
    }
    // Long enough for every frame to reach the relay's socket, which is not being read.
    std::this_thread::sleep_for(300ms);
    // Set before the release: the relay must find the new port on its very next look. The other
    // way round, it could forward several frames before the port changed.
    servicePort = ports[2];
    release();

    // The next pass forwards the first frame of the backlog and then binds the new port; the
    // relay is held there, so nothing else can follow.
    ASSERT_TRUE(waitUntilHeldAt(ports[2]));
    std::vector<std::string> forwarded;
    // Takes whatever has arrived and says whether there has been anything so far. It is called
    // once more after a pause, to catch a second frame that shouldn't have come.
    const auto collect = [&]()
    {
        while (const std::optional<zmq::message_t> message = receive(subscriber))
            forwarded.push_back(message->to_string());
        return !forwarded.empty();
    };
    EXPECT_TRUE(waitUntil(collect));
    std::this_thread::sleep_for(200ms);
    collect();
    // Raised before the relay goes on: its next look at the flag ends it, backlog or not.
    terminated.raise();
    release();
    stop();

    EXPECT_EQ(forwarded, std::vector<std::string>{"frame 0"});
}

// followPort() finds the port among those already bound and just remembers it as the current one.
// A second bind on the same socket would fail and leave an exception line.
TEST_F(RelayTest, ChangeBackToABoundPortIsNoError)
{
    const std::vector<int> ports = freePorts(2);
    servicePort = ports[0];
    start();
    ASSERT_TRUE(waitForBinding(RelaySocket::service, ports[0]));
    servicePort = ports[1];
    ASSERT_TRUE(waitForBinding(RelaySocket::service, ports[1]));
    servicePort = ports[0];

    // Each pass forwards one frame and then reads the port, so two frames published after
    // the change prove that a pass has seen it.
    zmq::socket_t subscriber = subscriberToRelay();
    zmq::socket_t toSecond = publisherTo(ports[1]);
    ASSERT_TRUE(relays(toSecond, subscriber, "after the change"));
    ASSERT_TRUE(relays(toSecond, subscriber, "after the change, once more"));
    zmq::socket_t toFirst = publisherTo(ports[0]);
    EXPECT_TRUE(relays(toFirst, subscriber, "via the first port"));

    EXPECT_EQ(log.linesContaining(" exception: "), std::vector<std::string>{});
    EXPECT_EQ(log.linesContaining(" bind "),
        (std::vector<std::string>{bindLine(ports[0]), bindLine(ports[1])}));
}

// Whether the port in use elsewhere is the first one the relay is given, or one it is switched to
// while it already serves another.
struct HeldPortCase
{
    const char* name;
    bool heldAtFirstBind;
};

std::ostream& operator<<(std::ostream& stream, const HeldPortCase& testCase)
{
    return stream << testCase.name;
}

class RelayHeldServicePortTest: public RelayTest, public ::testing::WithParamInterface<HeldPortCase>
{};

// A failed bind doesn't make the port the current one, so the relay goes on trying it. tryBind()
// turns attempts down until the retry period is over, and the failure is logged the first time
// only.
TEST_P(RelayHeldServicePortTest, LogsOnceKeepsRelayingAndBindsOnceReleased)
{
    HeldPort held;
    const int working = freePort();
    servicePort = GetParam().heldAtFirstBind ? held.port() : working;
    start();
    zmq::socket_t subscriber = subscriberToRelay();
    if (!GetParam().heldAtFirstBind)
    {
        ASSERT_TRUE(waitForBinding(RelaySocket::service, working));
        servicePort = held.port();
    }

    // The wording is the system's own text for EADDRINUSE, as Linux has it.
    const std::string failure = bindFailureLine("Address already in use", loopback(held.port()));
    ASSERT_TRUE(log.waitForLineContaining(failure));
    if (!GetParam().heldAtFirstBind)
    {
        // Meaningful after a change only: if the first port is held, the relay has no service port
        // to be heard on yet.
        zmq::socket_t toWorking = publisherTo(working);
        EXPECT_TRUE(relays(toWorking, subscriber, "via the port the relay has"));
    }
    // Long enough for several retries, none of which may log again.
    std::this_thread::sleep_for(5 * kRetryPeriod);
    EXPECT_EQ(log.linesContaining(" exception: "), std::vector<std::string>{failure});

    held.release();
    ASSERT_TRUE(waitForBinding(RelaySocket::service, held.port()));
    zmq::socket_t toReleased = publisherTo(held.port());
    EXPECT_TRUE(relays(toReleased, subscriber, "via the released port"));
    // The last line is compared because the cases differ in number: one bind line if the port was
    // held from the start, two if a working port came first.
    EXPECT_EQ(log.linesContaining(" bind ").back(), bindLine(held.port()));
}

INSTANTIATE_TEST_SUITE_P(Binds, RelayHeldServicePortTest,
    ::testing::Values(HeldPortCase{"first", true}, HeldPortCase{"afterChange", false}),
    [](const auto& testCase)
    {
        return std::string(testCase.param.name);
    });

// The parameter is the port itself, just above the range, well above it or negative. Taken modulo
// 65536, port 70000 would have become 4464.
class RelayOutOfRangePortTest: public RelayTest, public ::testing::WithParamInterface<int>
{};

// ZeroMQ itself would take such a port modulo 65536 and listen where nobody asked it to.
TEST_P(RelayOutOfRangePortTest, IsABindFailureAndTheRelayKeepsItsPorts)
{
    const int working = freePort();
    servicePort = working;
    start();
    zmq::socket_t subscriber = subscriberToRelay();
    ASSERT_TRUE(waitForBinding(RelaySocket::service, working));

    servicePort = GetParam();
    // ServicePorts raises EINVAL itself and doesn't call ZeroMQ's bind, so a port out of range
    // takes the same path as a real failure: one line, then retries.
    const std::string failure =
        bindFailureLine("Invalid argument", "tcp://127.0.0.1:" + std::to_string(GetParam()));
    ASSERT_TRUE(log.waitForLineContaining(failure));

    zmq::socket_t toWorking = publisherTo(working);
    EXPECT_TRUE(relays(toWorking, subscriber, "via the port the relay has"));
    // Just the working port was ever reported, so nothing was opened in place of the bad one.
    EXPECT_EQ(serviceBindings().size(), 1u);
    EXPECT_EQ(log.linesContaining(" exception: "), std::vector<std::string>{failure});
}

INSTANTIATE_TEST_SUITE_P(Ports, RelayOutOfRangePortTest, ::testing::Values(65536, 70000, -1));

TEST_F(RelayTest, TakenRelayEndpointIsLoggedOnceAndRetried)
{
    HeldPort held;
    // A fixed port instead of the wildcard, so that the bind can collide with the one held here.
    config.relayEndpoint = loopback(held.port());
    const int port = freePort();
    servicePort = port;
    start();

    const std::string failure = bindFailureLine("Address already in use", config.relayEndpoint);
    ASSERT_TRUE(log.waitForLineContaining(failure));
    // The agents' endpoint relays all along.
    zmq::socket_t agent = subscriberToPrivate();
    zmq::socket_t toService = publisherTo(port);
    EXPECT_TRUE(relays(toService, agent, "while the loopback port is held"));
    std::this_thread::sleep_for(5 * kRetryPeriod);
    EXPECT_EQ(log.linesContaining(" exception: "), std::vector<std::string>{failure});

    held.release();
    // Has to follow the release, since it waits for the bind that the relay manages at a later
    // retry.
    zmq::socket_t subscriber = subscriberToRelay();
    EXPECT_EQ(relayEndpoint(), config.relayEndpoint);
    zmq::socket_t publisher = publisherTo(port);
    EXPECT_TRUE(relays(publisher, subscriber, "after the retry"));
}

TEST_F(RelayTest, ThePrivateAndTheLoopbackEndpointCarryTheSameFrames)
{
    const int port = freePort();
    servicePort = port;
    start();
    zmq::socket_t agent = subscriberToPrivate();
    zmq::socket_t tool = subscriberToRelay();
    zmq::socket_t publisher = publisherTo(port);

    // The two checks use different texts, so neither can succeed on a copy left over from the
    // other.
    EXPECT_TRUE(relays(publisher, agent, "to both"));
    EXPECT_TRUE(relays(publisher, tool, "to both, again"));
    // The agents' endpoint is no business of the log's.
    EXPECT_EQ(log.text().find(config.privateEndpoint), std::string::npos);
}

/** Whether the text arrives within the wait; for texts that must not. */
bool arrives(zmq::socket_t& subscriber, const std::string& text, std::chrono::milliseconds wait)
{
    return waitUntil(
        [&]()
        {
            // Other texts are read and thrown away, so the subscriber may have lost messages a
            // later check would want.
            while (const std::optional<zmq::message_t> message = receive(subscriber))
            {
                if (message->to_string() == text)
                    return true;
            }
            return false;
        },
        wait);
}

/** Publishes for long enough that a connection could have been made, for texts that must
 * not arrive. */
void publishForAWhile(zmq::socket_t& publisher, const std::string& text)
{
    // Twenty sends 10 ms apart, about 200 ms in all. A single send could be lost before the
    // connection stands and would prove nothing.
    for (int i = 0; i < 20; ++i)
    {
        (void) publisher.send(zmq::buffer(text), zmq::send_flags::dontwait);
        std::this_thread::sleep_for(10ms);
    }
}

TEST_F(RelayTest, AFrameOverTheBoundIsRefusedAndTheSamePublisherIsHeardAgain)
{
    const int port = freePort();
    servicePort = port;
    start();
    zmq::socket_t subscriber = subscriberToPrivate();
    // Subscribed from the start and read at the very end, so it gathers what the relay sent during
    // all rounds.
    zmq::socket_t watcher = subscriberToPrivate();
    zmq::socket_t publisher = publisherTo(port);
    zmq::socket_t other = publisherTo(port);
    ASSERT_TRUE(relays(publisher, subscriber, "before"));
    ASSERT_TRUE(relays(other, subscriber, "from the other one"));

    const std::string lost = kPrefix
        + "threadFuncZeromqLoop connection of publisher 127.0.0.1 "
          "closed: by the publisher, silent past the heartbeat timeout, or for a message over "
          "4194304 bytes or a malformed frame";
    // A sender that comes back with it again and again is worth one line in a period.
    for (int round = 0; round < 3; ++round)
    {
        // One byte over the limit: 4194305 bytes where 4194304 are allowed.
        const std::string oversized(kMaxMessageBytes + 1, 'x');
        ASSERT_TRUE(publisher.send(zmq::buffer(oversized), zmq::send_flags::none));
        // The first round is the one that waits. Later rounds find that line still in the log, and
        // the count after the loop shows that they added none.
        ASSERT_TRUE(log.waitForLineContaining(lost));
        // Its publisher reconnects by itself; the other one was never cut off.
        EXPECT_TRUE(relays(publisher, subscriber, "after " + std::to_string(round)));
        EXPECT_TRUE(relays(other, subscriber, "from the other one " + std::to_string(round)));
    }
    EXPECT_EQ(log.linesContaining("connection of publisher"), std::vector<std::string>{lost});

    // A frame of exactly the bound is a message like any other.
    const std::string atTheBound(kMaxMessageBytes, 'y');
    EXPECT_TRUE(relays(publisher, subscriber, atTheBound));
    // Ends at the first receive that brings nothing. No message that reached the watcher may be
    // larger than the limit.
    for (std::optional<zmq::message_t> message; (message = receive(watcher));)
        EXPECT_LE(message->size(), kMaxMessageBytes);
}

struct AllowedCase
{
    const char* name;
    const char* list;
    /** Empty: the publisher's messages are relayed. */
    const char* refusal;
};

std::ostream& operator<<(std::ostream& stream, const AllowedCase& testCase)
{
    return stream << testCase.name;
}

class RelayAllowedPublishersTest:
    public RelayTest,
    public ::testing::WithParamInterface<AllowedCase>
{};

TEST_P(RelayAllowedPublishersTest, OnlyListedPublishersAreHeard)
{
    // Stored before start(), so the very first connection is already judged by this list.
    allowPublishers(GetParam().list);
    const int port = freePort();
    servicePort = port;
    start();
    zmq::socket_t subscriber = subscriberToPrivate();
    zmq::socket_t publisher = publisherTo(port);

    if (std::string(GetParam().refusal).empty())
    {
        EXPECT_TRUE(relays(publisher, subscriber, "listed"));
        EXPECT_EQ(log.linesContaining("refused"), std::vector<std::string>{});
        return;
    }
    const std::string refusal =
        kPrefix + "threadFuncZeromqLoop refused publisher 127.0.0.1: " + GetParam().refusal;
    // Sends again and again, because the refusal is logged once a connection has been attempted,
    // and that takes an unknown time.
    ASSERT_TRUE(waitUntil(
        [&]()
        {
            (void) publisher.send(zmq::str_buffer("not listed"), zmq::send_flags::dontwait);
            return !log.linesContaining("refused").empty();
        }));
    EXPECT_FALSE(arrives(subscriber, "not listed", 300ms));
    // A new connection is refused at its handshake again, without another line this period.
    zmq::socket_t again = publisherTo(port);
    publishForAWhile(again, "not listed");
    EXPECT_FALSE(arrives(subscriber, "not listed", 100ms));
    EXPECT_EQ(log.linesContaining("refused"), std::vector<std::string>{refusal});
    // A refused publisher is reported as refused and not also as a lost connection.
    EXPECT_EQ(log.linesContaining("connection of publisher"), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Lists, RelayAllowedPublishersTest,
    ::testing::Values(AllowedCase{"listedBlock", "192.0.2.0/24, 127.0.0.0/8", ""},
        AllowedCase{"listedAddress", " 127.0.0.1 ", ""},
        AllowedCase{"notListed", "192.0.2.1, ::1", "not in AllowedPublishers"},
        AllowedCase{"malformed", "127.0.0.1;192.0.2.1",
            "AllowedPublishers is malformed, every publisher is refused"}),
    [](const auto& testCase)
    {
        return std::string(testCase.param.name);
    });

TEST_F(RelayTest, APublisherTheListStopsAcceptingIsNotHeardFromThen)
{
    const int port = freePort();
    servicePort = port;
    start();
    zmq::socket_t subscriber = subscriberToPrivate();
    zmq::socket_t publisher = publisherTo(port);
    // Connects the publisher while it is still accepted, so the new list meets a connection that
    // already exists and not a handshake.
    ASSERT_TRUE(relays(publisher, subscriber, "while anyone may"));

    allowPublishers("192.0.2.1");
    ASSERT_TRUE(waitUntil(
        [&]()
        {
            (void) publisher.send(zmq::str_buffer("refused"), zmq::send_flags::dontwait);
            return !log.linesContaining("refused publisher 127.0.0.1").empty();
        }));
    EXPECT_FALSE(arrives(subscriber, "refused", 300ms));

    // Its connection stood all along: taken back into the list, it is heard at once.
    allowPublishers("127.0.0.1");
    EXPECT_TRUE(relays(publisher, subscriber, "listed again"));
}

TEST_F(RelayTest, ANewServiceAddressMovesEveryBoundPortToIt)
{
    const std::vector<int> ports = freePorts(2);
    servicePort = ports[0];
    start();
    ASSERT_TRUE(waitForBinding(RelaySocket::service, ports[0]));
    // Waiting for the first bind before the change makes sure that two ports are bound when the
    // address moves.
    servicePort = ports[1];
    ASSERT_TRUE(waitForBinding(RelaySocket::service, ports[1]));
    zmq::socket_t subscriber = subscriberToPrivate();

    // Another address of the loopback interface.
    allowPublishers("", "127.0.0.2");
    // Stops at the colon, so it matches whichever port follows. Two ports were bound, hence two
    // lines.
    const std::string moved = kPrefix + "threadFuncZeromqLoop bind tcp://127.0.0.2:";
    ASSERT_TRUE(log.waitFor(
        [&](const std::vector<std::string>&)
        {
            return log.linesContaining(moved).size() == 2;
        }));
    for (const int port: ports)
    {
        zmq::socket_t toNew = publisherTo(port, "127.0.0.2");
        EXPECT_TRUE(relays(toNew, subscriber, "via the new address " + std::to_string(port)));
        zmq::socket_t toOld = publisherTo(port, "127.0.0.1");
        publishForAWhile(toOld, "via the old address");
        EXPECT_FALSE(arrives(subscriber, "via the old address", 100ms));
    }
    EXPECT_EQ(log.linesContaining(" exception: "), std::vector<std::string>{});
}

// Where the stop finds the relay: in the delay before its first bind, or in a poll after its
// binds.
struct PromptStopCase
{
    const char* name;
    bool afterBinding;
};

std::ostream& operator<<(std::ostream& stream, const PromptStopCase& testCase)
{
    return stream << testCase.name;
}

class RelayPromptStopTest: public RelayTest, public ::testing::WithParamInterface<PromptStopCase>
{};

// The waits are an hour long: stop() gives up after a few seconds, so returning at all shows
// that the stop woke the relay.
TEST_P(RelayPromptStopTest, AStopWakesTheRelayAtOnce)
{
    const int port = freePort();
    servicePort = port;
    // Without a delay the relay binds at once and goes on to its hour-long poll; otherwise the
    // delay itself lasts the hour.
    config.startupDelay = GetParam().afterBinding ? 0ms : 1h;
    config.pollPeriod = 1h;
    start();
    if (GetParam().afterBinding)
    {
        ASSERT_TRUE(waitForBinding(RelaySocket::service, port));
        ASSERT_TRUE(waitForBinding(RelaySocket::relay));
    }
    else
    {
        // The start line is the sign that the relay's thread is running, so the stop doesn't
        // simply come before it.
        ASSERT_TRUE(log.waitForLineContaining(kStartLine));
    }
    stop();

    // A stop in the delay binds nothing.
    EXPECT_EQ(boundAfter(RelaySocket::service, port).has_value(), GetParam().afterBinding);
    // Start and end are logged in both cases, and the bind line stands between them if the relay
    // got that far.
    std::vector<std::string> expected{kStartLine};
    if (GetParam().afterBinding)
        expected.push_back(bindLine(port));
    expected.push_back(kTerminatedLine);
    EXPECT_EQ(log.lines(), expected);
}

INSTANTIATE_TEST_SUITE_P(Moments, RelayPromptStopTest,
    ::testing::Values(PromptStopCase{"inTheStartupDelay", false}, PromptStopCase{"inAPoll", true}),
    [](const auto& testCase)
    {
        return std::string(testCase.param.name);
    });

// A subscription lost on its way to the relay: the camera's frames are not called an unknown
// camera's, the agent is asked to subscribe again and, once it has, gets them; a camera whose
// last agent went without the relay hearing it is forgotten.
TEST_F(RelayTest, ASubscriptionTheRelayNeverHeardIsMendedAndLoggedWithACauseOfItsOwn)
{
    const std::string id = "6F1C2A9E-3B4D-4E8A-9C21-5A7D0B3E8F14";
    // ZeroMQ matches a subscription against the first bytes of a message, so the frame must begin
    // with exactly this text, including the quote that closes the id.
    const std::string prefix = R"({"src_uuid":")" + id + "\"";
    const std::string frame = prefix + R"(,"meta":{}})";
    config.subscriptionCheckPeriod = 100ms;
    SubscriptionRegistry registry;
    // Set before start(), when the relay is handed the pointer.
    agentSubscriptions = &registry;
    // The agent's socket subscribed, as far as the agent knows.
    const std::shared_ptr<AgentSubscription> entry = registry.enter(prefix);
    // Marks the entry as subscribed although the socket below hasn't subscribed. This gap between
    // the registry and what the relay hears is the state under test.
    entry->subscribedNs = coarseMonotonicNs();
    const int port = freePort();
    servicePort = port;
    start();
    ASSERT_TRUE(waitForBinding(RelaySocket::privateRelay));
    // Made by hand, because subscriberToPrivate() would subscribe at once and the relay would hear
    // it.
    zmq::socket_t agent(*config.context, zmq::socket_type::sub);
    agent.set(zmq::sockopt::linger, 0);
    agent.set(zmq::sockopt::rcvtimeo, 20);
    agent.connect(config.privateEndpoint);
    zmq::socket_t publisher = publisherTo(port);

    // The count is 1 because the line is written at the first such frame, however many the loop
    // sends.
    const std::string cause = "cause=subscription_unheard camera={" + id + "} frames=1: ";
    ASSERT_TRUE(waitUntil(
        [&]()
        {
            (void) publisher.send(zmq::buffer(frame), zmq::send_flags::dontwait);
            std::this_thread::sleep_for(10ms);
            return !log.linesContaining(cause).empty();
        }))
        << log.text();
    EXPECT_NE(log.linesContaining(cause)[0].find("the plug-in's fault"), std::string::npos);
    // The registry knows the camera, so its frames mustn't count under the cause for unknown ones.
    EXPECT_EQ(statistics.unroutedByCause[(std::size_t) UnroutedCause::unknownCamera].load(), 0U);
    ASSERT_TRUE(waitUntil(
        [&]()
        {
            return entry->subscribeAgain.load();
        }));
    EXPECT_EQ(log.linesContaining("subscriptions unheard: cameras=1: {" + id + "}").size(), 1U)
        << log.text();
    EXPECT_EQ(statistics.subscriptionsMended.load(), 1U);

    // As the agent's intake does when asked.
    entry->subscribeAgain = false;
    agent.set(zmq::sockopt::subscribe, prefix);
    entry->subscribedNs = coarseMonotonicNs();
    EXPECT_TRUE(relays(publisher, agent, frame));
    // Time for about three more checks. The relay has heard the subscription by now, so it must
    // neither ask again nor count another one mended.
    std::this_thread::sleep_for(3 * config.subscriptionCheckPeriod);
    EXPECT_FALSE(entry->subscribeAgain.load());
    EXPECT_EQ(statistics.subscriptionsMended.load(), 1U);

    // The opposite gap: the registry no longer has the camera, while the agent's socket is still
    // subscribed. Clearing this up counts as mended too, which brings the total to 2.
    registry.leave(entry);
    EXPECT_TRUE(log.waitForLineContaining("subscription removals unheard: cameras=1: {" + id + "}"))
        << log.text();
    EXPECT_EQ(statistics.subscriptionsMended.load(), 2U);
}

} // namespace
} // namespace nx::vms_server_plugins::analytics::sample
