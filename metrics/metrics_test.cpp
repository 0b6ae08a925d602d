/*
 * Checks the settings parser, the metrics text, the agent registry and the HTTP endpoint. The
 * first three run on values built in memory; the endpoint tests speak over real loopback sockets
 * to an endpoint that the fixture starts for each test and its destructor stops. Tables of cases
 * carry the expected answers, and the socket tests put limits on their waits, so a server that
 * hangs shows as a failure. Some of them depend on the endpoint's real timeouts and connection
 * limit, and take their numbers from its constants.
 */
#include "metrics/metrics_endpoint.h"
#include "metrics/metrics_text.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/held_connections.h"
#include "tests/support/held_port.h"

namespace nx::vms_server_plugins::analytics::sample {
namespace {

TEST(MetricsSettings, ReadsThePortAndAddressAsTheEngineServesThem)
{
    struct Case
    {
        std::string port;
        std::string address;
        int servedPort;
        std::string servedAddress;
        std::string error; //< A part of the error text; empty: none.
    };
    // The rows sit on the limits: 65535 is the last port and 65536 the first refused, and
    // "000009100" fails for its nine characters though its value would fit. A refused address is
    // still returned as given, while the port goes to 0.
    const Case cases[] = {
        {"", "", 0, "127.0.0.1", ""},
        {"0", "", 0, "127.0.0.1", ""},
        {" 9100 ", "", 9100, "127.0.0.1", ""},
        {"9100", " 10.0.5.2 ", 9100, "10.0.5.2", ""},
        {"9100", "::1", 9100, "::1", ""},
        {"65535", "", 65535, "127.0.0.1", ""},
        {"65536", "", 0, "127.0.0.1", "MetricsPort \"65536\" is not a port number"},
        {"91x0", "", 0, "127.0.0.1", "is not a port number"},
        {"-1", "", 0, "127.0.0.1", "is not a port number"},
        {"000009100", "", 0, "127.0.0.1", "is not a port number"},
        {"9100", "localhost", 0, "localhost", "MetricsAddress \"localhost\" is not a numeric"},
        {"9100", "[::1]", 0, "[::1]", "is not a numeric IPv4 or IPv6 address"},
        // No port asked for: the address is not looked at.
        {"0", "not an address", 0, "not an address", ""},
    };
    for (const Case& c: cases)
    {
        // Names the failing row, since all rows share the same expectations.
        SCOPED_TRACE("\"" + c.port + "\", \"" + c.address + "\"");
        const MetricsSettings settings = MetricsSettings::parse(c.port, c.address);
        EXPECT_EQ(settings.port, c.servedPort);
        EXPECT_EQ(settings.address, c.servedAddress);
        if (c.error.empty())
            EXPECT_EQ(settings.error, "");
        else
            EXPECT_NE(settings.error.find(c.error), std::string::npos) << settings.error;
    }
}

// Half the messages, rounded down, count as event packets, so the sums in the text can be foretold
// from `received`. A lastNs of 0 stands for an agent that has had no message.
AgentCounts agent(const std::string& camera, std::uint64_t received, std::int64_t lastNs)
{
    AgentCounts counts;
    counts.cameraId = camera;
    counts.messagesReceived = received;
    counts.eventPackets = received / 2;
    counts.lastMessageNs = lastNs;
    return counts;
}

std::vector<std::string> samplesOf(const std::string& text, const std::string& name)
{
    std::vector<std::string> samples;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);)
    {
        // The name must be followed by its labels or its value, so a longer name that starts the
        // same does not match, and neither do the "# TYPE" lines.
        if (line.rfind(name + "{", 0) == 0 || line.rfind(name + " ", 0) == 0)
            samples.push_back(line);
    }
    return samples;
}

