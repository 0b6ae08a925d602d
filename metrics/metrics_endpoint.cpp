/*
 * Turns the port and address texts into settings and runs a small non-blocking HTTP/1 server on
 * one thread. serve() opens the listener and an eventfd before it starts run(), which waits on
 * both and on the connections in a single poll. A connection first gathers its request in
 * receiveSome(), which builds the answer through answerTo() and begins sending it; sendSome()
 * carries on in later passes when the client is slow. The connection list is local to run(), so it
 * needs no lock. The descriptors are the state shared with the caller's thread: they are set
 * before the thread starts and closed after it is joined.
 */
#include "metrics/metrics_endpoint.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>
#include <string_view>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include "metrics/metrics_text.h"
#include "product/setting_text.h"

namespace nx::vms_server_plugins::analytics::sample {

namespace {

using Clock = std::chrono::steady_clock;

/** Connections taken from the listener in one pass, so that the ones held are served too. */
constexpr int kAcceptsPerPass = 16;
/** How long the listener rests when the process is out of descriptors, instead of spinning. */
constexpr std::chrono::milliseconds kOutOfDescriptorsRest{100};
constexpr int kListenBacklog = 128;

// inet_pton takes numeric text only and looks up no names, so "localhost" and the bracketed
// "[::1]" both give false while "::1" gives true.
bool isIpv6(const std::string& address)
{
    in6_addr bytes{};
    return inet_pton(AF_INET6, address.c_str(), &bytes) == 1;
}

bool isIpv4(const std::string& address)
{
    in_addr bytes{};
    return inet_pton(AF_INET, address.c_str(), &bytes) == 1;
}

// Content-Length counts the bytes of the body, so a client can tell a whole answer from one cut
// short. The result is never empty, which Connection::answering() relies on.
std::string answer(int status, const char* reason, const char* contentType, const std::string& body)
{
    return "HTTP/1.1 " + std::to_string(status) + " " + reason + "\r\nContent-Type: " + contentType
        + "\r\nContent-Length: " + std::to_string(body.size())
        + "\r\nCache-Control: no-store\r\nConnection: close\r\n\r\n" + body;
}

/** The answer to a request whose head is `head` (its line and headers, without the blank line). */
std::string answerTo(std::string_view head, const std::function<std::string()>& render)
{
    const std::string_view line = head.substr(0, head.find("\r\n"));
    // For "GET /metrics?x=1 HTTP/1.1" the method ends at 3 and the target at 16, so the path is
    // the 12 characters from 4, cut at the '?' to "/metrics". A line without two spaces, such as
    // "hello", leaves targetEnd at npos and is answered with 400.
    const std::size_t methodEnd = line.find(' ');
    const std::size_t targetEnd =
        methodEnd == std::string_view::npos ? methodEnd : line.find(' ', methodEnd + 1);
    if (targetEnd == std::string_view::npos || line.substr(targetEnd + 1).rfind("HTTP/1.", 0) != 0)
        return answer(400, "Bad Request", "text/plain", "not an HTTP/1 request\n");
    const std::string_view method = line.substr(0, methodEnd);
    std::string_view path = line.substr(methodEnd + 1, targetEnd - methodEnd - 1);
    path = path.substr(0, path.find('?'));
    // The path is judged before the method, so a POST to another path gets 404 and not 405.
    if (path != "/metrics")
        return answer(404, "Not Found", "text/plain", "only /metrics is served here\n");
    const bool isHead = method == "HEAD";
    if (method != "GET" && !isHead)
        return answer(405, "Method Not Allowed", "text/plain", "GET only\n");
    try
    {
        // HEAD renders the page too, because its Content-Length must be the length that GET would
        // send.
        const std::string page = render();
        if (isHead)
        {
            return "HTTP/1.1 200 OK\r\nContent-Type: " + std::string(kMetricsContentType)
                + "\r\nContent-Length: " + std::to_string(page.size())
                + "\r\nConnection: close\r\n\r\n";
        }
        return answer(200, "OK", kMetricsContentType, page);
    }
    catch (const std::exception& e)
    {
        // A render that throws costs its caller a 500 and nothing more; the exception does not
        // reach run(), whose handler would drop every connection.
        return answer(500, "Internal Server Error", "text/plain", std::string(e.what()) + "\n");
    }
    catch (...)
    {
        return answer(500, "Internal Server Error", "text/plain", "unknown failure\n");
    }
}

/** One client of the port, from its accept to its close. */
struct Connection
{
    // Negative once closed, which is the mark by which run() removes the entry. Nothing closes the
    // descriptor on destruction, so closeConnection() must come before an entry is dropped.
    int fd = -1;
    /** The request's head as it comes; then empty. */
    std::string request;
    /** The answer, once the request has come, and how much of it is sent. */
    std::string answer;
    std::size_t sent = 0;
    // Set at the accept and once more when the answer is ready. Bytes that trickle in do not move
    // it, so a slow request cannot prolong its stay.
    Clock::time_point deadline;

