#include "gate/connection_watch.h"

#include <algorithm>
#include <cstring>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include "product/constants.h"

namespace nx::vms_server_plugins::analytics::sample {

namespace {

/** At most this many lines about publishers per notice period, over all of them. */
constexpr int kPublisherLinesPerPeriod = 10;
constexpr std::size_t kPublishersRemembered = 1024;

/** The numeric address of a connection's peer, as ZeroMQ names it in ZAP requests. */
std::string peerAddressOf(int fd)
{
    sockaddr_storage address{};
    socklen_t length = sizeof(address);
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return "an unknown address";
    char text[INET6_ADDRSTRLEN] = {};
    const void* bytes = address.ss_family == AF_INET6
        ? (const void*) &reinterpret_cast<const sockaddr_in6&>(address).sin6_addr
        : (const void*) &reinterpret_cast<const sockaddr_in&>(address).sin_addr;
    if (!inet_ntop(address.ss_family, bytes, text, sizeof(text)))
        return "an unknown address";
    return text;
}

/** The local port of a TCP connection, or -1 when the descriptor is no such connection. */
int localTcpPort(int fd)
{
    int type = 0;
    socklen_t typeLength = sizeof(type);
    if (::getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &typeLength) != 0 || type != SOCK_STREAM)
        return -1;
    sockaddr_storage address{};
    socklen_t length = sizeof(address);
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return -1;
    if (address.ss_family == AF_INET)
        return ntohs(reinterpret_cast<const sockaddr_in&>(address).sin_port);
    if (address.ss_family == AF_INET6)
        return ntohs(reinterpret_cast<const sockaddr_in6&>(address).sin6_port);
    return -1;
}

std::string timesLeftOut(std::uint64_t leftOut)
{
    if (leftOut == 0)
        return {};
    return " (and " + std::to_string(leftOut) + " more times since the last line)";
}

} // namespace

ConnectionWatch::ConnectionWatch(const ConnectionLimits& limits,
    const zelvaron::worker::Worker& lines, RelayStatistics& statistics):
    m_limits(limits),
    m_lines(lines),
    m_statistics(statistics),
    m_notices(limits.noticePeriod, kPublisherLinesPerPeriod, kPublishersRemembered)
{}

void ConnectionWatch::answerAuthentications(
    zmq::socket_t& zap, int most, const ServiceAccess& access, const PublisherGate& gate)
{
    for (int i = 0; i < most && answerAuthentication(zap, access, gate); ++i)
    {}
}

void ConnectionWatch::readMonitorEvents(zmq::socket_t& monitor, int most,
    const ServiceAccess& access, const PublisherGate& gate, const std::vector<int>& servicePorts)
{
    for (int i = 0; i < most && readMonitorEvent(monitor, access, gate, servicePorts); ++i)
    {}
}

/**
 * One ZAP request: version, request id, domain, address, identity, mechanism, then the
 * mechanism's credentials (CURVE: the publisher's public key). Whether one was there.
 */
bool ConnectionWatch::answerAuthentication(
    zmq::socket_t& zap, const ServiceAccess& access, const PublisherGate& gate)
{
    std::vector<zmq::message_t> request;
    do
    {
        request.emplace_back();
        if (!zap.recv(request.back(), zmq::recv_flags::dontwait))
            return false;
    } while (request.back().more());

    const bool wellFormed = request.size() >= 6 && request[0].to_string_view() == "1.0";
    const std::string address = wellFormed ? request[3].to_string() : std::string();
    std::optional<Verdict> verdict;
    if (wellFormed)
    {
        const auto held = m_connectionsByAddress.find(address);
        if (held != m_connectionsByAddress.end()
            && held->second > m_limits.maxConnectionsPerAddress)
        {
            verdict = PublisherGate::connectionBound(m_limits.maxConnectionsPerAddress);
        }
        else
        {
            verdict = gate.handshakeVerdict(access, address, request[5].to_string_view(),
                request.size() >= 7 ? request[6].to_string_view() : std::string_view());
        }
    }
    const bool accepted = verdict && verdict->admitted();
    const std::string requestId = request.size() >= 2 ? request[1].to_string() : "";
    const char* status = !wellFormed ? "500" : accepted ? "200" : "400";
    const char* text = !wellFormed ? "Malformed request" : accepted ? "OK" : "Not allowed";

    zap.send(zmq::str_buffer("1.0"), zmq::send_flags::sndmore);
    zap.send(zmq::buffer(requestId), zmq::send_flags::sndmore);
    zap.send(zmq::buffer(std::string(status)), zmq::send_flags::sndmore);
    zap.send(zmq::buffer(std::string(text)), zmq::send_flags::sndmore);
    zap.send(zmq::buffer(accepted ? verdict->userId() : std::string()), zmq::send_flags::sndmore);
    zap.send(zmq::str_buffer(""), zmq::send_flags::none); //< metadata
    if (wellFormed && !accepted)
    {
        // Its disconnection follows, which needs no line of its own.
        ++m_refusedAwaitingClose[address];
        m_statistics.count(m_statistics.connectionsRefused);
        noteRefused(address, verdict->text());
    }
    else if (accepted)
    {
        // Every connection that comes through passes here first (ZAP is asked for NULL
        // too); the gauge falls again at its disconnection.
        ++m_admitted[address];
        m_statistics.publishersConnected.fetch_add(1, std::memory_order_relaxed);
    }
    return true;
}

