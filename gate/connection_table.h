#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace nx::vms_server_plugins::analytics::sample {

/** Where a connection of the service socket comes from. */
struct PeerName
{
    /** Numeric, as ZeroMQ's authentication requests name it. */
    std::string address;
    int port = 0;
};

/** Where a connection of the service socket stands. */
enum class ConnectionState
{
    /** Accepted; its handshake has not ended. */
    handshaking,
    /** Refused at its handshake; its close is still to come. */
    refused,
    /** Its handshake ended with the publisher admitted. */
    publisher,
};

/** The bounds of the service socket's connections. */
struct ConnectionBounds
{
    /** Unfinished handshakes (and refusals not yet closed) one address may hold at once. */
    int handshakesPerAddress = 64;
    /** Connections of every kind, from every address, held at once. */
    int connections = 1024;
};

/**
 * The service socket's connections by descriptor, from their acceptance to their close, as
 * ZeroMQ's monitor and authentication requests tell of them, and what the bounds make of each
 * new one. ZeroMQ names a connection's descriptor at its acceptance and its close, but only
 * its address when its handshake ends: an admission goes to the oldest unfinished handshake of
 * that address, and a guess that the close of a connection shows wrong is mended then (another
 * unfinished handshake of the address takes its place). A handshake that has been unfinished
 * for twice the handshake time has ended (ZeroMQ closes one that has not): it counts as a
 * publisher. So the counts per address, and the number of publishers, are right whenever the
 * events have been read, whichever connection of an address each one concerns.
 *
 * Also keeps, per connection, the bytes of its frames that have arrived whole, so that the
 * bytes of frames still being received can be told from the kernel's count of what came.
 *
 * Used by one thread (the relay's); touches no socket.
 */
class ConnectionTable
{
public:
    using Clock = std::chrono::steady_clock;

    ConnectionTable(ConnectionBounds bounds, std::chrono::milliseconds handshakeTimeout);

    /** What becomes of a connection just accepted. */
    struct Admission
    {
        enum class Verdict
        {
            /** Kept. */
            keep,
            /** Its address holds the most unfinished handshakes it may: to be closed. */
            overAddressBound,
            /** The socket holds the most connections it may, and this address holds as many
             * as any: to be closed. */
            overConnectionBound,
        };
        Verdict verdict = Verdict::keep;
        /**
         * Kept at the bound in the place of this connection of the address holding the
         * most, which is to be closed: whatever many addresses do, one that holds fewer gets
         * in.
         */
        std::optional<int> evict;
    };

    /**
     * A connection accepted, on descriptor `fd`. A descriptor still held is taken as closed
     * first (its close was missed). One that is to be closed stays in the table, as the
     * relay's own, until its close comes. `descriptorsLow`: the process has few descriptors
     * left, whatever the count of connections says; the connection is then judged as one
     * beyond the bound in all.
     */
    Admission accept(
        int fd, const PeerName& peer, Clock::time_point now, bool descriptorsLow = false);

    /** The relay closes this connection itself: its close then needs no word of its own. */
    void closing(int fd);

    /** A handshake from this address admitted at authentication. */
    void admit(const std::string& address);

    /** A handshake from this address refused at authentication. */
    void refuse(const std::string& address);

    /** What was known of a connection at its close. */
    struct Closed
    {
        /** Whether the descriptor was in the table. */
        bool known = false;
        PeerName peer;
        ConnectionState state = ConnectionState::handshaking;
        Clock::time_point acceptedAt{};
        /** The relay closed it itself (closing()). */
        bool byRelay = false;
    };

    /**
     * A connection closed. `duringHandshake`: ZeroMQ said its handshake failed just before
     * (a timeout, a peer gone, a protocol error), which mends a wrong guess of admit().
     */
    Closed close(int fd, bool duringHandshake);

    /** Handshakes unfinished for twice the handshake time are taken as ended. */
    void age(Clock::time_point now);

    /** Every connection gone at once (the socket was closed). */
    void clear();

    /** Bytes that arrived whole, as frames, on this connection. */
    void received(int fd, std::size_t bytes);

