#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <string>

namespace nx::vms_server_plugins::analytics::sample {

/** The relay's two listening sockets. */
enum class RelaySocket
{
    /** The subscribe socket the outside analytics server publishes to. */
    service,
    /** The publish socket the device agents subscribe to. */
    relay,
};

/** One successful bind, as reported to RelayConfig::onBound. */
struct RelayBinding
{
    RelaySocket socket = RelaySocket::service;

    /** The service port the bind was made for; 0 for the relay socket. */
    int servicePort = 0;

    /** Where the socket now listens, as ZeroMQ reports it: a wildcard port comes back resolved. */
    std::string endpoint;
};

/**
 * Everything the relay takes as fixed. The defaults are the production values; the Engine
 * uses them unchanged. Other values exist so that tests can run the relay on loopback ports
 * of their own choosing without waiting out the production delays. Nothing here is reachable
 * from the host's settings.
 */
struct RelayConfig
{
    /** Slept once before anything is bound; a stop raised meanwhile does not cut it short. */
    std::chrono::milliseconds startupDelay{5000};

    /** Where the device agents connect. Port 688 needs privilege; without it the bind is retried. */
    std::string relayEndpoint{"tcp://127.0.0.1:688"};

    /** Longest wait for a message; it also bounds how long a stop or a port change waits. */
    std::chrono::milliseconds pollPeriod{1000};

    /** Used for the first bind when the service port reads 0 at that moment. */
    int fallbackServicePort = 9911;

    /** printf format with one %d for the service port; the endpoint text is cut at 1023 bytes. */
    std::string serviceEndpointFormat{"tcp://*:%d"};

    /** Least time between two attempts to bind the same endpoint after a failure. */
    std::chrono::milliseconds bindRetryPeriod{3000};

    /**
     * Called on the relay thread after every successful bind, of either socket. Empty in
     * production; tests learn the relay's actual ports from it. It must not throw.
     */
    std::function<void(const RelayBinding&)> onBound;
};

/**
 * The body of the Engine's relay thread: waits the start-up delay, binds the service endpoint
 * (a subscribe socket taking every message) and the relay endpoint (a publish socket), then
 * forwards each received frame, unchanged and as a message of its own, until `terminated` is
 * found set at the top of a pass. Returns only then, at most about one poll period after the
 * flag was raised once the start-up delay is over.
 *
 * `servicePort` is read once per pass; a new value is bound in addition to the endpoints
 * bound before, a value bound earlier counts as bound again. When it reads 0 at the first
 * bind, the fallback port is used and stored into it unless the host changed it meanwhile.
 * `printPrefix` is called for each log line; the caller guards what it reads.
 *
 * Never throws. A bind that fails (port taken, out of range, not permitted) is logged once
 * per endpoint and retried while the relay goes on with the endpoints it has; a failure to
 * create the ZeroMQ context or a socket is logged and the function returns. Every path ends
 * by closing the subscribe socket, then the publish socket, then terminating the context,
 * and writes " terminated!!" as the relay's last line.
 */
void runRelayLoop(
    const RelayConfig& config,
    std::atomic<int>& servicePort,
    const std::atomic<bool>& terminated,
    const std::function<std::string()>& printPrefix) noexcept;

} // namespace nx::vms_server_plugins::analytics::sample
