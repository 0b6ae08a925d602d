#pragma once

#include <memory>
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
    HeldPort()
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof(address);
        if (m_fd < 0 || ::bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0
            || ::listen(m_fd, 1) != 0
            || ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        {
            ADD_FAILURE() << "cannot hold a loopback port";
        }
        m_port = ntohs(address.sin_port);
    }

    ~HeldPort() { release(); }

    HeldPort(const HeldPort&) = delete;
    HeldPort& operator=(const HeldPort&) = delete;

    int port() const { return m_port; }

    // Closing a listening socket that never accepted frees its port at once.
    void release()
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
    }

private:
    int m_fd = -1;
    int m_port = 0;
};

/** Distinct loopback ports that were free a moment ago. */
std::vector<int> freePorts(int count)
{
    std::vector<std::unique_ptr<HeldPort>> held;
    std::vector<int> ports;
    for (int i = 0; i < count; ++i)
    {
        held.push_back(std::make_unique<HeldPort>());
        ports.push_back(held.back()->port());
    }
    return ports;
}

int freePort()
{
    return freePorts(1).front();
}

} // namespace zelvaron::testing
