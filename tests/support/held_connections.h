#pragma once

// Clients that hold an HTTP port without finishing a request, and a scrape timed beside them:
// for the metrics endpoint's test and its benchmark. Loopback only.

#include <atomic>
#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <cerrno>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace zelvaron::testing {

/**
 * A non-blocking TCP connection to 127.0.0.1:port, or -1. With `wait`, only one that was
 * accepted by the kernel within it; without, one that may still be connecting (a listener
 * whose queue is full leaves it so).
 */
inline int connectLoopback(int port, std::chrono::milliseconds wait = std::chrono::milliseconds(0))
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return -1;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons((uint16_t) port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0
        || wait.count() == 0)
    {
        return fd;
    }
    pollfd item{fd, POLLOUT, 0};
    int error = 0;
    socklen_t length = sizeof(error);
    if (errno != EINPROGRESS || ::poll(&item, 1, (int) wait.count()) != 1
        || ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0)
    {
        ::close(fd);
        return -1;
    }
    return fd;
}

/**
 * Connections that send nothing (idle) and connections that send a request one byte per drip
 * period and never finish it (slow), until destroyed. A connection the server closes is
 * opened again, as an attacker would, so that the count stays what was asked for.
 */
class HeldConnections
{
public:
    HeldConnections(int port, int idle, int slow, std::chrono::milliseconds drip):
        m_port(port),
        m_drip(drip)
    {
        for (int i = 0; i < idle; ++i)
            m_idle.push_back(connectLoopback(port));
        for (int i = 0; i < slow; ++i)
            m_slow.push_back(connectLoopback(port));
        m_thread = std::thread(
            [this]()
            {
                run();
            });
    }

    ~HeldConnections()
    {
        m_stop = true;
        m_thread.join();
        for (const int fd: m_idle)
        {
            if (fd >= 0)
                ::close(fd);
        }
        for (const int fd: m_slow)
        {
            if (fd >= 0)
                ::close(fd);
        }
    }

    HeldConnections(const HeldConnections&) = delete;
    HeldConnections& operator=(const HeldConnections&) = delete;

    /** How many times the server closed one of them, over all. */
    int closedByServer() const { return m_closed.load(); }

private:
    void run()
    {
        static const char kRequest[] = "GET /metrics HTTP/1.1\r\nHost: x\r\nX-Slow: ";
        std::size_t sent = 0;
        auto nextDrip = std::chrono::steady_clock::now();
        while (!m_stop)
        {
            // Notice what the server closed, and open it again.
            for (std::vector<int>* list: {&m_idle, &m_slow})
            {
                for (int& fd: *list)
                {
                    // An answer (the server's refusal) or an end: it was closed.
                    char byte;
                    const ssize_t got = fd < 0 ? 0 : ::recv(fd, &byte, 1, MSG_DONTWAIT | MSG_PEEK);
                    if (fd >= 0 && (got >= 0 || (errno != EAGAIN && errno != ENOTCONN)))
                    {
                        ::close(fd);
                        fd = -1;
                        ++m_closed;
                    }
                    if (fd < 0)
                        fd = connectLoopback(m_port);
                }
            }
            if (std::chrono::steady_clock::now() >= nextDrip)
            {
                // The request line, then a header that never ends.
                const char byte = sent < sizeof(kRequest) - 1 ? kRequest[sent] : 'a';
                ++sent;
                for (const int fd: m_slow)
                {
                    if (fd >= 0)
                        (void) ::send(fd, &byte, 1, MSG_NOSIGNAL | MSG_DONTWAIT);
                }
                nextDrip += m_drip;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }

    const int m_port;
    const std::chrono::milliseconds m_drip;
    std::vector<int> m_idle;
    std::vector<int> m_slow;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_closed{0};
    std::thread m_thread;
};

/** One scrape of GET /metrics: its status and how long it took; nullopt past the limit. */
struct TimedScrape
{
    int status = -1;
    std::chrono::duration<double> took{};
};

inline std::optional<TimedScrape> timedScrape(int port, std::chrono::milliseconds limit)
{
    const auto start = std::chrono::steady_clock::now();
    const auto deadline = start + limit;
    const int fd = connectLoopback(port, limit);
    if (fd < 0)
        return std::nullopt;
    const std::string request = "GET /metrics HTTP/1.0\r\nHost: localhost\r\n\r\n";
    (void) ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    std::string response;
    for (;;)
    {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            break;
        pollfd item{fd, POLLIN, 0};
        if (::poll(&item, 1, (int) left.count()) <= 0)
            break;
        char buffer[4096];
        const ssize_t got = ::recv(fd, buffer, sizeof(buffer), 0);
        if (got <= 0)
        {
            ::close(fd);
            TimedScrape scrape;
            std::sscanf(response.c_str(), "HTTP/1.%*d %d", &scrape.status);
            scrape.took = std::chrono::steady_clock::now() - start;
            if (scrape.status < 0)
                return std::nullopt;
            return scrape;
        }
        response.append(buffer, (std::size_t) got);
    }
    ::close(fd);
    return std::nullopt;
}

} // namespace zelvaron::testing
