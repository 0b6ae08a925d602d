#include "gate/connection_watch.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>

#include <arpa/inet.h>
#include <malloc.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include "product/constants.h"

namespace nx::vms_server_plugins::analytics::sample {

namespace {

/** At most this many lines about publishers per notice period, over all of them. */
constexpr int kPublisherLinesPerPeriod = 10;
constexpr std::size_t kPublishersRemembered = 1024;

/** A connection's peer, its address numeric as ZeroMQ names it in ZAP requests. */
PeerName peerNameOf(int fd)
{
    PeerName peer{"an unknown address", 0};
    sockaddr_storage address{};
    socklen_t length = sizeof(address);
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return peer;
    char text[INET6_ADDRSTRLEN] = {};
    const bool ipv6 = address.ss_family == AF_INET6;
    const void* bytes = ipv6
        ? (const void*) &reinterpret_cast<const sockaddr_in6&>(address).sin6_addr
        : (const void*) &reinterpret_cast<const sockaddr_in&>(address).sin_addr;
    if (!inet_ntop(address.ss_family, bytes, text, sizeof(text)))
        return peer;
    peer.address = text;
    peer.port = ntohs(ipv6 ? reinterpret_cast<const sockaddr_in6&>(address).sin6_port
                           : reinterpret_cast<const sockaddr_in&>(address).sin_port);
    return peer;
}

/** Bytes a frame of `size` takes on the wire: its header, and with CURVE its box. */
std::size_t wireBytes(std::size_t size, Mechanism mechanism)
{
    // A CURVE frame travels as a MESSAGE command: its name, a nonce, a flags byte and the
    // box's authenticator around the data.
    const std::size_t body = mechanism == Mechanism::curve ? size + 33 : size;
    return body + (body <= 255 ? 2 : 9);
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
    m_notices(limits.noticePeriod, kPublisherLinesPerPeriod, kPublishersRemembered),
    m_table({limits.maxHandshakesPerAddress, limits.maxConnections}, limits.handshakeTimeout)
{}

void ConnectionWatch::readEvents(zmq::socket_t& zap, zmq::socket_t& monitor, int most,
    const ServiceAccess& access, const PublisherGate& gate, const std::vector<int>& servicePorts)
{
    readMonitorEvents(monitor, most, access, gate, servicePorts);
    for (int i = 0; i < most && answerAuthentication(zap, monitor, access, gate, servicePorts); ++i)
    {}
    updateGauge();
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
bool ConnectionWatch::answerAuthentication(zmq::socket_t& zap, zmq::socket_t& monitor,
    const ServiceAccess& access, const PublisherGate& gate, const std::vector<int>& servicePorts)
{
    std::vector<zmq::message_t> request;
    do
    {
        request.emplace_back();
        if (!zap.recv(request.back(), zmq::recv_flags::dontwait))
            return false;
    } while (request.back().more());
    // The I/O thread told the monitor of the connection's acceptance before it asked: read,
    // so that the table holds the connection this answer is about.
    readMonitorEvents(monitor, std::numeric_limits<int>::max(), access, gate, servicePorts);

    const bool wellFormed = request.size() >= 6 && request[0].to_string_view() == "1.0";
    const std::string address = wellFormed ? request[3].to_string() : std::string();
    std::optional<Verdict> verdict;
    if (wellFormed)
    {
        verdict = gate.handshakeVerdict(access, address, request[5].to_string_view(),
            request.size() >= 7 ? request[6].to_string_view() : std::string_view());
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
        m_table.refuse(address);
        m_statistics.count(m_statistics.connectionsRefused);
        noteRefused(address, verdict->text());
    }
    else if (accepted)
    {
        // Every connection that comes through passes here first (ZAP is asked for NULL too).
        m_table.admit(address);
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
        // The value is the reason, not the descriptor: ZeroMQ closes the connection in the
        // same step (all on one I/O thread), so its disconnection comes next and tells whose
        // it was. A refusal at ZAP has its line already.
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
    const PeerName peer = peerNameOf(fd);
    const Clock::time_point now = Clock::now();
    const bool descriptorsLow = m_limits.descriptorReserve > 0
        && fd >= m_limits.descriptorLimit - m_limits.descriptorReserve;
    const ConnectionTable::Admission admission = m_table.accept(fd, peer, now, descriptorsLow);
    using Admit = ConnectionTable::Admission::Verdict;
    switch (admission.verdict)
    {
        case Admit::keep: break;
        case Admit::overAddressBound:
            if (shutDown(fd, peer, servicePorts))
            {
                m_statistics.count(m_statistics.connectionsRefused);
                noteRefused(
                    peer.address, PublisherGate::connectionBound(m_limits.maxHandshakesPerAddress));
            }
            return;
        case Admit::overConnectionBound:
            if (shutDown(fd, peer, servicePorts))
            {
                m_statistics.count(m_statistics.connectionsRefused);
                ++m_boundRefused;
                noteConnectionBound(now);
            }
            return;
    }
    if (!admission.evict)
        return;
    const PeerName* evicted = m_table.peerOf(*admission.evict);
    if (evicted && shutDown(*admission.evict, *evicted, servicePorts))
    {
        ++m_boundEvicted;
        noteConnectionBound(now);
    }
}

bool ConnectionWatch::shutDown(int fd, const PeerName& peer, const std::vector<int>& servicePorts)
{
    // Its close may be on its way, and the descriptor already another's.
    const int port = localTcpPort(fd);
    if (port < 0 || std::find(servicePorts.begin(), servicePorts.end(), port) == servicePorts.end())
        return false;
    const PeerName now = peerNameOf(fd);
    if (now.address != peer.address || now.port != peer.port)
        return false;
    // ZeroMQ owns the descriptor and closes it itself once it sees the connection end.
    if (::shutdown(fd, SHUT_RDWR) != 0)
        return false;
    m_table.closing(fd);
    return true;
}

void ConnectionWatch::noteDisconnected(
    int fd, const ServiceAccess& access, const PublisherGate& gate)
{
    const std::optional<std::pair<std::uint16_t, std::uint32_t>> failure = m_failedHandshake;
    m_failedHandshake.reset();
    const ConnectionTable::Closed closed = m_table.close(fd, failure.has_value());
    // Unknown: taken off already, its listener gone.
    if (!closed.known || closed.byRelay || closed.state == ConnectionState::refused)
        return;
    if (!failure)
    {
        if (closed.state == ConnectionState::publisher)
            noteLostPublisher(access, closed.peer.address);
        else
            noteUnfinishedHandshake(closed.peer.address, false);
        return;
    }
    if (failure->first == ZMQ_EVENT_HANDSHAKE_FAILED_PROTOCOL)
    {
        m_statistics.count(m_statistics.connectionsRefused);
        noteRefused(closed.peer.address, gate.protocolVerdict(failure->second));
        return;
    }
    // Its handshake time up, or ended by the peer: without CURVE, a publisher that finds
    // the server speaking it may leave before saying which mechanism it speaks itself.
    const bool timedOut = Clock::now() - closed.acceptedAt >= m_limits.handshakeTimeout * 9 / 10;
    if (!timedOut && gate.mechanism() == Mechanism::curve)
    {
        m_statistics.count(m_statistics.connectionsRefused);
        noteRefused(closed.peer.address, PublisherGate::curveRequired());
        return;
    }
    noteUnfinishedHandshake(closed.peer.address, timedOut);
}

void ConnectionWatch::received(zmq::message_t& frame, Mechanism mechanism)
{
    const char* fd = zmq_msg_gets(frame.handle(), "__fd");
    if (fd)
        m_table.received(std::atoi(fd), wireBytes(frame.size(), mechanism));
}

void ConnectionWatch::tick(Clock::time_point now, const std::vector<int>& servicePorts)
{
    if (now >= m_nextAge)
    {
        m_table.age(now);
        m_nextAge = now + m_limits.handshakeTimeout / 4;
        updateGauge();
    }
    if (now >= m_nextSweep)
    {
        // Three system calls per connection: twice a second is soon enough for the gauge.
        sweep(servicePorts);
        m_nextSweep = now + std::chrono::milliseconds(500);
    }
    if (now >= m_nextReceivingCheck)
        checkReceiving(now, servicePorts);
    if (m_boundRefused + m_boundEvicted > 0)
        noteConnectionBound(now);
}

/**
 * ZeroMQ tells of no close of the connections a listener took when the listener is unbound (a
 * new key, a new address): their descriptors are gone, or another's by now.
 */
void ConnectionWatch::sweep(const std::vector<int>& servicePorts)
{
    for (const auto& [fd, peer]: m_table.held())
    {
        const int port = localTcpPort(fd);
        const PeerName now = peerNameOf(fd);
        if (port >= 0
            && std::find(servicePorts.begin(), servicePorts.end(), port) != servicePorts.end()
            && now.address == peer.address && now.port == peer.port)
        {
            continue;
        }
        (void) m_table.close(fd, false);
    }
    updateGauge();
}

/**
 * ZeroMQ takes in a frame's whole size when its header comes and fills it as the bytes
 * arrive: a peer that sends all of a large frame but its end holds that memory for as long as
 * its connection stays. Such connections are closed, the ones holding the most first, while
 * the frames being received hold more than the budget.
 */
void ConnectionWatch::checkReceiving(Clock::time_point now, const std::vector<int>& servicePorts)
{
    // Whatever a connection leaves unexplained rises by this much per look at most: its
    // handshake and heartbeats, never a frame of a size worth holding.
    constexpr std::uint64_t kFloorRise = 4096;
    // Held by a connection less than this, and it is not worth closing.
    constexpr std::uint64_t kSmallestHeld = 64 * 1024;
    if (m_trimDue)
    {
        // The frames of the connections closed at the previous look are freed by now; the
        // allocator would keep them for the process otherwise.
        m_trimDue = false;
        (void) ::malloc_trim(0);
    }
    const ConnectionTable::ReceivingCheck check = m_table.checkReceiving(
        kernelReceivedBytes, m_limits.receivingBudget, kFloorRise, kSmallestHeld);
    // Two system calls per connection: with many, the looks come more rarely, so that they
    // never take more than a twentieth of the relay's time.
    const Clock::time_point end = Clock::now();
    m_nextReceivingCheck =
        end + std::max<Clock::duration>(m_limits.receivingCheckPeriod, (end - now) * 20);
    int closed = 0;
    std::uint64_t most = 0;
    std::string mostFrom;
    for (const auto& [fd, held]: check.toClose)
    {
        const PeerName* peer = m_table.peerOf(fd);
        if (!peer)
            continue;
        const PeerName name = *peer;
        if (!shutDown(fd, name, servicePorts))
            continue;
        ++closed;
        m_statistics.count(m_statistics.connectionsRefused);
        if (held > most)
        {
            most = held;
            mostFrom = name.address;
        }
    }
    if (closed == 0)
        return;
    m_trimDue = true;
    std::uint64_t leftOut = 0;
    if (!m_notices.shouldLog("receiving", now, &leftOut))
        return;
    m_lines.line() << " frames being received hold " << check.held << " bytes, over the budget of "
                   << m_limits.receivingBudget << ": closed " << closed
                   << " connections that sent no whole frame since the previous look, the one"
                      " holding the most ("
                   << most << " bytes) from " << mostFrom << timesLeftOut(leftOut);
}

/** Said at once, then at most once a period, with what happened since the previous line. */
void ConnectionWatch::noteConnectionBound(Clock::time_point now)
{
    if (m_lastBoundLine && now - *m_lastBoundLine < m_limits.noticePeriod)
        return;
    m_lastBoundLine = now;
    m_lines.line() << " connections bound met: the service port holds " << m_table.staying()
                   << " connections, the most it may (" << m_limits.maxConnections
                   << ": the descriptor limit " << m_limits.descriptorLimit
                   << " less those kept for the agents, the metrics endpoint and a newcomer); "
                   << m_boundRefused << " refused and " << m_boundEvicted
                   << " closed to make room for an address holding fewer, since the previous line";
    m_boundRefused = 0;
    m_boundEvicted = 0;
}

void ConnectionWatch::updateGauge()
{
    m_statistics.publishersConnected.store(m_table.publishers(), std::memory_order_relaxed);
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
    m_lines.line()
        << " connection of publisher " << address
        << " closed: by the publisher, silent past the heartbeat timeout, or for a message over "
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
    // The connections went with the socket.
    m_table.clear();
    m_failedHandshake.reset();
    updateGauge();
}

} // namespace nx::vms_server_plugins::analytics::sample
