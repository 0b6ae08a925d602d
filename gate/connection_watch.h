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
#include "gate/publisher_gate.h"
#include "gate/service_access.h"
#include "metrics/relay_statistics.h"

namespace nx::vms_server_plugins::analytics::sample {

/** What the connection watch holds the service socket's connections to. */
struct ConnectionLimits
{
    /** Most connections one address may hold to the service port at once. */
    int maxConnectionsPerAddress = 0;
    /** Longest time a connection may take to finish its handshake. */
    std::chrono::milliseconds handshakeTimeout{0};
    /** Least time between two lines about the same publisher. */
    std::chrono::milliseconds noticePeriod{0};
};

/**
 * The service socket's connections from their acceptance to their close: answers ZeroMQ's
 * authentication requests (ZAP) by the gate's verdicts, reads the socket monitor's events,
 * holds each address to its bound of connections, keeps the publishers_connected gauge, and
 * writes the lines about publishers (refused, lost, a handshake left unfinished), at most one
 * per publisher and notice period.
 *
 * The relay owns the ZAP and monitor sockets and hands them in; the watch reads and answers
 * them and shuts down, by its descriptor, a connection over its address's bound. Used by the
 * relay thread only; `lines` and `statistics` must outlive it.
 */
class ConnectionWatch
{
public:
    using Clock = std::chrono::steady_clock;

    ConnectionWatch(const ConnectionLimits& limits, const zelvaron::worker::Worker& lines,
        RelayStatistics& statistics);

    /** Answers up to `most` waiting ZAP requests; whether the last look found one. */
    void answerAuthentications(
        zmq::socket_t& zap, int most, const ServiceAccess& access, const PublisherGate& gate);

    /**
     * Reads up to `most` waiting monitor events. `servicePorts` are the ports the service
     * socket listens on (or will again): a connection over its address's bound to one of
     * them is shut down.
     */
    void readMonitorEvents(zmq::socket_t& monitor, int most, const ServiceAccess& access,
        const PublisherGate& gate, const std::vector<int>& servicePorts);

    /** A frame of an admitted connection refused: its line, as for a refused handshake. */
    void noteRefused(const std::string& address, const Verdict& refusal);

    /** The connections went with the service socket: nothing is remembered of them, and the
     * gauge falls by the publishers it counted. */
    void reset();

private:
    /** A connection of the service socket, from its acceptance to its disconnection. */
    struct Peer
    {
        std::string address;
        /** Shut down by the watch itself (over the bound): its end needs no line of its own. */
        bool shutByRelay = false;
        Clock::time_point acceptedAt{};
    };

    bool answerAuthentication(
        zmq::socket_t& zap, const ServiceAccess& access, const PublisherGate& gate);
    bool readMonitorEvent(zmq::socket_t& monitor, const ServiceAccess& access,
        const PublisherGate& gate, const std::vector<int>& servicePorts);
    void noteAccepted(int fd, const std::vector<int>& servicePorts);
    bool isServiceConnection(
        int fd, const std::string& address, const std::vector<int>& servicePorts) const;
    void forgetPeer(std::map<int, Peer>::iterator peer);
    void noteDisconnected(int fd, const ServiceAccess& access, const PublisherGate& gate);
    void noteUnfinishedHandshake(const std::string& address, bool timedOut);
    void noteLostPublisher(const ServiceAccess& access, const std::string& address);
    void noteRefused(const std::string& address, const std::string& reason);

    const ConnectionLimits m_limits;
    const zelvaron::worker::Worker& m_lines;
    RelayStatistics& m_statistics;
    NoticeLimiter m_notices;
    /** The peers of the service socket's connections, by descriptor, from their acceptance. */
    std::map<int, Peer> m_peers;
    /** The connections of m_peers by address. */
    std::map<std::string, int> m_connectionsByAddress;
    /** Refused at ZAP, by address, their disconnections still to come. */
    std::map<std::string, int> m_refusedAwaitingClose;
    /** Admitted at ZAP, by address, their disconnections still to come. */
    std::map<std::string, int> m_admitted;
    /** The failed handshake whose disconnection comes next: its event and reason. */
    std::optional<std::pair<std::uint16_t, std::uint32_t>> m_failedHandshake;
};

} // namespace nx::vms_server_plugins::analytics::sample
