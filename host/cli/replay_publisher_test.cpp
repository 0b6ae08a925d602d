/*
 * Checks the routing prefix, the replay plan and the publisher's thread, the last against a real
 * ZeroMQ subscribe socket on the loopback interface. StandInRelay binds that socket and tells its
 * endpoint, to which the publisher connects. The publisher tests start the thread, in most cases
 * wait for its end with waitForFinish(), and call stop() before they read sent() and error(),
 * since the error text may be read only after the join.
 */
#include "host/cli/replay_publisher.h"

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <zmq.hpp>

namespace zelvaron::host {

namespace {

using ::testing::ElementsAre;

TEST(RoutedCamera, TheIdOfTheRoutingPrefixInBraces)
{
    struct Case
    {
        std::string message;
        std::optional<std::string> camera;
    };
    // Only the prefix and the closing quote count: cam-1 without its closing brace is still
    // routed, while a space after the opening brace or another key before src_uuid is enough to
    // lose the route.
    const std::vector<Case> cases = {
        {R"({"src_uuid":"6F1C2A9E-3B4D-4E8A-9C21-5A7D0B3E8F14","event":{}})",
            "{6F1C2A9E-3B4D-4E8A-9C21-5A7D0B3E8F14}"},
        // The letter case is the agents' business: they match byte for byte.
        {R"({"src_uuid":"6f1c2a9e-3b4d-4e8a-9c21-5a7d0b3e8f14"})",
            "{6f1c2a9e-3b4d-4e8a-9c21-5a7d0b3e8f14}"},
        {R"({"src_uuid":"cam-1")", "{cam-1}"},
        {R"({"src_uuid":"")", std::nullopt},
        {R"({"src_uuid":"cut off)", std::nullopt},
        {R"({ "src_uuid":"cam-1"})", std::nullopt},
        {R"({"timestamp":1,"src_uuid":"cam-1"})", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c: cases)
    {
        SCOPED_TRACE(c.message);
        EXPECT_EQ(routedCamera(c.message), c.camera);
    }
}

TEST(PlanReplay, CamerasInOrderOfFirstMessageAndEveryMessageKept)
{
    const ReplayPlan plan = planReplay({
        {2, R"({"src_uuid":"B"})"},
        {3, "not routed"},
        {4, R"({"src_uuid":"A","meta":{}})"},
        {5, R"({"src_uuid":"B","x":1})"},
        {9, R"({ "src_uuid":"C"})"},
    });
    EXPECT_THAT(plan.cameras, ElementsAre("{B}", "{A}"));
    EXPECT_THAT(plan.cameraOfMessage, ElementsAre("{B}", "", "{A}", "{B}", ""));
    EXPECT_EQ(plan.messages.size(), 5u);
    EXPECT_EQ(plan.messages[3], R"({"src_uuid":"B","x":1})");
    EXPECT_EQ(plan.unroutedMessages, 2u);
    EXPECT_EQ(plan.firstUnroutedLine, 3u);
}

TEST(PlanReplay, ACaptureKeepsItsTimesAndWhatItLostAndAPlainRecordingHasNone)
{
    tools::Recording capture;
    capture.timed = true;
    // The times step back from 1500 to 900 on purpose: the plan keeps them in the recording's
    // order and does not sort them.
    capture.messages = {
        {2, R"({"src_uuid":"A"})", 0}, {3, "", 1500}, {4, R"({"src_uuid":"A"})", 900}};
    capture.captureEnd = tools::CaptureEnd{3, 7, 70, 2000};
    const ReplayPlan timed = planReplayOf(capture);
    EXPECT_TRUE(timed.timed);
    EXPECT_THAT(timed.offsetsUs, ElementsAre(0, 1500, 900));
    EXPECT_THAT(timed.cameraOfMessage, ElementsAre("{A}", "", "{A}"));
    ASSERT_TRUE(timed.captureEnd);
    EXPECT_EQ(timed.captureEnd->framesLost, 7u);

    // Even without a frame, a capture is paced as one: it is not a recording without times.
    tools::Recording empty;
    empty.timed = true;
    EXPECT_TRUE(planReplayOf(empty).timed);

    tools::Recording plain;
    plain.messages = {{1, R"({"src_uuid":"A"})"}};
    const ReplayPlan untimed = planReplayOf(plain);
    EXPECT_FALSE(untimed.timed);
    EXPECT_TRUE(untimed.offsetsUs.empty());
    EXPECT_FALSE(untimed.captureEnd);
}

using namespace std::chrono_literals;
using ::testing::StartsWith;

constexpr auto kPatience = 30s;

/** Stands in for the engine's relay: a subscribe socket bound on a port of its own. */
class StandInRelay
{
public:
    // Without the subscription the socket is bound all the same, so a publisher can connect to it
    // but finds no subscriber.
    explicit StandInRelay(bool subscribe): m_socket(m_context, zmq::socket_type::sub)
    {
        m_socket.set(zmq::sockopt::linger, 0);
        // The wildcard lets the system pick a free port; last_endpoint then gives the address with
        // the real number.
        m_socket.bind("tcp://127.0.0.1:*");
        if (subscribe)
            m_socket.set(zmq::sockopt::subscribe, "");
        const std::string bound = m_socket.get(zmq::sockopt::last_endpoint);
        m_endpoint = bound;
    }

    const std::string& endpoint() const { return m_endpoint; }

    std::vector<std::string> receive(std::size_t count)
    {
        std::vector<std::string> messages;
        // The limit holds for each receive, not for the whole call: 30 s become 30000 ms.
        m_socket.set(zmq::sockopt::rcvtimeo, static_cast<int>(kPatience / 1ms));
        while (messages.size() < count)
        {
            zmq::message_t message;
            // A timeout ends the loop, and the caller gets fewer messages than it asked for, which
            // its matcher then reports.
            if (!m_socket.recv(message))
                break;
            messages.push_back(message.to_string());
        }
        return messages;
    }

private:
    // Declared before the socket so that it is destroyed after it: terminating a context blocks
    // while one of its sockets is open.
    zmq::context_t m_context;
    zmq::socket_t m_socket;
    std::string m_endpoint;
};

// Polls with a drain of zero, so it returns true as soon as the thread has ended, failed or not,
// and false once kPatience is over.
bool waitForFinish(const ReplayPublisher& publisher)
{
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (!publisher.finishedFor(0s))
    {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

TEST(ReplayPublisher, WaitsForTheRelayThenPublishesEveryMessageInOrder)
{
    StandInRelay relay(true);
    // Filled from the publisher's thread without a lock; the test reads it only after stop() has
    // joined that thread. It is declared before the publisher, so it also outlives it.
    std::vector<std::string> notes;
    ReplayPublisher publisher(relay.endpoint(), {"one", "two", "three"}, 1000, kPatience,
        [&notes](const std::string& line)
        {
            notes.push_back(line);
        });
    publisher.start();

    EXPECT_THAT(relay.receive(3), ElementsAre("one", "two", "three"));
    ASSERT_TRUE(waitForFinish(publisher));
    EXPECT_FALSE(publisher.finishedFor(1h)) << "the drain has not passed yet";
    publisher.stop();
    EXPECT_EQ(publisher.sent(), 3u);
    EXPECT_EQ(publisher.error(), "");
    EXPECT_THAT(
        notes, ElementsAre("publishing 3 messages to " + relay.endpoint(), "published 3 messages"));
}

TEST(ReplayPublisher, NoSubscriptionWithinTheWaitIsAnErrorAndNothingIsSent)
{
    StandInRelay relay(false);
    // The wait of 200 ms is the 0.2 s in the error text below.
    ReplayPublisher publisher(relay.endpoint(), {"one"}, 1000, 200ms);
    publisher.start();
    ASSERT_TRUE(waitForFinish(publisher));
    // A failed replay needs no drain.
    EXPECT_TRUE(publisher.finishedFor(1h));
    publisher.stop();
    EXPECT_EQ(publisher.sent(), 0u);
    EXPECT_EQ(publisher.error(),
        "no relay subscribed at " + relay.endpoint() + " within 0.2 s; nothing was published");
}

TEST(ReplayPublisher, AnEndpointZeroMqRefusesIsAnError)
{
    // The port is not a number; run() catches what the connection attempt throws and puts its own
    // prefix before the text.
    ReplayPublisher publisher("tcp://127.0.0.1:notaport", {"one"}, 1000, kPatience);
    publisher.start();
    ASSERT_TRUE(waitForFinish(publisher));
    publisher.stop();
    EXPECT_THAT(publisher.error(), StartsWith("replay: "));
}

TEST(ReplayPublisher, StopDuringTheWaitEndsWithoutError)
{
    StandInRelay relay(false);
    // With a wait of an hour, the test can end soon only if stop() cuts the wait short.
    ReplayPublisher publisher(relay.endpoint(), {"one"}, 1000, 1h);
    publisher.start();
    std::this_thread::sleep_for(50ms);
    publisher.stop();
    EXPECT_EQ(publisher.sent(), 0u);
    EXPECT_EQ(publisher.error(), "");
}

} // namespace

} // namespace zelvaron::host
