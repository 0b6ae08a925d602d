#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <string>

#include "product/constants.h"
#include "worker/stop_flag.h"

#include "plugin/service_access.h"

namespace nx::vms_server_plugins::analytics::sample {

/** The relay's listening sockets. */
enum class RelaySocket
{
    /** The subscribe socket the outside analytics server publishes to. */
    service,
    /** The publish socket's loopback endpoint, for local tools. */
    relay,
    /** The publish socket's endpoint for the engine's own agents. */
    privateRelay,
};

/** One successful bind, as reported to RelayConfig::onBound. */
struct RelayBinding
{
    RelaySocket socket = RelaySocket::service;

    /** The service port the bind was made for; 0 for the publish socket. */
    int servicePort = 0;

    /** Where the socket now listens, as ZeroMQ reports it: a wildcard port comes back resolved. */
    std::string endpoint;
};

/**
 * Everything the relay takes as fixed. The defaults are the production values; the Engine
 * uses them unchanged and adds its private endpoint. Other values exist so that tests can run
 * the relay on loopback ports of their own choosing without waiting out the production
 * delays. Nothing here is reachable from the host's settings.
 */
struct RelayConfig
{
    /** Waited once before anything is bound; a stop ends it, and the relay then binds nothing. */
    std::chrono::milliseconds startupDelay = zelvaron::product::kStartupDelay;

    /**
     * Where the engine's agents connect: an endpoint of this relay alone, which no other
     * program can take first and which needs no privilege (see newPrivateRelayEndpoint()).
     * Empty: none (tests of the relay alone).
     */
    std::string privateEndpoint;

    /**
     * A second endpoint of the publish socket with the same frames, for local tools. Port 688
     * needs privilege and may be held by another program: a failed bind is logged once and
     * retried, and the agents are not affected. Empty: none.
     */
    std::string relayEndpoint = "tcp://127.0.0.1:" + std::to_string(zelvaron::product::kRelayPort);

    /** Longest wait for a message: how soon a port or address change is seen without traffic. */
    std::chrono::milliseconds pollPeriod = zelvaron::product::kPollPeriod;

    /**
     * ZeroMQ I/O threads of the relay's context, which move every frame between the sockets
     * and their connections: the publishers' in, one per agent out. ZeroMQ's default of one
     * held 64 cameras at a core's worth of work (the cameras' connections are spread over
     * the threads); what a socket does is the same with any number.
     */
    int ioThreads = 2;

    /**
     * What a ServiceAddress of "*" (every interface) binds. Tests make it the loopback
     * interface, so as not to listen on the machine's network.
     */
    std::string everyInterface{"*"};

    /** Used for the first bind when the service port reads 0 at that moment. */
    int fallbackServicePort = zelvaron::product::kFallbackServicePort;

    /** Least time between two attempts to bind the same endpoint after a failure. */
    std::chrono::milliseconds bindRetryPeriod = zelvaron::product::kBindRetryPeriod;

    /** Least time between two lines about the same publisher (refused, or its connection lost). */
    std::chrono::milliseconds noticePeriod = zelvaron::product::kPublisherNoticePeriod;

    /** How often the CURVE key file is looked at for a new content. */
    std::chrono::milliseconds keyFileCheckPeriod = zelvaron::product::kKeyFileCheckPeriod;

    /** Longest time a connection may take to finish its handshake before it is closed. */
    std::chrono::milliseconds handshakeTimeout = zelvaron::product::kHandshakeTimeout;

    /** Most connections one address may hold to the service port at once. */
    int maxConnectionsPerAddress = zelvaron::product::kMaxConnectionsPerAddress;

    /**
     * Called on the relay thread after every successful bind, of either socket. Empty in
     * production; tests learn the relay's actual ports from it. It must not throw.
     */
    std::function<void(const RelayBinding&)> onBound;
};

/** What the relay reads of its engine, which writes them on the host's threads. */
struct RelayInputs
{
    /** ServicePort: read once per pass; written once, at the first bind, when it reads 0. */
    std::atomic<int>& servicePort;

    /** ServiceAddress and AllowedPublishers: read once per pass and at every handshake. */
    const SharedServiceAccess& serviceAccess;

    /** Raised by the engine's destructor; the relay waits on it beside its sockets. */
    const zelvaron::worker::StopFlag& terminated;

    /** Called for each log line; it guards what it reads itself. */
    std::function<std::string()> printPrefix;
};

/**
 * The body of the Engine's relay thread: waits the start-up delay, binds the service endpoint
 * (a subscribe socket taking every message, on ServiceAddress and ServicePort) and the publish
 * socket's endpoints (private, then loopback), then forwards each received frame, unchanged
 * and as a message of its own, until the stop flag is raised. The stop wakes the relay at
 * once, in the delay too (then nothing is bound at all).
 *
 * A new ServicePort is bound in addition to the ports bound before; a port bound earlier counts
 * as bound again. When the port reads 0 at the first bind, the fallback port is used and
 * stored unless the host changed it meanwhile. A new ServiceAddress moves every bound port
 * to it (unbound, then bound anew).
 *
 * Who may publish: ZeroMQ's authentication protocol (ZAP) asks the relay at every publisher's
 * handshake, and a publisher AllowedPublishers does not accept is refused before any of its
 * messages arrive. A frame from a connection the list stops accepting is dropped. A frame
 * over kMaxMessageBytes is refused by the socket before it is buffered, and the connection
 * that sent it is closed. Each of these gets a line, at most one per publisher and notice
 * period.
 *
 * With CurveSecretKeyFile set, the service socket is a CURVE server with that key and takes
 * no other mechanism; AllowedPublisherKeys then restricts the publishers' keys (at the
 * handshake, and frame by frame for connections made before a change). A key file that is
 * missing, malformed, open to others, or a libzmq without CURVE, closes the service port
 * (every endpoint unbound, no frame forwarded) until the file is fit. The file is looked at
 * every keyFileCheckPeriod; a new key is bound anew and holds for new connections.
 *
 * Against connections that never become publishers: a handshake must end within
 * handshakeTimeout, and an address holding maxConnectionsPerAddress connections has its next
 * ones closed on arrival (and refused at ZAP should one get that far).
 *
 * Never throws. A bind that fails (port taken, out of range, not permitted) is logged once
 * per endpoint and retried while the relay goes on with the endpoints it has; any other
 * ZeroMQ failure is logged and the relay starts over with new sockets after a poll period.
 * Every path ends by closing the subscribe socket, then the publish socket, then terminating
 * the context, and writes " terminated!!" as the relay's last line.
 */
void runRelayLoop(const RelayConfig& config, const RelayInputs& inputs) noexcept;

/**
 * A new endpoint for an engine's agents: an abstract Unix socket (nothing on disk, no
 * privilege needed) whose name holds the process id and 128 random bits from the system, so
 * that no other program can guess it and bind it first. Throws std::system_error when the
 * system gives no random bits.
 */
std::string newPrivateRelayEndpoint();

} // namespace nx::vms_server_plugins::analytics::sample