// Two agents of one camera are one series; a camera id that needs escaping keeps its label
// well-formed; a camera without a message has no time of its last one.
TEST(MetricsText, OneSeriesPerCameraWithItsLabelEscaped)
{
    RelayStatistics relay;
    relay.framesReceived = 12;
    relay.unroutedByCause[(int) UnroutedCause::braces] = 3;
    relay.publishersConnected = 2;
    // The same moment on two clocks: 1000 s in nanoseconds here, and 1'700'000'000 s as the wall
    // time passed to metricsText. A message 5 s before `now` must therefore show as 1699999995.
    const std::int64_t now = 1000'000'000'000;
    // The two agents of {B} add up to 4 + 6 = 10 messages and 2 + 3 = 5 event packets, and the
    // later of their last messages counts, 1 s before now. The last id holds a quote, a backslash
    // and a line break, the three characters a label value must escape.
    const std::vector<AgentCounts> agents = {
        agent("{B}", 4, now - 2'000'000'000),
        agent("{A}", 10, now - 5'000'000'000),
        agent("{B}", 6, now - 1'000'000'000),
        agent("odd \"id\"\\\n", 0, 0),
    };
    const std::string text = metricsText(relay, agents, "1.1.0", now, 1'700'000'000.0);

    // The series come in the order of their camera ids, 'o' before '{'. The line break must appear
    // as a backslash and an n, or the sample would be split over two lines.
    EXPECT_EQ(samplesOf(text, "zelvaron_camera_messages_received_total"),
        (std::vector<std::string>{"zelvaron_camera_messages_received_total{camera=\"odd "
                                  "\\\"id\\\"\\\\\\n\"} 0",
            "zelvaron_camera_messages_received_total{camera=\"{A}\"} 10",
            "zelvaron_camera_messages_received_total{camera=\"{B}\"} 10"}));
    // Index 2 is {B}, by the same order as above.
    EXPECT_EQ(samplesOf(text, "zelvaron_camera_event_packets_total")[2],
        "zelvaron_camera_event_packets_total{camera=\"{B}\"} 5");
    EXPECT_EQ(samplesOf(text, "zelvaron_camera_last_message_timestamp_seconds"),
        (std::vector<std::string>{
            "zelvaron_camera_last_message_timestamp_seconds{camera=\"{A}\"} 1699999995.000",
            "zelvaron_camera_last_message_timestamp_seconds{camera=\"{B}\"} 1699999999.000"}));
    // Three distinct ids from four agents; the camera without a message is counted as well.
    EXPECT_EQ(samplesOf(text, "zelvaron_cameras"), std::vector<std::string>{"zelvaron_cameras 3"});
    EXPECT_EQ(samplesOf(text, "zelvaron_relay_frames_received_total"),
        std::vector<std::string>{"zelvaron_relay_frames_received_total 12"});
    // Each cause has its sample, also those that were not set here, so a series does not first
    // appear with its first failure.
    EXPECT_EQ(samplesOf(text, "zelvaron_relay_frames_unrouted_total").size(), kUnroutedCauseCount);
    EXPECT_NE(
        text.find("zelvaron_relay_frames_unrouted_total{cause=\"braces\"} 3\n"), std::string::npos);
    EXPECT_NE(text.find("zelvaron_relay_publishers_connected 2\n"), std::string::npos);
    EXPECT_NE(
        text.find("# TYPE zelvaron_build_info gauge\nzelvaron_build_info{version=\"1.1.0\"} 1\n"),
        std::string::npos);
    // Every family is declared once, before its samples.
    EXPECT_EQ(text.find("# TYPE zelvaron_camera_messages_received_total counter"),
        text.rfind("# TYPE zelvaron_camera_messages_received_total counter"));
    // The text format wants a line feed after the last line too.
    EXPECT_EQ(text.back(), '\n');
}

TEST(AgentRegistry, ReadsTheAgentsRegisteredNow)
{
    AgentRegistry registry;
    auto a = std::make_shared<AgentStatistics>("{A}");
    auto b = std::make_shared<AgentStatistics>("{B}");
    auto c = std::make_shared<AgentStatistics>("{C}");
    registry.add(a);
    registry.add(b);
    registry.add(c);
    // Counted after the agent was added: the registry must read the live object, not a copy taken
    // at add().
    AgentStatistics::count(b->messagesReceived);
    // The local shared_ptr keeps the agent alive, so the pointer is still valid for the second
    // removal.
    registry.remove(a.get());
    registry.remove(a.get()); //< Twice: nothing.
    std::vector<std::string> cameras;
    for (const AgentCounts& counts: registry.read())
        cameras.push_back(counts.cameraId + "=" + std::to_string(counts.messagesReceived));
    // Sorted so that the test does not depend on the order in which read() gives the agents.
    std::sort(cameras.begin(), cameras.end());
    EXPECT_EQ(cameras, (std::vector<std::string>{"{B}=1", "{C}=0"}));
}

TEST(MetricsEndpoint, ServesNothingForPortZeroAndStopsWhenAsked)
{
    MetricsEndpoint endpoint(
        []()
        {
            return std::string("x 1\n");
        });
    // Port 0 returns the same empty text as a success, so serving() is what tells the two apart.
    EXPECT_EQ(endpoint.serve("127.0.0.1", 0), "");
    EXPECT_FALSE(endpoint.serving());
    // A stop with no thread running must be harmless.
    endpoint.stop();
    EXPECT_FALSE(endpoint.serving());
}

using namespace std::chrono_literals;

/** An endpoint serving a fixed page on a free loopback port. */
class ServedEndpoint: public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_port = zelvaron::testing::freePort();
        // A fatal failure here skips the test's body, which would otherwise talk to a port nobody
        // serves.
        ASSERT_EQ(m_endpoint.serve("127.0.0.1", m_port), "");
        ASSERT_TRUE(m_endpoint.serving());
    }

    /** The whole answer to a request sent at once, or what came before the close. */
    std::string exchange(const std::string& request)
    {
        const int fd = zelvaron::testing::connectLoopback(m_port, 5s);
        if (fd < 0)
            return "no connection";
        (void) ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
        std::string response;
        pollfd item{fd, POLLIN, 0};
        char buffer[4096];
        // The endpoint closes after its answer, so reading to the end gives all of it without
        // parsing the length. If the close does not come, ten seconds without data end the loop
        // and return what arrived.
        while (::poll(&item, 1, 10000) == 1)
        {
            const ssize_t got = ::recv(fd, buffer, sizeof(buffer), 0);
            if (got <= 0)
                break;
            response.append(buffer, (std::size_t) got);
        }
        ::close(fd);
        return response;
    }

    // The page is 14 bytes with its line feed, the Content-Length that the request cases expect.
    MetricsEndpoint m_endpoint{[]()
        {
            return std::string("zelvaron_up 1\n");
        }};
    int m_port = 0;
};

// `answerStart` is compared with the beginning of the answer only, `body` with everything after
// the first blank line.
struct RequestCase
{
    std::string request;
    std::string answerStart;
    std::string body;
};

TEST_F(ServedEndpoint, AnswersEachRequestAndClosesItsConnection)
{
    // Shared by GET and HEAD: HEAD must announce the same 14 bytes although it sends no body.
    const std::string page = "Content-Type: text/plain; version=0.0.4; charset=utf-8\r\n"
                             "Content-Length: 14\r\n";
    // In the last row the request line and "X: " add 26 bytes to the 8192 of the value, so the
    // head of 8218 is over the limit. An HTTP/1.0 request is answered with an HTTP/1.1 status
    // line.
    const RequestCase cases[] = {
        {"GET /metrics HTTP/1.0\r\n\r\n", "HTTP/1.1 200 OK\r\n" + page, "zelvaron_up 1\n"},
        {"GET /metrics?x=1 HTTP/1.1\r\nHost: a\r\nAccept: */*\r\n\r\n",
            "HTTP/1.1 200 OK\r\n" + page, "zelvaron_up 1\n"},
        {"HEAD /metrics HTTP/1.1\r\n\r\n", "HTTP/1.1 200 OK\r\n" + page, ""},
        {"POST /metrics HTTP/1.1\r\n\r\n", "HTTP/1.1 405 Method Not Allowed\r\n", "GET only\n"},
        {"GET /other HTTP/1.1\r\n\r\n", "HTTP/1.1 404 Not Found\r\n",
            "only /metrics is served here\n"},
        {"hello\r\n\r\n", "HTTP/1.1 400 Bad Request\r\n", "not an HTTP/1 request\n"},
        {"GET /metrics HTTP/1.1\r\nX: " + std::string(kMetricsRequestBytes, 'a') + "\r\n\r\n",
            "HTTP/1.1 431 Request Header Fields Too Large\r\n", "request too large\n"},
    };
    for (const RequestCase& c: cases)
    {
        // Cut to 40 characters, since the last request is over 8 KB long.
        SCOPED_TRACE(c.request.substr(0, 40));
        const std::string response = exchange(c.request);
        EXPECT_EQ(response.rfind(c.answerStart, 0), 0u) << response;
        const std::size_t bodyStart = response.find("\r\n\r\n");
        // Fatal, because without a blank line the position is npos and the body taken from it
        // would mean nothing.
        ASSERT_NE(bodyStart, std::string::npos) << response;
        EXPECT_EQ(response.substr(bodyStart + 4), c.body);
        EXPECT_NE(response.find("Connection: close\r\n"), std::string::npos);
    }
}

// More idle connections than the endpoint keeps, and one that drips a request it never
// ends: a fresh scrape is still answered at once. Held by a server that serves one
// connection at a time, it would wait for every one of them to time out.
TEST_F(ServedEndpoint, IdleAndSlowConnectionsDoNotHoldAScrape)
{
    // 64 + 16 = 80 connections, so the endpoint must already close the oldest ones to let the
    // later ones in.
    const zelvaron::testing::HeldConnections held(m_port, kMetricsConnections + 16, 1, 100ms);
    // Long enough for the endpoint to take the connections in, and far below the 2 s request
    // timeout, so the first scrape meets a full house and not one emptied by time.
    std::this_thread::sleep_for(300ms);
    // Repeated, since each scrape has to find a place again among the connections still held.
    for (int i = 0; i < 3; ++i)
    {
        const auto scrape = zelvaron::testing::timedScrape(m_port, 5s);
        ASSERT_TRUE(scrape) << "no answer within 5 s, scrape " << i + 1;
        EXPECT_EQ(scrape->status, 200);
    }
}

// A connection that never finishes its request is let go, so it holds no descriptor.
TEST_F(ServedEndpoint, AConnectionWithoutARequestIsClosed)
{
    const int fd = zelvaron::testing::connectLoopback(m_port, 5s);
    ASSERT_GE(fd, 0);
    (void) ::send(fd, "GET /metr", 9, MSG_NOSIGNAL);
    pollfd item{fd, POLLIN, 0};
    // The limit is five times the request timeout, 10 s, to leave room for a slow machine. The
    // close makes the socket readable, which ends the wait early.
    ASSERT_EQ(::poll(&item, 1, (int) (kMetricsRequestTimeout * 5).count()), 1);
    char byte;
    // Zero bytes is an orderly end: no answer is sent to a request that never finished.
    EXPECT_EQ(::recv(fd, &byte, 1, 0), 0);
    ::close(fd);
}

TEST_F(ServedEndpoint, ATakenPortIsRefusedWithTheReasonAndAStopEndsTheServing)
{
    MetricsEndpoint second(
        []()
        {
            return std::string();
        });
    // SO_REUSEADDR does not let two listeners share the port. The text names the failed call and
    // the system's reason.
    EXPECT_EQ(second.serve("127.0.0.1", m_port), "bind: Address already in use");
    // A failed serve() leaves no thread behind.
    EXPECT_FALSE(second.serving());
    m_endpoint.stop();
    EXPECT_FALSE(m_endpoint.serving());
    EXPECT_EQ(zelvaron::testing::connectLoopback(m_port, 1s), -1);
    // The object that failed before can serve now, and the port is free as soon as stop() has
    // returned.
    EXPECT_EQ(second.serve("127.0.0.1", m_port), "");
}

} // namespace
} // namespace nx::vms_server_plugins::analytics::sample
