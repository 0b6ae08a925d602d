#pragma once

// A publisher made of system calls: a TCP connection that speaks as much of ZeroMQ's wire
// protocol (ZMTP 3.0, NULL mechanism) as a test needs, and then does what no libzmq peer
// would: goes silent without closing, never answers a PING, stops in the middle of a frame.
// Used by the tests and the soak; it allocates nothing after its connection is made, so a
// forked child may use it.

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace zelvaron::testing {

/** One connection to a ZeroMQ socket, from `from` (an IPv4 address of this machine). */
class RawZmtpPeer
{
public:
    RawZmtpPeer() = default;
    RawZmtpPeer(const RawZmtpPeer&) = delete;
    RawZmtpPeer& operator=(const RawZmtpPeer&) = delete;
    RawZmtpPeer(RawZmtpPeer&& other) noexcept: m_fd(other.m_fd) { other.m_fd = -1; }
    RawZmtpPeer& operator=(RawZmtpPeer&& other) noexcept
    {
        std::swap(m_fd, other.m_fd);
        return *this;
    }
    ~RawZmtpPeer() { close(); }

    /** Whether the TCP connection was made (the handshake is not begun). */
    bool connect(const char* from, const char* to, int port)
    {
        close();
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (m_fd < 0)
            return false;
        const int one = 1;
        (void) ::setsockopt(m_fd, IPPROTO_IP, IP_BIND_ADDRESS_NO_PORT, &one, sizeof(one));
        // Ended by a reset: no port of the test left waiting afterwards.
        const linger reset{1, 0};
        (void) ::setsockopt(m_fd, SOL_SOCKET, SO_LINGER, &reset, sizeof(reset));
        sockaddr_in source{};
        source.sin_family = AF_INET;
        ::inet_pton(AF_INET, from, &source.sin_addr);
        sockaddr_in target{};
        target.sin_family = AF_INET;
        ::inet_pton(AF_INET, to, &target.sin_addr);
        target.sin_port = htons((std::uint16_t) port);
        if (::bind(m_fd, reinterpret_cast<sockaddr*>(&source), sizeof(source)) != 0
            || ::connect(m_fd, reinterpret_cast<sockaddr*>(&target), sizeof(target)) != 0)
        {
            close();
            return false;
        }
        return true;
    }

    /**
     * The NULL handshake of a PUB socket: greeting, READY, and the server's greeting and
     * READY read back. False when the server refused (an ERROR), closed, or took longer than
     * `timeoutMs`.
     */
    bool handshake(int timeoutMs = 5000)
    {
        unsigned char greeting[64] = {0xFF, 0, 0, 0, 0, 0, 0, 0, 0, 0x7F, 3, 0, 'N', 'U', 'L', 'L'};
        static const unsigned char ready[] = {0x04, 25, 5, 'R', 'E', 'A', 'D', 'Y', 11, 'S', 'o',
            'c', 'k', 'e', 't', '-', 'T', 'y', 'p', 'e', 0, 0, 0, 3, 'P', 'U', 'B'};
        if (!sendAll(greeting, sizeof(greeting)) || !sendAll(ready, sizeof(ready)))
            return false;
        unsigned char theirs[64];
        if (!receiveAll(theirs, sizeof(theirs), timeoutMs) || theirs[0] != 0xFF)
            return false;
        unsigned char header[2];
        if (!receiveAll(header, 2, timeoutMs) || !(header[0] & 0x04))
            return false;
        unsigned char body[255];
        if (!receiveAll(body, header[1], timeoutMs))
            return false;
        return header[1] >= 6 && std::memcmp(body, "\x05READY", 6) == 0;
    }

    /** One frame, whole. */
    bool sendFrame(const std::string& text)
    {
        return sendFramePart(text.size(), text.size(), text.data());
    }

    /**
     * The header of a frame of `size` bytes and the first `sent` of them (zeros), and no more:
     * a frame whose end never comes.
     */
    bool sendFramePart(std::size_t size, std::size_t sent, const char* data = nullptr)
    {
        unsigned char header[9];
        std::size_t headerSize = 2;
        if (size <= 255)
        {
            header[0] = 0x00;
            header[1] = (unsigned char) size;
        }
        else
        {
            header[0] = 0x02;
            for (int i = 0; i < 8; ++i)
                header[1 + i] = (unsigned char) ((std::uint64_t) size >> (56 - 8 * i));
            headerSize = 9;
        }
        if (!sendAll(header, headerSize))
            return false;
        static const char zeros[64 * 1024] = {};
        for (std::size_t done = 0; done < sent;)
        {
            const std::size_t step = std::min(sent - done, sizeof(zeros));
            if (!sendAll(data ? data + done : zeros, step))
                return false;
            done += step;
        }
        return true;
    }

    /** Whether the other end has closed the connection (after reading what it sent). */
    bool closedByServer()
    {
        if (m_fd < 0)
            return true;
        char buffer[4096];
        for (;;)
        {
            const ssize_t got = ::recv(m_fd, buffer, sizeof(buffer), MSG_DONTWAIT);
            if (got == 0)
                return true;
            if (got < 0)
                return errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR;
        }
    }

    int fd() const { return m_fd; }

    void close()
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
    }

private:
    bool sendAll(const void* data, std::size_t size)
    {
        const char* bytes = static_cast<const char*>(data);
        while (size > 0)
        {
            const ssize_t sent = ::send(m_fd, bytes, size, MSG_NOSIGNAL);
            if (sent <= 0)
            {
                if (sent < 0 && errno == EINTR)
                    continue;
                return false;
            }
            bytes += sent;
            size -= (std::size_t) sent;
        }
        return true;
    }

    bool receiveAll(void* data, std::size_t size, int timeoutMs)
    {
        char* bytes = static_cast<char*>(data);
        while (size > 0)
        {
            pollfd item{m_fd, POLLIN, 0};
            if (::poll(&item, 1, timeoutMs) <= 0)
                return false;
            const ssize_t got = ::recv(m_fd, bytes, size, 0);
            if (got <= 0)
                return false;
            bytes += got;
            size -= (std::size_t) got;
        }
        return true;
    }

    int m_fd = -1;
};

/**
 * Connections in the kernel's table that are established to this local TCP port, counted
 * from /proc/net/tcp (and tcp6): what a socket really holds, whatever it counts itself.
 */
inline int establishedToPort(int port)
{
    int count = 0;
    for (const char* table: {"/proc/net/tcp", "/proc/net/tcp6"})
    {
        std::ifstream file(table);
        std::string line;
        std::getline(file, line); //< The heading.
        while (std::getline(file, line))
        {
            std::istringstream fields(line);
            std::string slot, local, remote, state;
            fields >> slot >> local >> remote >> state;
            const std::size_t colon = local.rfind(':');
            if (colon == std::string::npos || state != "01")
                continue;
            if (std::stoi(local.substr(colon + 1), nullptr, 16) == port)
                ++count;
        }
    }
    return count;
}

} // namespace zelvaron::testing
