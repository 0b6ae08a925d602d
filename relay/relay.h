#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "product/constants.h"
#include "worker/stop_flag.h"

#include "device_agent/subscription_registry.h"
#include "gate/service_access.h"
#include "metrics/relay_statistics.h"

namespace zmq {
class context_t;
} // namespace zmq

namespace nx::vms_server_plugins::analytics::sample {

/**
 * Where an engine's relay publishes to the engine's agents, in the ZeroMQ context they share:
 * an in-process endpoint has no kernel socket and no I/O thread, and no other process can
 * reach it, whatever it knows of the name.
 */
inline constexpr char kAgentsEndpoint[] = "inproc://zelvaron-agents";

/**
 * The ZeroMQ context an engine's relay and agents share. Its socket limit is raised from
 * ZeroMQ's default of 1023 (see kMaxZeromqSockets), so that the process's descriptor limit is
 * the only one that counts cameras.
 */
std::shared_ptr<zmq::context_t> newEngineContext(int ioThreads);

/** The relay's listening sockets. */
enum class RelaySocket
{
    /** The subscribe socket the outside analytics server publishes to. */
    service,
    /** The loopback endpoint of the publish socket for local tools. */
    relay,
    /** The in-process endpoint of the socket the engine's own agents subscribe to. */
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
     * The context the relay shares with the engine's agents (newEngineContext()); the
     * agents' endpoint lives in it. Empty: the relay makes one of its own (tests of the relay
     * alone), which it terminates when it ends. A shared one is never terminated by the relay.
     */
    std::shared_ptr<zmq::context_t> context;

    /**
     * Where the engine's agents connect, in `context`: an XPUB socket, which tells the relay
     * every prefix its agents subscribe with and when the last agent of a prefix goes. It
     * stays bound across the relay's recoveries from a failure, because an in-process
     * connection is not made again once its bound end has gone. Empty: none.
     */
    std::string privateEndpoint = kAgentsEndpoint;

    /**
     * The endpoint of a publish socket of its own with the same frames, for local tools, so
     * that their subscriptions never count as an agent's. Port 688 needs privilege and may be
     * held by another program: a failed bind is logged once and retried, and the agents are
     * not affected. Empty: none.
     */
    std::string relayEndpoint = "tcp://127.0.0.1:" + std::to_string(zelvaron::product::kRelayPort);

    /** Longest wait for a message: how soon a port or address change is seen without traffic. */
    std::chrono::milliseconds pollPeriod = zelvaron::product::kPollPeriod;

    /**
     * ZeroMQ I/O threads of a context the relay makes itself (the engine's has as many). They
     * carry only TCP: the publishers' connections in and the local tools' out; the agents'
     * frames go from the relay thread to theirs without one.
     */
    int ioThreads = 2;

    /**
     * What a ServiceAddress of "*" (every interface) binds. Tests make it the loopback
     * interface, so as not to listen on the machine's network.
     */
    std::string everyInterface{"*"};

    /** Used for the first bind when the service port reads 0 at that moment. */
    int fallbackServicePort = zelvaron::product::kFallbackServicePort;

    /** Bytes of frames held at once past the service socket (see kRelayByteBudget). */
    std::size_t byteBudget = zelvaron::product::kRelayByteBudget;

    /** What one camera's frames may hold of them (see kCameraByteShare). */
    std::size_t cameraByteShare = zelvaron::product::kCameraByteShare;

    /** Least time between two attempts to bind the same endpoint after a failure. */
    std::chrono::milliseconds bindRetryPeriod = zelvaron::product::kBindRetryPeriod;

    /**
     * The threads between the relay and its engine's agents (AgentFanOut), which the engine
     * makes and whose endpoints its agents connect to; the relay itself does not read it.
     * Tests take fewer, to give each thread more agents than it has in production.
     */
    int fanOutLanes = zelvaron::product::kAgentFanOutLanes;

    /** How often the subscriptions heard are checked against the agents' (SubscriptionCheck). */
    std::chrono::milliseconds subscriptionCheckPeriod = zelvaron::product::kSubscriptionCheckPeriod;

    /** Least time between two lines about the same publisher (refused, or its connection lost). */
    std::chrono::milliseconds noticePeriod = zelvaron::product::kPublisherNoticePeriod;

    /** Least time between two statistics lines of the engine (one more comes at the stop). */
    std::chrono::milliseconds statisticsPeriod = zelvaron::product::kStatisticsPeriod;

    /** How often the CURVE key file is looked at for a new content. */
    std::chrono::milliseconds keyFileCheckPeriod = zelvaron::product::kKeyFileCheckPeriod;

    /** Longest time a connection may take to finish its handshake before it is closed. */
    std::chrono::milliseconds handshakeTimeout = zelvaron::product::kHandshakeTimeout;

