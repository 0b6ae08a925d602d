/*
 * Counts the connections each peer address holds, decides whether a new one stays, and picks out
 * those stuck in a half-received frame. One record per descriptor holds the state; the per-address
 * entries and the set ordered by count are indexes over these records, and short of clear() their
 * counts change only through setState() and countIn(), which keep them in step. The table only
 * decides: accept() and checkReceiving() name what to close, and the caller tells it of the
 * closing with closing() and of the end with close(). Until that end a closing connection still
 * counts, but is no longer picked for anything.
 */
#include "gate/connection_table.h"

#include <algorithm>

#include <linux/sockios.h>
#include <linux/tcp.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

namespace nx::vms_server_plugins::analytics::sample {

ConnectionTable::ConnectionTable(
    ConnectionBounds bounds, std::chrono::milliseconds handshakeTimeout):
    m_bounds(bounds),
    m_handshakeTimeout(handshakeTimeout)
{}

ConnectionTable::Admission ConnectionTable::accept(
    int fd, const PeerName& peer, Clock::time_point now, bool descriptorsLow)
{
    // Must come before the insertion: operator[] would otherwise hand back the old record, and its
    // address would keep a count and a sequence entry that no close takes off.
    if (m_connections.count(fd))
        (void) close(fd, /*duringHandshake*/ false);
    Connection& connection = m_connections[fd];
    connection.peer = peer;
    connection.acceptedAt = now;
    connection.sequence = ++m_sequence;
    countIn(peer.address, +1, +1);
    m_addresses[peer.address].bySequence.emplace(connection.sequence, fd);

    Admission admission;
    const Address& address = m_addresses[peer.address];
    // The newcomer is already counted, so with a bound of 64 the 65th unfinished handshake is the
    // first one turned away.
    if (address.unfinished > m_bounds.handshakesPerAddress)
    {
        admission.verdict = Admission::Verdict::overAddressBound;
        return admission;
    }
    if (!descriptorsLow && connections() <= m_bounds.connections)
        return admission;
    // The address holding the most, the newcomer's own excepted when it is one of them.
    const auto& heaviest = *m_byCount.rbegin();
    // On a tie the newcomer goes. With A holding 5 and the newcomer's address now at 5, nothing is
    // evicted; at 4, one of A's makes room. The set cannot be empty here, since the newcomer's own
    // address was just counted in.
    if (heaviest.second == peer.address || heaviest.first <= address.connections)
    {
        admission.verdict = Admission::Verdict::overConnectionBound;
        return admission;
    }
    admission.evict = newestOf(heaviest.second);
    // All of the heaviest address's connections may already be closing, which leaves nothing to
    // evict.
    if (!admission.evict)
        admission.verdict = Admission::Verdict::overConnectionBound;
    return admission;
}

void ConnectionTable::closing(int fd)
{
    // The flag is set once per connection, so a repeated call does not count it twice in
    // m_closing.
    const auto connection = m_connections.find(fd);
    if (connection != m_connections.end() && !connection->second.byRelay)
    {
        connection->second.byRelay = true;
        ++m_closing;
    }
}

void ConnectionTable::admit(const std::string& address)
{
    const auto connection = oldest(address, ConnectionState::handshaking);
    if (connection != m_connections.end())
        setState(connection, ConnectionState::publisher);
}

void ConnectionTable::refuse(const std::string& address)
{
    // A refused handshake still counts as unfinished, so it uses up its address's bound until it
    // closes.
    const auto connection = oldest(address, ConnectionState::handshaking);
    if (connection != m_connections.end())
        setState(connection, ConnectionState::refused);
}

ConnectionTable::Closed ConnectionTable::close(int fd, bool duringHandshake)
{
    Closed closed;
    const auto connection = m_connections.find(fd);
    if (connection == m_connections.end())
        return closed;
    // Example: handshakes 1 and 2 share an address, and admit() marked 1. If 1 then fails its
    // handshake, the admission was 2's: 2 becomes the publisher and 1 is reported as handshaking.
    // The other is looked up before this one is set back, or oldest() could return this same
    // connection.
    if (duringHandshake && connection->second.state == ConnectionState::publisher)
    {
        // The admission went to this one, but it was another's of the same address.
        const auto other = oldest(connection->second.peer.address, ConnectionState::handshaking);
        if (other != m_connections.end())
            setState(other, ConnectionState::publisher);
        setState(connection, ConnectionState::handshaking);
    }
    closed.known = true;
    closed.peer = connection->second.peer;
    closed.state = connection->second.state;
    closed.acceptedAt = connection->second.acceptedAt;
    closed.byRelay = connection->second.byRelay;
    if (closed.byRelay)
        --m_closing;

    // The reported state was copied above, before this overwrites it. For a publisher this step
    // lowers m_publishers and adds one unfinished, which the next line takes off again.
    setState(connection, ConnectionState::refused); //< Unfinished either way: counted off below.
    countIn(closed.peer.address, -1, -1);
    const auto address = m_addresses.find(closed.peer.address);
    if (address != m_addresses.end())
    {
        address->second.bySequence.erase(connection->second.sequence);
        if (address->second.connections <= 0)
            m_addresses.erase(address);
    }
    m_connections.erase(connection);
    return closed;
}

void ConnectionTable::age(Clock::time_point now)
{
    if (m_handshakeTimeout <= Clock::duration::zero())
        return;
    for (auto connection = m_connections.begin(); connection != m_connections.end(); ++connection)
    {
        // Refused connections are not aged; they wait for their close. With a timeout of 30 s, one
        // accepted 60 s ago is still handshaking, and any later it is a publisher.
        if (connection->second.state == ConnectionState::handshaking && !connection->second.byRelay
            && now - connection->second.acceptedAt > 2 * m_handshakeTimeout)
        {
            setState(connection, ConnectionState::publisher);
        }
    }
}

void ConnectionTable::clear()
{
    m_connections.clear();
    m_addresses.clear();
    m_byCount.clear();
    m_publishers = 0;
    m_closing = 0;
}

void ConnectionTable::received(int fd, std::size_t bytes)
{
    const auto connection = m_connections.find(fd);
    if (connection != m_connections.end())
        connection->second.wholeBytes += bytes;
}

int ConnectionTable::handshakesOf(const std::string& address) const
{
    const auto found = m_addresses.find(address);
    return found == m_addresses.end() ? 0 : found->second.unfinished;
}

int ConnectionTable::connectionsOf(const std::string& address) const
{
    const auto found = m_addresses.find(address);
    return found == m_addresses.end() ? 0 : found->second.connections;
}

ConnectionTable::ReceivingCheck ConnectionTable::checkReceiving(const KernelReader& kernel,
    std::uint64_t budget, std::uint64_t floorRise, std::uint64_t smallest)
{
    ReceivingCheck check;
    std::vector<std::pair<int, std::uint64_t>> stalled;
    for (auto& [fd, connection]: m_connections)
    {
        if (connection.byRelay)
            continue;
        const auto bytes = kernel(fd);
        if (!bytes)
            continue;
        // The two figures may be read at different moments: with 1000 received and then 1200
        // queued, an unsigned subtraction would wrap to a huge count.
        const std::uint64_t taken = bytes->first > bytes->second ? bytes->first - bytes->second : 0;
        const std::uint64_t unexplained =
            taken > connection.wholeBytes ? taken - connection.wholeBytes : 0;
        // The floor climbs slowly but drops at once when the unexplained bytes do. With a rise of
        // 1000 and 5000 bytes unexplained, the first look holds 4000 and the next, with nothing
        // new, 3000.
        connection.floor = std::min(unexplained, connection.floor + floorRise);
        const std::uint64_t held = unexplained - connection.floor;
        check.held += held;
        // A frame still growing is on its way: it ends within the size bound, or stalls.
        const bool stalledSince = connection.checked
            && connection.wholeBytes == connection.wholeAtCheck
            && held < connection.heldAtCheck + smallest;
        if (stalledSince && held >= smallest)
            stalled.emplace_back(fd, held);
        connection.wholeAtCheck = connection.wholeBytes;
        connection.heldAtCheck = held;
        connection.checked = true;
    }
    if (check.held <= budget)
        return check;
    // Equal amounts are ordered by descriptor, so the choice is the same for the same figures.
    std::sort(stalled.begin(), stalled.end(),
        [](const auto& a, const auto& b)
        {
            return a.second != b.second ? a.second > b.second : a.first < b.first;
        });
    std::uint64_t left = check.held;
    // With 100 held, a budget of 50 and stalled entries of 40, 30 and 20, the first two are closed
    // and 30 remain. Frames still growing count in the total but are not closed, so the rest may
    // stay over the budget.
    for (const auto& entry: stalled)
    {
        if (left <= budget)
            break;
        check.toClose.push_back(entry);
        left -= entry.second;
    }
    return check;
}

std::vector<std::pair<int, PeerName>> ConnectionTable::held() const
{
    std::vector<std::pair<int, PeerName>> result;
    result.reserve(m_connections.size());
    for (const auto& [fd, connection]: m_connections)
    {
        if (!connection.byRelay)
            result.emplace_back(fd, connection.peer);
    }
    return result;
}

const PeerName* ConnectionTable::peerOf(int fd) const
{
    // The pointer is into the record, so it is valid only until that connection is closed or the
    // table cleared.
    const auto found = m_connections.find(fd);
    return found == m_connections.end() ? nullptr : &found->second.peer;
}

void ConnectionTable::setState(
    std::map<int, Connection>::iterator connection, ConnectionState state)
{
    const ConnectionState before = connection->second.state;
    if (before == state)
        return;
    const bool wasUnfinished = before != ConnectionState::publisher;
    const bool isUnfinished = state != ConnectionState::publisher;
    connection->second.state = state;
    // Handshaking and refused both count as unfinished, so a move between them changes no count.
    if (wasUnfinished != isUnfinished)
    {
        countIn(connection->second.peer.address, 0, isUnfinished ? +1 : -1);
        m_publishers += isUnfinished ? -1 : +1;
    }
}

void ConnectionTable::countIn(const std::string& address, int connections, int unfinished)
{
    Address& entry = m_addresses[address];
    if (connections != 0)
    {
        // Set elements are keyed by count, so the old pair is removed before the count changes. An
        // address at zero is not put back, so the last element always holds at least one
        // connection.
        m_byCount.erase({entry.connections, address});
        entry.connections += connections;
        if (entry.connections > 0)
            m_byCount.emplace(entry.connections, address);
    }
    entry.unfinished += unfinished;
}

std::map<int, ConnectionTable::Connection>::iterator ConnectionTable::oldest(
    const std::string& address, ConnectionState state)
{
    const auto entry = m_addresses.find(address);
    if (entry == m_addresses.end())
        return m_connections.end();
    // Sequence numbers only grow, so walking the map forward meets the earliest accepted first.
    for (const auto& [sequence, fd]: entry->second.bySequence)
    {
        const auto connection = m_connections.find(fd);
        if (connection != m_connections.end() && connection->second.state == state
            && !connection->second.byRelay)
        {
            return connection;
        }
    }
    return m_connections.end();
}

std::optional<int> ConnectionTable::newestOf(const std::string& address) const
{
    const auto entry = m_addresses.find(address);
    if (entry == m_addresses.end())
        return std::nullopt;
    // An unfinished handshake first: it costs its peer the least.
    std::optional<int> newestPublisher;
    for (auto it = entry->second.bySequence.rbegin(); it != entry->second.bySequence.rend(); ++it)
    {
        const auto connection = m_connections.find(it->second);
        if (connection == m_connections.end() || connection->second.byRelay)
            continue;
        if (connection->second.state != ConnectionState::publisher)
            return it->second;
        // Remembers only the first publisher met from the back, the newest, in case no unfinished
        // handshake turns up.
        if (!newestPublisher)
            newestPublisher = it->second;
    }
    return newestPublisher;
}

std::optional<std::pair<std::uint64_t, std::uint64_t>> kernelReceivedBytes(int fd)
{
    tcp_info info{};
    socklen_t length = sizeof(info);
    // The kernel sets the length to what it filled in; one that does not know this field returns a
    // shorter structure, and the zero left there must not pass for a count.
    if (::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &length) != 0
        || length < offsetof(tcp_info, tcpi_bytes_received) + sizeof(info.tcpi_bytes_received))
    {
        return std::nullopt;
    }
    int queued = 0;
    if (::ioctl(fd, SIOCINQ, &queued) != 0)
        return std::nullopt;
    return std::make_pair((std::uint64_t) info.tcpi_bytes_received, (std::uint64_t) queued);
}

} // namespace nx::vms_server_plugins::analytics::sample
