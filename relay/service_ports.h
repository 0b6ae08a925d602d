#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <zmq.hpp>

#include "worker/worker.h"

namespace nx::vms_server_plugins::analytics::sample {

/** One bind that succeeded: the port it was for (0 for the publish endpoint), and where the
 * socket now listens, as ZeroMQ reports it (a wildcard port comes back resolved). */
struct BoundEndpoint
{
    int port = 0;
    std::string endpoint;
};

/**
 * Where the relay's sockets listen: every ServicePort bound so far on the ServiceAddress, and
 * the loopback endpoint for local tools. A new ServicePort is bound in addition to the ports
 * before it; a new address moves every port (unbound, then bound anew); a bind that fails is
 * logged once per endpoint and retried calmly; a port let go of just now is tried again for a
 * little while before it counts as someone else's.
 *
 * The relay owns the sockets and hands them in; every bind that succeeded is returned, and
 * the relay does what a new listener asks of it (its subscriptions, onBound). Writes the
 * " bind" and failed-bind lines. Used by the relay thread only; `worker` must outlive it.
 */
class ServicePorts
{
public:
    using Clock = std::chrono::steady_clock;

    struct Settings
    {
        /** What a ServiceAddress of "*" binds. */
        std::string everyInterface;
        /** Least time between two attempts to bind the same endpoint after a failure. */
        std::chrono::milliseconds bindRetryPeriod{0};
    };

    /** `worker` writes the lines and ends the short waits of a rebind at a stop. */
    ServicePorts(const zelvaron::worker::Worker& worker, Settings settings);

    /** The address the ports are bound on next, without moving any (a new service socket). */
    void setAddress(const std::string& address) { m_address = address; }

    /** A new address takes every port bound so far: each is unbound, then bound anew. */
    void followAddress(zmq::socket_t& socket, const std::string& address);

    /**
     * ServicePort's value: bound in addition unless the socket listens on it already. While
     * `closed` (the key file unfit), a port is remembered and bound once it opens.
     */
    std::optional<BoundEndpoint> followPort(zmq::socket_t& socket, int port, bool closed);

    /** The ports that wait to be bound again, after a move or a new mechanism. */
    std::vector<int> waiting() const;

    /** Binds a port that waits; what it bound, if it did. */
    std::optional<BoundEndpoint> rebind(zmq::socket_t& socket, int port, bool closed);

    /** Every port unbound, each to be bound again (a listener keeps the options of its bind). */
    void unbindAll(zmq::socket_t& socket);

    /** Every port bound so far, or waiting to be bound again. */
    std::vector<int> ports() const;

    /** The publish socket's endpoint for local tools, until it is bound once. */
    std::optional<BoundEndpoint> bindPublishEndpoint(
        zmq::socket_t& socket, const std::string& endpoint);

    /** The sockets went: nothing listens, every port waits to be bound again. */
    void reset();

private:
    /** What is remembered of an endpoint whose bind failed, so that it is retried calmly. */
    struct FailedBind
    {
        Clock::time_point nextAttempt{};
        bool logged = false;
    };

    /** Whether the port is bound (or remembered while closed), and what was bound. */
    bool bindPort(
        zmq::socket_t& socket, int port, bool closed, std::optional<BoundEndpoint>* bound);
    bool tryBind(
        zmq::socket_t& socket, const std::string& endpoint, FailedBind& failed, bool allowed);
    void noteBindFailure(const zmq::error_t& e, const std::string& endpoint, FailedBind& failed,
        Clock::time_point now);

    const zelvaron::worker::Worker& m_worker;
    const Settings m_settings;
    /** The address the service ports are bound on, or are to be bound on next. */
    std::string m_address;
    /** The port of the latest bind of the subscribe socket, or of a change back to one. */
    std::optional<int> m_boundPort;
    /** Every port bound so far, with its endpoint as ZeroMQ reports it, or empty while it
     * waits to be bound again on a new address. */
    std::map<int, std::string> m_ports;
    std::map<int, FailedBind> m_failedBinds;
    /** Until when a port this socket unbound may still be held by its closing listener. */
    Clock::time_point m_unboundPortsFreeBy{};
    bool m_publishBound = false;
    FailedBind m_failedPublishBind;
};

} // namespace nx::vms_server_plugins::analytics::sample