/**
 * An event of the service socket: a frame of event number and value, then an address.
 * Whether one was there.
 */
bool ConnectionWatch::readMonitorEvent(zmq::socket_t& monitor, const ServiceAccess& access,
    const PublisherGate& gate, const std::vector<int>& servicePorts)
{
    zmq::message_t event;
    if (!monitor.recv(event, zmq::recv_flags::dontwait))
        return false;
    // The second frame names the socket's own endpoint, not the peer.
    for (bool more = event.more(); more;)
    {
        zmq::message_t part;
        if (!monitor.recv(part, zmq::recv_flags::dontwait))
            break;
        more = part.more();
    }
    if (event.size() < 6)
        return true;
    std::uint16_t number = 0;
    std::uint32_t value = 0;
    std::memcpy(&number, event.data(), sizeof(number));
    std::memcpy(&value, static_cast<const char*>(event.data()) + 2, sizeof(value));

    switch (number)
    {
        case ZMQ_EVENT_ACCEPTED: noteAccepted((int) value, servicePorts); break;
        case ZMQ_EVENT_DISCONNECTED: noteDisconnected((int) value, access, gate); break;
        // The value is the reason, not the descriptor: the connection's disconnection
        // comes next (all on one I/O thread) and tells whose it was. A refusal at ZAP has
        // its line already.
        case ZMQ_EVENT_HANDSHAKE_FAILED_NO_DETAIL:
        case ZMQ_EVENT_HANDSHAKE_FAILED_PROTOCOL: m_failedHandshake = {number, value}; break;
        default: break;
    }
    return true;
}

void ConnectionWatch::noteAccepted(int fd, const std::vector<int>& servicePorts)
{
    // Asked now, while the connection still stands; by the time it is closed its
    // descriptor is gone.
    const std::string address = peerAddressOf(fd);
    const auto known = m_peers.find(fd);
    if (known != m_peers.end())
        forgetPeer(known);
    Peer& peer = m_peers[fd];
    peer.address = address;
    peer.acceptedAt = Clock::now();
    const int held = ++m_connectionsByAddress[address];
    if (held <= m_limits.maxConnectionsPerAddress
        || !isServiceConnection(fd, address, servicePorts))
        return;
    // ZeroMQ owns the descriptor and closes it itself once it sees the connection end.
    if (::shutdown(fd, SHUT_RDWR) == 0)
    {
        peer.shutByRelay = true;
        m_statistics.count(m_statistics.connectionsRefused);
        noteRefused(address, PublisherGate::connectionBound(m_limits.maxConnectionsPerAddress));
    }
}

/** Still what the acceptance reported: a TCP connection to a service port from there. */
bool ConnectionWatch::isServiceConnection(
    int fd, const std::string& address, const std::vector<int>& servicePorts) const
{
    const int port = localTcpPort(fd);
    if (port < 0 || peerAddressOf(fd) != address)
        return false;
    return std::find(servicePorts.begin(), servicePorts.end(), port) != servicePorts.end();
}

void ConnectionWatch::forgetPeer(std::map<int, Peer>::iterator peer)
{
    const auto held = m_connectionsByAddress.find(peer->second.address);
    if (held != m_connectionsByAddress.end() && --held->second <= 0)
        m_connectionsByAddress.erase(held);
    m_peers.erase(peer);
}