    /** Most unfinished handshakes one address may hold to the service port at once. */
    int maxHandshakesPerAddress = zelvaron::product::kMaxHandshakesPerAddress;

    /**
     * Most connections the service port holds at once, from every address. 0: the
     * process's descriptor limit less descriptorReserve (see kDescriptorReserve).
     */
    int maxConnections = 0;

    /** Descriptors the service port's connections leave to everything else. */
    int descriptorReserve = zelvaron::product::kDescriptorReserve;

    /** ZMTP heartbeats of the service socket (see kHeartbeatInterval); 0: none. */
    std::chrono::milliseconds heartbeatInterval = zelvaron::product::kHeartbeatInterval;
    std::chrono::milliseconds heartbeatTimeout = zelvaron::product::kHeartbeatTimeout;
    std::chrono::milliseconds heartbeatTtl = zelvaron::product::kHeartbeatTtl;

    /** TCP keepalive of the service port's connections (see kTcpKeepaliveIdle). */
    std::chrono::seconds tcpKeepaliveIdle = zelvaron::product::kTcpKeepaliveIdle;
    std::chrono::seconds tcpKeepaliveInterval = zelvaron::product::kTcpKeepaliveInterval;
    int tcpKeepaliveCount = zelvaron::product::kTcpKeepaliveCount;

    /** Bytes the frames still being received may hold (see kReceivingByteBudget). */
    std::size_t receivingBudget = zelvaron::product::kReceivingByteBudget;
    std::chrono::milliseconds receivingCheckPeriod = zelvaron::product::kReceivingCheckPeriod;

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

    /** Where the relay counts; read by other threads. Null: the relay keeps its own. */
    RelayStatistics* statistics = nullptr;

    /**
     * ReceiveOnlyOwnCameras, read once per pass: the service socket then subscribes with its
     * agents' prefixes rather than to everything, so that the publishers send only those.
     * Null: off.
     */
    const std::atomic<bool>* receiveOnlyOwnCameras = nullptr;

    /**
     * The subscriptions the engine's agents made, which the relay checks what it heard
     * against (SubscriptionCheck) once a poll period. Null: no check (a relay without an
     * engine).
     */
    const SubscriptionRegistry* agentSubscriptions = nullptr;
};

/**
 * The body of the Engine's relay thread: waits the start-up delay, binds the service endpoint
 * (a subscribe socket taking every message, on ServiceAddress and ServicePort), the agents'
 * in-process endpoint and the loopback endpoint for local tools, then forwards each received
 * frame to both, unchanged and as a message of its own, until the stop flag is raised. The stop wakes the relay at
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
 * Counts what it receives, forwards and drops in the inputs' statistics, and writes the
 * engine's statistics line once a statistics period when a count changed, and once more
 * before " terminated!!".

 * With CurveSecretKeyFile set, the service socket is a CURVE server with that key and takes
 * no other mechanism; AllowedPublisherKeys then restricts the publishers' keys (at the
 * handshake, and frame by frame for connections made before a change). A key file that is
 * missing, malformed, open to others, or a libzmq without CURVE, closes the service port
 * (every endpoint unbound, no frame forwarded) until the file is fit. The file is looked at
 * every keyFileCheckPeriod; a new key is bound anew and holds for new connections.
 *
 * Against connections that never become publishers: a handshake must end within
 * handshakeTimeout, and an address holding maxHandshakesPerAddress unfinished ones has its
 * next ones closed on arrival. Publishers are not bounded per address. The connections in all
 * are bounded (maxConnections, drawn from the descriptor limit): at the bound, a connection
 * from an address holding fewer than the heaviest takes the place of that one's newest, so a
 * newcomer always gets in. A peer that is gone, or stuck in the middle of a frame, is closed by
 * the heartbeats (heartbeatInterval + heartbeatTimeout) or TCP keepalive, and the frames still
 * being received are bounded in bytes (receivingBudget). publishers_connected counts the
 * connections whose handshake admitted a publisher, until their close.
 *
 * The frames handed on and not yet let go by every agent and local tool are bounded in bytes,
 * for the engine and for each camera: a frame beyond either is dropped, counted and logged
 * (at most one line per camera and notice period).
 *
 * Never throws. A bind that fails (port taken, out of range, not permitted) is logged once
 * per endpoint and retried while the relay goes on with the endpoints it has; any other
 * ZeroMQ failure is logged and the relay starts over with new sockets after a poll period.
 * Every path ends by closing the subscribe socket, then the publish sockets, then terminating
 * a context of its own (a shared one is left to its last user), and writes " terminated!!" as
 * the relay's last line.
 */
void runRelayLoop(const RelayConfig& config, const RelayInputs& inputs) noexcept;

} // namespace nx::vms_server_plugins::analytics::sample