    int publishers() const { return m_publishers; }
    int connections() const { return (int) m_connections.size(); }
    /** connections() less those the relay is closing. */
    int staying() const { return connections() - m_closing; }
    int handshakesOf(const std::string& address) const;
    int connectionsOf(const std::string& address) const;
    const ConnectionBounds& bounds() const { return m_bounds; }

    /** What the kernel says of a connection: bytes received in all, and not yet read. */
    using KernelReader =
        std::function<std::optional<std::pair<std::uint64_t, std::uint64_t>>(int fd)>;

    /** What one look at the frames being received found. */
    struct ReceivingCheck
    {
        /** Bytes held in frames not yet whole, over every connection. */
        std::uint64_t held = 0;
        /** The connections to close, the one holding the most first, with what each holds. */
        std::vector<std::pair<int, std::uint64_t>> toClose;
    };

    /**
     * The bytes of frames still being received, per connection: what the kernel has handed
     * to ZeroMQ less the frames that came whole, less a floor that follows what stays
     * unexplained (the handshake, heartbeats) rising by at most `floorRise` per look, so that
     * a frame left half-sent keeps counting. When the connections hold more than `budget`,
     * those that hold at least `smallest` and have stalled since the previous look (no whole
     * frame, and less than `smallest` more held) are to be closed, the one holding the most
     * first, until the rest is within the budget.
     */
    ReceivingCheck checkReceiving(const KernelReader& kernel, std::uint64_t budget,
        std::uint64_t floorRise, std::uint64_t smallest);

    /** Every connection held and its peer, but those the relay is closing itself. */
    std::vector<std::pair<int, PeerName>> held() const;

    /** The peer of a connection held, or null. */
    const PeerName* peerOf(int fd) const;

private:
    struct Connection
    {
        PeerName peer;
        ConnectionState state = ConnectionState::handshaking;
        Clock::time_point acceptedAt{};
        bool byRelay = false;
        std::uint64_t wholeBytes = 0;
        /** The order of acceptance. */
        std::uint64_t sequence = 0;
        /** wholeBytes, and the bytes held, at the previous look of checkReceiving(). */
        std::uint64_t wholeAtCheck = 0;
        std::uint64_t heldAtCheck = 0;
        /** What the kernel handed over that no whole frame explains, and is not held. */
        std::uint64_t floor = 0;
        bool checked = false;
    };

    struct Address
    {
        int connections = 0;
        /** Handshaking or refused. */
        int unfinished = 0;
        /** Its connections' descriptors in the order of their acceptance. */
        std::map<std::uint64_t, int> bySequence;
    };

    void setState(std::map<int, Connection>::iterator connection, ConnectionState state);
    void countIn(const std::string& address, int connections, int unfinished);
    std::map<int, Connection>::iterator oldest(const std::string& address, ConnectionState state);
    std::optional<int> newestOf(const std::string& address) const;

    ConnectionBounds m_bounds;
    Clock::duration m_handshakeTimeout;
    std::map<int, Connection> m_connections;
    std::map<std::string, Address> m_addresses;
    /** Addresses by how many connections each holds, the most last. */
    std::set<std::pair<int, std::string>> m_byCount;
    int m_publishers = 0;
    std::uint64_t m_sequence = 0;
    int m_closing = 0;
};

/**
 * What the kernel says has arrived on a TCP connection and is not yet read from it:
 * (received, queued), or nothing when the descriptor is no TCP connection.
 */
std::optional<std::pair<std::uint64_t, std::uint64_t>> kernelReceivedBytes(int fd);

/**
 * The connections whose frames being received hold the most, to be closed until what the
 * others hold is within `budget` bytes. `held` tells, per connection, the bytes it holds in a
 * frame not yet whole (0 when it counts for nothing). Ordered from the most held.
 */
std::vector<int> overReceivingBudget(
    const std::vector<std::pair<int, std::uint64_t>>& held, std::uint64_t budget);

} // namespace nx::vms_server_plugins::analytics::sample