void ConnectionWatch::noteDisconnected(
    int fd, const ServiceAccess& access, const PublisherGate& gate)
{
    const auto peer = m_peers.find(fd);
    Peer closed;
    if (peer != m_peers.end())
    {
        closed = peer->second;
        forgetPeer(peer);
    }
    else
    {
        closed.address = "an unknown address";
    }
    const std::optional<std::pair<std::uint16_t, std::uint32_t>> failure = m_failedHandshake;
    m_failedHandshake.reset();
    if (closed.shutByRelay)
        return;
    const auto refused = m_refusedAwaitingClose.find(closed.address);
    if (!failure && refused != m_refusedAwaitingClose.end())
    {
        if (--refused->second <= 0)
            m_refusedAwaitingClose.erase(refused);
        return;
    }
    if (!failure)
    {
        const auto admitted = m_admitted.find(closed.address);
        if (admitted != m_admitted.end())
        {
            if (--admitted->second <= 0)
                m_admitted.erase(admitted);
            m_statistics.publishersConnected.fetch_sub(1, std::memory_order_relaxed);
        }
        noteLostPublisher(access, closed.address);
        return;
    }
    if (failure->first == ZMQ_EVENT_HANDSHAKE_FAILED_PROTOCOL)
    {
        m_statistics.count(m_statistics.connectionsRefused);
        noteRefused(closed.address, gate.protocolVerdict(failure->second));
        return;
    }
    // Its handshake time up, or ended by the peer: without CURVE, a publisher that finds
    // the server speaking it may leave before saying which mechanism it speaks itself.
    const bool timedOut = Clock::now() - closed.acceptedAt >= m_limits.handshakeTimeout * 9 / 10;
    if (!timedOut && gate.mechanism() == Mechanism::curve)
    {
        m_statistics.count(m_statistics.connectionsRefused);
        noteRefused(closed.address, PublisherGate::curveRequired());
        return;
    }
    noteUnfinishedHandshake(closed.address, timedOut);
}

/** A connection that ended before its handshake did: timed out, or left by its peer. */
void ConnectionWatch::noteUnfinishedHandshake(const std::string& address, bool timedOut)
{
    std::uint64_t leftOut = 0;
    if (!m_notices.shouldLog("unfinished " + address, Clock::now(), &leftOut))
        return;
    auto line = m_lines.line();
    line << " connection from " << address << " closed before its handshake ended";
    if (timedOut)
        line << " (none within " << m_limits.handshakeTimeout.count() << " ms)";
    line << timesLeftOut(leftOut);
}

/**
 * ZeroMQ closes a connection that sends a frame over the bound, and says no more than
 * that the connection is gone: the line names the bound as one of the reasons, beside the
 * publisher closing it itself and a malformed frame, which look the same from here.
 */
void ConnectionWatch::noteLostPublisher(const ServiceAccess& access, const std::string& address)
{
    // A refused publisher's connection is closed by its refusal, which has its own line.
    if (!access.publishers.accepts(address))
        return;
    std::uint64_t leftOut = 0;
    if (!m_notices.shouldLog("lost " + address, Clock::now(), &leftOut))
        return;
    m_lines.line() << " connection of publisher " << address
                   << " closed: by the publisher, or for a message over "
                   << zelvaron::product::kMaxMessageBytes << " bytes or a malformed frame"
                   << timesLeftOut(leftOut);
}

void ConnectionWatch::noteRefused(const std::string& address, const Verdict& refusal)
{
    noteRefused(address, refusal.text());
}

void ConnectionWatch::noteRefused(const std::string& address, const std::string& reason)
{
    std::uint64_t leftOut = 0;
    if (!m_notices.shouldLog("refused " + address, Clock::now(), &leftOut))
        return;
    m_lines.line() << " refused publisher " << address << ": " << reason << timesLeftOut(leftOut);
}

void ConnectionWatch::reset()
{
    m_peers.clear();
    m_connectionsByAddress.clear();
    m_refusedAwaitingClose.clear();
    m_failedHandshake.reset();
    // The connections went with the socket.
    for (const auto& entry: m_admitted)
        m_statistics.publishersConnected.fetch_sub(entry.second, std::memory_order_relaxed);
    m_admitted.clear();
}

} // namespace nx::vms_server_plugins::analytics::sample
