#include "relay/service_ports.h"

#include <cerrno>
#include <cstdio>

namespace nx::vms_server_plugins::analytics::sample {

namespace {

constexpr int kHighestTcpPort = 65535;
constexpr std::chrono::milliseconds kUnboundPortRelease{2000};
constexpr std::chrono::milliseconds kUnboundPortRetryStep{5};

/** An IPv6 literal needs brackets in an endpoint, and IPv6 switched on for its bind. */
bool isIpv6Literal(const std::string& address)
{
    return address.find(':') != std::string::npos;
}

std::string serviceEndpoint(const std::string& address, int port)
{
    const bool bracket = isIpv6Literal(address) && address.front() != '[';
    char text[1024];
    std::snprintf(
        text, sizeof(text), bracket ? "tcp://[%s]:%d" : "tcp://%s:%d", address.c_str(), port);
    return text;
}

} // namespace

ServicePorts::ServicePorts(const zelvaron::worker::Worker& worker, Settings settings):
    m_worker(worker),
    m_settings(std::move(settings))
{}

void ServicePorts::followAddress(zmq::socket_t& socket, const std::string& address)
{
    if (address == m_address)
        return;
    m_address = address;
    unbindAll(socket);
}

std::optional<BoundEndpoint> ServicePorts::followPort(zmq::socket_t& socket, int port, bool closed)
{
    if (m_boundPort == port)
        return std::nullopt;
    // Binding an endpoint this socket already listens on fails; the earlier bind still
    // serves, so a change back to such a port needs nothing.
    const auto known = m_ports.find(port);
    if (known != m_ports.end() && !known->second.empty())
    {
        m_boundPort = port;
        return std::nullopt;
    }
    std::optional<BoundEndpoint> bound;
    if (bindPort(socket, port, closed, &bound))
        m_boundPort = port;
    return bound;
}

std::vector<int> ServicePorts::waiting() const
{
    std::vector<int> result;
    for (const auto& [port, endpoint]: m_ports)
    {
        if (endpoint.empty())
            result.push_back(port);
    }
    return result;
}

std::optional<BoundEndpoint> ServicePorts::rebind(zmq::socket_t& socket, int port, bool closed)
{
    std::optional<BoundEndpoint> bound;
    (void) bindPort(socket, port, closed, &bound);
    return bound;
}

void ServicePorts::unbindAll(zmq::socket_t& socket)
{
    for (auto& [port, endpoint]: m_ports)
    {
        if (endpoint.empty())
            continue;
        try
        {
            socket.unbind(endpoint);
        }
        catch (const zmq::error_t&)
        {
            // Not bound after all: nothing to undo.
        }
        endpoint.clear();
        m_unboundPortsFreeBy = Clock::now() + kUnboundPortRelease;
    }
    m_failedBinds.clear();
}

std::vector<int> ServicePorts::ports() const
{
    std::vector<int> result;
    for (const auto& entry: m_ports)
        result.push_back(entry.first);
    return result;
}

std::optional<BoundEndpoint> ServicePorts::bindPublishEndpoint(
    zmq::socket_t& socket, const std::string& endpoint)
{
    if (m_publishBound)
        return std::nullopt;
    m_publishBound = tryBind(socket, endpoint, m_failedPublishBind, /*allowed*/ true);
    if (!m_publishBound)
        return std::nullopt;
    return BoundEndpoint{0, socket.get(zmq::sockopt::last_endpoint)};
}

void ServicePorts::reset()
{
    for (auto& entry: m_ports)
        entry.second.clear();
    m_boundPort.reset();
    m_publishBound = false;
}

bool ServicePorts::bindPort(
    zmq::socket_t& socket, int port, bool closed, std::optional<BoundEndpoint>* bound)
{
    if (closed)
    {
        // Remembered, and bound once the key file is fit.
        m_ports.try_emplace(port);
        return true;
    }
    const std::string& address = m_address == "*" ? m_settings.everyInterface : m_address;
    const std::string endpoint = serviceEndpoint(address, port);
    // ZeroMQ takes such a port modulo 65536 and would listen somewhere nobody asked for.
    const bool inRange = port >= 0 && port <= kHighestTcpPort;
    socket.set(zmq::sockopt::ipv6, isIpv6Literal(address) ? 1 : 0);
    if (!tryBind(socket, endpoint, m_failedBinds[port], inRange))
        return false;
    m_failedBinds.erase(port);
    const std::string listening = socket.get(zmq::sockopt::last_endpoint);
    m_ports[port] = listening;
    m_worker.line() << " bind " << endpoint;
    *bound = BoundEndpoint{port, listening};
    return true;
}

/** Binds unless a recent attempt failed; a failure is logged the first time only. */
bool ServicePorts::tryBind(
    zmq::socket_t& socket, const std::string& endpoint, FailedBind& failed, bool allowed)
{
    const Clock::time_point now = Clock::now();
    if (now < failed.nextAttempt)
        return false;
    for (;;)
    {
        try
        {
            if (!allowed)
                throw zmq::error_t(EINVAL);
            socket.bind(endpoint);
            return true;
        }
        catch (const zmq::error_t& e)
        {
            // ZeroMQ closes a listener it is told to unbind on its own thread, a moment
            // later: a port let go of just now, as a switch of key or address does, is
            // tried again for a little while before it counts as someone else's.
            if (e.num() == EADDRINUSE && Clock::now() < m_unboundPortsFreeBy
                && !m_worker.pause(kUnboundPortRetryStep))
            {
                continue;
            }
            noteBindFailure(e, endpoint, failed, now);
            return false;
        }
    }
}

void ServicePorts::noteBindFailure(
    const zmq::error_t& e, const std::string& endpoint, FailedBind& failed, Clock::time_point now)
{
    if (!failed.logged)
        m_worker.line() << " exception: " << e.what() << " on bind " << endpoint;
    failed.logged = true;
    failed.nextAttempt = now + m_settings.bindRetryPeriod;
}

} // namespace nx::vms_server_plugins::analytics::sample