    bool answering() const { return !answer.empty(); }
};

void closeConnection(Connection& connection)
{
    // A second call for the same connection does nothing, so a descriptor number that has since
    // been reused is not closed by mistake.
    if (connection.fd < 0)
        return;
    // No more from us; the client reads the answer up to its end, then sees the close.
    ::shutdown(connection.fd, SHUT_WR);
    ::close(connection.fd);
    connection.fd = -1;
}

/** Sends what the client takes now; whether the connection is done with (sent, or failed). */
bool sendSome(Connection& connection)
{
    while (connection.sent < connection.answer.size())
    {
        // MSG_NOSIGNAL turns a write to a client that has gone into an EPIPE error; without it
        // SIGPIPE could end the whole process.
        const ssize_t wrote = ::send(connection.fd, connection.answer.data() + connection.sent,
            connection.answer.size() - connection.sent, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (wrote < 0 && errno == EINTR)
            continue;
        // A full socket buffer gives false: the connection stays, and `sent` marks where the next
        // POLLOUT goes on. Other errors give true, and the caller closes it.
        if (wrote < 0)
            return errno != EAGAIN && errno != EWOULDBLOCK;
        connection.sent += (std::size_t) wrote;
    }
    return true;
}

/** Reads what came; whether the connection is done with (the client went, or it failed). */
bool receiveSome(Connection& connection, const std::function<std::string()>& render)
{
    char buffer[4096];
    for (;;)
    {
        const ssize_t got = ::recv(connection.fd, buffer, sizeof(buffer), MSG_DONTWAIT);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return errno != EAGAIN && errno != EWOULDBLOCK;
        if (got == 0)
            return true;
        connection.request.append(buffer, (std::size_t) got);
        // The whole text is searched again after each read, since the blank line may be split
        // between two of them.
        const std::size_t end = connection.request.find("\r\n\r\n");
        // A head of exactly 8192 bytes passes, with its blank line making 8196. If the blank line
        // is found at 8193, at least 8197 bytes are held, so the branch below refuses it; the same
        // branch stops a head that has not ended by then.
        if (end != std::string::npos && end <= kMetricsRequestBytes)
        {
            connection.answer =
                answerTo(std::string_view(connection.request).substr(0, end), render);
        }
        else if (connection.request.size() > kMetricsRequestBytes + 4)
        {
            connection.answer =
                answer(431, "Request Header Fields Too Large", "text/plain", "request too large\n");
        }
        // The first send is tried at once, without another poll; a short answer usually leaves
        // here whole. The request's memory is released because only the answer is needed from now
        // on.
        if (connection.answering())
        {
            connection.request.clear();
            connection.request.shrink_to_fit();
            connection.deadline = Clock::now() + kMetricsAnswerTimeout;
            return sendSome(connection);
        }
    }
}

// Reads errno, so it must be called before the next system call; serve() therefore takes the text
// first and closes the descriptor afterwards.
std::string systemError(const char* what)
{
    return std::string(what) + ": " + std::strerror(errno);
}

} // namespace

MetricsSettings MetricsSettings::parse(const std::string& portText, const std::string& addressText)
{
    MetricsSettings settings;
    const std::string port(trimmed(portText));
    const std::string address(trimmed(addressText));
    // Set before the port is looked at, so the result carries the given address even when nothing
    // is to be served or the port is refused.
    if (!address.empty())
        settings.address = address;
    if (port.empty() || port == "0")
        return settings;

    // Five digits at most keep std::stol within range: "99999" converts and then fails the limit
    // of 65535, while "000009100" is refused by its length. "00080" is accepted as 80.
    const bool digits =
        port.size() <= 5 && port.find_first_not_of("0123456789") == std::string::npos;
    const long number = digits ? std::stol(port) : 0;
    if (!digits || number < 1 || number > 65535)
    {
        settings.error = "MetricsPort \"" + portText + "\" is not a port number (1 to 65535)";
        return settings;
    }
    if (!isIpv4(settings.address) && !isIpv6(settings.address))
    {
        settings.error = "MetricsAddress \"" + addressText
            + "\" is not a numeric IPv4 or IPv6 address of this server";
        return settings;
    }
    // Assigned last, so every result with an error still has port 0.
    settings.port = (int) number;
    return settings;
}

MetricsEndpoint::MetricsEndpoint(std::function<std::string()> render): m_render(std::move(render))
{}

// A std::thread destroyed while joinable ends the process, so the thread must be joined before the
// members go.
MetricsEndpoint::~MetricsEndpoint()
{
    stop();
}

std::string MetricsEndpoint::serve(const std::string& address, int port) noexcept
{
    // The old listener is closed first, so the same port can be bound again. When the new attempt
    // fails, the old serving does not come back.
    stop();
    if (port == 0)
        return {};
    const bool ipv6 = isIpv6(address);
    sockaddr_storage storage{};
    socklen_t length = 0;
    if (ipv6)
    {
        auto* in6 = reinterpret_cast<sockaddr_in6*>(&storage);
        in6->sin6_family = AF_INET6;
        in6->sin6_port = htons((uint16_t) port);
        inet_pton(AF_INET6, address.c_str(), &in6->sin6_addr);
        length = sizeof(sockaddr_in6);
    }
    else if (isIpv4(address))
    {
        auto* in4 = reinterpret_cast<sockaddr_in*>(&storage);
        in4->sin_family = AF_INET;
        in4->sin_port = htons((uint16_t) port);
        inet_pton(AF_INET, address.c_str(), &in4->sin_addr);
        length = sizeof(sockaddr_in);
    }
    else
    {
        return "not a numeric IPv4 or IPv6 address";
    }
    // The casts above would wrap a port such as 65537 to 1; this check returns before any socket
    // is opened with it.
    if (port < 1 || port > 65535)
        return "not a port number";

    const int listener =
        ::socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (listener < 0)
        return systemError("socket");
    const int on = 1;
    // A restart may bind while the last run's connections linger; another listener still
    // keeps the port from it.
    (void) ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
    // Keeps an IPv6 listener to IPv6 alone, so "::" does not take the IPv4 side of the port as
    // well.
    if (ipv6)
        (void) ::setsockopt(listener, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof(on));
    if (::bind(listener, reinterpret_cast<const sockaddr*>(&storage), length) != 0)
    {
        const std::string error = systemError("bind");
        ::close(listener);
        return error;
    }
    if (::listen(listener, kListenBacklog) != 0)
    {
        const std::string error = systemError("listen");
        ::close(listener);
        return error;
    }
    const int wake = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (wake < 0)
    {
        const std::string error = systemError("eventfd");
        ::close(listener);
        return error;
    }
    // Both members must be set before the thread starts, because run() reads them without a lock.
    m_listener = listener;
    m_wake = wake;
    try
    {
        m_thread = std::thread(
            [this]()
            {
                run();
            });
    }
    catch (const std::exception& e)
    {
        // No thread exists here, so stop() skips the wake and the join and just closes the two
        // descriptors.
        stop();
        return e.what();
    }
    return {};
}

void MetricsEndpoint::stop() noexcept
{
    // The order matters: wake, join, then close. Closing first would leave the thread polling
    // descriptors whose numbers the process may already have reused. It must not be called from
    // `render`, which runs on the thread being joined.
    if (m_thread.joinable())
    {
        const std::uint64_t one = 1;
        (void) !::write(m_wake, &one, sizeof(one));
        m_thread.join();
    }
    if (m_listener >= 0)
        ::close(m_listener);
    if (m_wake >= 0)
        ::close(m_wake);
    // With both at -1 and the thread joined, another stop() finds nothing to do.
    m_listener = -1;
    m_wake = -1;
}

void MetricsEndpoint::run() noexcept
{
    std::vector<Connection> connections;
    std::vector<pollfd> items;
    Clock::time_point listenerRestsUntil;
    for (;;)
    {
        try
        {
            const Clock::time_point now = Clock::now();
            const bool listening = now >= listenerRestsUntil;
            items.clear();
            // The order of the items is fixed: the wake at 0, the listener at 1, connection i at i
            // + 2. The eventfd is never read, so a stop written between two polls is still seen by
            // the next one.
            items.push_back({m_wake, POLLIN, 0});
            // poll skips a negative descriptor and reports 0 for it, so a resting listener keeps
            // its place and the indexes hold.
            items.push_back({listening ? m_listener : -1, POLLIN, 0});
            Clock::time_point wakeAt =
                listening ? now + std::chrono::seconds(1) : listenerRestsUntil;
            for (const Connection& connection: connections)
            {
                items.push_back(
                    {connection.fd, (short) (connection.answering() ? POLLOUT : POLLIN), 0});
                wakeAt = std::min(wakeAt, connection.deadline);
            }
            // Rounded up, so that 1.2 ms left waits 2 ms instead of waking just before the
            // deadline and polling again. The floor of 0 matters because poll takes a negative
            // timeout as no limit.
            const auto wait = std::chrono::ceil<std::chrono::milliseconds>(
                std::max(wakeAt - now, Clock::duration(0)));
            if (::poll(items.data(), items.size(), (int) wait.count()) < 0 && errno != EINTR)
                listenerRestsUntil = Clock::now() + kOutOfDescriptorsRest;
            if (items[0].revents != 0)
                break;

            // Taken once for the pass, so a long `render` for one client does not push the others
            // past their deadlines within it.
            const Clock::time_point after = Clock::now();
            for (std::size_t i = 0; i < connections.size(); ++i)
            {
                Connection& connection = connections[i];
                const short events = items[i + 2].revents;
                bool done = false;
                // Hang-ups and errors come here too; the recv or send that follows reports them as
                // done.
                if (events != 0)
                    done = connection.answering() ? sendSome(connection)
                                                  : receiveSome(connection, m_render);
                // Checked after serving: a request completed at the last moment has just been
                // given its answer deadline and stays.
                if (done || after >= connection.deadline)
                    closeConnection(connection);
            }
            // Done before accepting, so places freed in this pass go to new clients. The order of
            // the rest is kept, oldest accept first, which the search for the oldest below depends
            // on.
            connections.erase(std::remove_if(connections.begin(), connections.end(),
                                  [](const Connection& connection)
                                  {
                                      return connection.fd < 0;
                                  }),
                connections.end());

            if (!listening || items[1].revents == 0)
                continue;
            for (int accepted = 0; accepted < kAcceptsPerPass; ++accepted)
            {
                const int fd =
                    ::accept4(m_listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
                if (fd < 0)
                {
                    // The refused client stays in the queue and keeps the listener readable, so
                    // polling it at once would spin. Other errors, such as an empty queue, just
                    // end the batch.
                    if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM)
                        listenerRestsUntil = Clock::now() + kOutOfDescriptorsRest;
                    break;
                }
                if ((int) connections.size() >= kMetricsConnections)
                {
                    // The oldest still sending its request makes room: a fresh scrape always
                    // gets in, and nobody holds the port by opening connections.
                    const auto oldest = std::find_if(connections.begin(), connections.end(),
                        [](const Connection& connection)
                        {
                            return !connection.answering();
                        });
                    // With all 64 places taken by answers being sent, the newcomer is closed
                    // instead. It still counts towards the 16 of this pass.
                    if (oldest == connections.end())
                    {
                        ::close(fd);
                        continue;
                    }
                    closeConnection(*oldest);
                    connections.erase(oldest);
                }
                Connection connection;
                connection.fd = fd;
                connection.deadline = Clock::now() + kMetricsRequestTimeout;
                connections.push_back(std::move(connection));
            }
        }
        catch (...)
        {
            // Out of memory, at worst: nothing may leave this thread. Start again with what is
            // held let go.
            for (Connection& connection: connections)
                closeConnection(connection);
            connections.clear();
        }
    }
    for (Connection& connection: connections)
        closeConnection(connection);
}

} // namespace nx::vms_server_plugins::analytics::sample
