#pragma once

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <memory>
#include <random>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace zelvaron::testing {

/** A loopback port held by a plain listening socket, standing for another program. */
class HeldPort
{
public:
    /** Any free port (0), or the one given; a port that cannot be held is a test failure. */
    explicit HeldPort(int port = 0)
    {
        if (!hold(port))
            ADD_FAILURE() << "cannot hold a loopback port";
    }

    ~HeldPort() { release(); }

    HeldPort(const HeldPort&) = delete;
    HeldPort& operator=(const HeldPort&) = delete;

    /** Holds the port if it is free; nullptr when it is not. */
    static std::unique_ptr<HeldPort> ifFree(int port)
    {
        std::unique_ptr<HeldPort> held(new HeldPort(Unchecked{}));
        if (!held->hold(port))
            return nullptr;
        return held;
    }

    int port() const { return m_port; }

    // Closing a listening socket that never accepted frees its port at once.
    void release()
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
    }

private:
    struct Unchecked
    {};

    explicit HeldPort(Unchecked) {}

    bool hold(int port)
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(static_cast<std::uint16_t>(port));
        socklen_t length = sizeof(address);
        if (m_fd < 0 || ::bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0
            || ::listen(m_fd, 1) != 0
            || ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        {
            release();
            return false;
        }
        m_port = ntohs(address.sin_port);
        return true;
    }

    int m_fd = -1;
    int m_port = 0;
};

/**
 * Distinct loopback ports that were free a moment ago, drawn at random below the range the
 * system hands out for outgoing connections and for binds to port 0. Tests run side by side
 * and connect all the time: a port from that range could be taken by one of their connections
 * (as its local end) between this call and the test's own bind.
 */
inline std::vector<int> freePorts(int count)
{
    int firstEphemeral = 32768;
    if (std::ifstream range("/proc/sys/net/ipv4/ip_local_port_range"); range)
        range >> firstEphemeral;
    const int lowest = 10000;
    const int highest = std::max(lowest + 1000, firstEphemeral - 1);
    static std::mt19937 random{std::random_device{}()};
    std::uniform_int_distribution<int> draw(lowest, highest);

    std::vector<std::unique_ptr<HeldPort>> held;
    std::vector<int> ports;
    for (int attempt = 0; static_cast<int>(ports.size()) < count && attempt < 1000; ++attempt)
    {
        if (auto port = HeldPort::ifFree(draw(random)))
        {
            ports.push_back(port->port());
            held.push_back(std::move(port));
        }
    }
    // A machine with that whole range taken still gets ports, from the system.
    while (static_cast<int>(ports.size()) < count)
    {
        held.push_back(std::make_unique<HeldPort>());
        ports.push_back(held.back()->port());
    }
    return ports;
}

inline int freePort()
{
    return freePorts(1).front();
}

} // namespace zelvaron::testing
