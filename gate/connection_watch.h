#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <zmq.hpp>

#include "worker/worker.h"

#include "diagnostics/notice_limiter.h"
#include "gate/connection_table.h"
#include "gate/publisher_gate.h"
#include "gate/service_access.h"
#include "metrics/relay_statistics.h"

namespace nx::vms_server_plugins::analytics::sample {

/** What the connection watch holds the service socket's connections to. */
struct ConnectionLimits
{
    /** Most unfinished handshakes one address may hold at once. */
    int maxHandshakesPerAddress = 0;
    /** Most connections the service socket holds at once, from every address. */
    int maxConnections = 0;
    /** The process's descriptor limit that maxConnections was drawn from, for its line. */
    int descriptorLimit = 0;
    /**
     * Descriptors left to everything else (agents, the metrics endpoint, a newcomer). The
     * agents' come and go after the bound is drawn, so a connection accepted on a descriptor
     * within this many of the limit is beyond the bound too: the kernel hands out the lowest
     * free number, so every one below it is in use. 0: no such check.
     */
    int descriptorReserve = 0;
    /** Longest time a connection may take to finish its handshake. */
    std::chrono::milliseconds handshakeTimeout{0};
    /** Least time between two lines about the same publisher, or about a bound met. */
    std::chrono::milliseconds noticePeriod{0};
    /** Most bytes held in frames still being received, over every connection. */
    std::size_t receivingBudget = 0;
    /** How often the frames being received are looked at (more rarely with many
     * connections: the look costs two system calls per connection). */
    std::chrono::milliseconds receivingCheckPeriod{0};
};

/**
 * The service socket's connections from their acceptance to their close: answers ZeroMQ's
 * authentication requests (ZAP) by the gate's verdicts, reads the socket monitor's events,
 * keeps them in a ConnectionTable, applies its bounds (unfinished handshakes per address,
 * connections in all, bytes of frames still being received) by shutting a connection down,
 * keeps the publishers_connected gauge equal to the table's publishers, and writes the lines
 * about publishers (refused, lost, a handshake left unfinished), at most one per publisher and
 * notice period, and about a bound met, at most one per notice period with the counts.
 *
 * The relay owns the ZAP and monitor sockets and hands them in; the watch reads and answers
 * them, and shuts a connection down by its descriptor once it has checked that the descriptor
 * is still that connection. Used by the relay thread only; `lines` and `statistics` must
 * outlive it.
 */
class ConnectionWatch
{
public:
    using Clock = std::chrono::steady_clock;

    ConnectionWatch(const ConnectionLimits& limits, const zelvaron::worker::Worker& lines,
        RelayStatistics& statistics);

    /**
     * Reads up to `most` waiting monitor events, then answers up to `most` waiting ZAP
     * requests, each once the events before it are read (a handshake's connection is then
     * known). `servicePorts` are the ports the service socket listens on (or will again): only
     * a connection to one of them is ever shut down.
     */
    void readEvents(zmq::socket_t& zap, zmq::socket_t& monitor, int most,
        const ServiceAccess& access, const PublisherGate& gate,
        const std::vector<int>& servicePorts);

    /** A frame that came whole from the service socket, with the mechanism it came by. */
    void received(zmq::message_t& frame, Mechanism mechanism);

    /**
     * Called on every poll: the handshakes that have ended for sure, the bytes of frames
     * being received, and a line about a bound met that waits for its period.
     */
    void tick(Clock::time_point now, const std::vector<int>& servicePorts);

    /** A frame of an admitted connection refused: its line, as for a refused handshake. */
    void noteRefused(const std::string& address, const Verdict& refusal);

    /** The connections went with the service socket: nothing is remembered of them, and the
     * gauge falls to 0. */
    void reset();

    const ConnectionTable& table() const { return m_table; }

private:
    bool answerAuthentication(zmq::socket_t& zap, zmq::socket_t& monitor,
        const ServiceAccess& access, const PublisherGate& gate,
        const std::vector<int>& servicePorts);
    void readMonitorEvents(zmq::socket_t& monitor, int most, const ServiceAccess& access,
        const PublisherGate& gate, const std::vector<int>& servicePorts);
    bool readMonitorEvent(zmq::socket_t& monitor, const ServiceAccess& access,
        const PublisherGate& gate, const std::vector<int>& servicePorts);
    void noteAccepted(int fd, const std::vector<int>& servicePorts);
    /** Shuts the connection down if the descriptor is still it; whether it did. */
    bool shutDown(int fd, const PeerName& peer, const std::vector<int>& servicePorts);
    void noteDisconnected(int fd, const ServiceAccess& access, const PublisherGate& gate);
    void sweep(const std::vector<int>& servicePorts);
    void checkReceiving(Clock::time_point now, const std::vector<int>& servicePorts);
    void noteConnectionBound(Clock::time_point now);
    void noteUnfinishedHandshake(const std::string& address, bool timedOut);
    void noteLostPublisher(const ServiceAccess& access, const std::string& address);
    void noteRefused(const std::string& address, const std::string& reason);
    void updateGauge();

    const ConnectionLimits m_limits;
    const zelvaron::worker::Worker& m_lines;
    RelayStatistics& m_statistics;
    NoticeLimiter m_notices;
    ConnectionTable m_table;
    /** The failed handshake whose disconnection comes next: its event and reason. */
    std::optional<std::pair<std::uint16_t, std::uint32_t>> m_failedHandshake;
    Clock::time_point m_nextAge{};
    Clock::time_point m_nextReceivingCheck{};
    Clock::time_point m_nextSweep{};
    /** Connections were closed for the bytes they held: the allocator is to give them back. */
    bool m_trimDue = false;
    /** Connections over the bound in all since its last line: refused, and closed for a
     * newcomer. */
    std::uint64_t m_boundRefused = 0;
    std::uint64_t m_boundEvicted = 0;
    std::optional<Clock::time_point> m_lastBoundLine;
};

} // namespace nx::vms_server_plugins::analytics::sample
