#include "relay/relay.h"

#include <cstdint>
#include <optional>
#include <string_view>

#include <sys/resource.h>

#include <zmq.hpp>

#include "diagnostics/statistics_line.h"
#include "product/constants.h"
#include "worker/worker.h"

#include "gate/connection_watch.h"
#include "gate/publisher_gate.h"
#include "relay/service_ports.h"
#include "routing/agent_prefixes.h"
#include "routing/dropped_frames.h"
#include "routing/frame_budget.h"
#include "routing/subscription_check.h"
#include "routing/unrouted_frames.h"

namespace nx::vms_server_plugins::analytics::sample {

namespace {

using Clock = std::chrono::steady_clock;

constexpr char kName[] = "threadFuncZeromqLoop";

/** Where ZeroMQ's sockets in a context look for their authentication handler. */
constexpr char kZapEndpoint[] = "inproc://zeromq.zap.01";
/** Any name makes the service socket ask the handler; nothing else reads it. */
constexpr char kZapDomain[] = "zelvaron";
constexpr char kMonitorEndpoint[] = "inproc://zelvaron-service-monitor";

/**
 * Authentication requests and monitor events taken per pass, each: a flood of connections
 * is worked off in large steps, and frames still flow between them.
 */
constexpr int kEventsPerPass = 1024;
// Frames taken without a poll before the next one: long enough that the poll costs little
// per frame, short enough that a handshake behind a flood waits well under a millisecond.
constexpr int kFramesBetweenPolls = 32;

/**
 * The bound in all comes from the descriptor limit as it is now: the connections leave the
 * reserve to the agents, the metrics endpoint and a newcomer, and never take more than half.
 */
ConnectionLimits connectionLimits(const RelayConfig& config)
{
    rlimit limit{};
    const int descriptors =
        ::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY
        ? (int) std::min<rlim_t>(limit.rlim_cur, 1 << 24)
        : 1 << 20;
    const int derived =
        std::max(std::min(descriptors - config.descriptorReserve, descriptors), descriptors / 2);
    ConnectionLimits limits;
    limits.maxHandshakesPerAddress = config.maxHandshakesPerAddress;
    limits.maxConnections = config.maxConnections > 0 ? config.maxConnections : derived;
    limits.descriptorLimit = descriptors;
    limits.descriptorReserve = config.descriptorReserve;
    limits.handshakeTimeout = config.handshakeTimeout;
    limits.noticePeriod = config.noticePeriod;
    limits.receivingBudget = config.receivingBudget;
    limits.receivingCheckPeriod = config.receivingCheckPeriod;
    return limits;
}

class Relay
{
public:
    Relay(const RelayConfig& config, const RelayInputs& inputs):
        m_config(config),
        m_inputs(inputs),
        m_worker(kName, inputs.terminated, inputs.printPrefix),
        m_statisticsLine(config.statisticsPeriod, Clock::now()),
        m_statistics(inputs.statistics ? inputs.statistics : &m_ownStatistics),
        m_gate(m_worker, config.keyFileCheckPeriod),
        m_ports(m_worker, {config.everyInterface, config.bindRetryPeriod}),
        m_watch(connectionLimits(config), m_worker, *m_statistics),
        m_subscriptionCheck(inputs.agentSubscriptions, config.subscriptionCheckPeriod,
            config.noticePeriod, m_worker, *m_statistics),
        m_unrouted(m_worker, *m_statistics, &m_subscriptionCheck),
        m_dropped(m_worker, *m_statistics, config.noticePeriod),
        m_budget(config.byteBudget, config.cameraByteShare)
    {}

    // Also reached when something unexpected leaves run(): the sockets still close in order.
    ~Relay()
    {
        close();
        closeAgentsSocket();
        releaseContext();
    }

    Relay(const Relay&) = delete;
    Relay& operator=(const Relay&) = delete;

    void run()
    {
        m_worker.run(
            [this]()
            {
                relayUntilStopped();
                if (m_worker.stopRequested())
                    writeStatistics(Clock::now(), /*atStop*/ true);
            },
            [this]()
            {
                close();
            },
            m_config.pollPeriod);
    }

private:
    void relayUntilStopped()
    {
        if (!m_firstPort)
        {
            // The delay holds before the first bind only, and ends at a stop: nothing is
            // bound then.
            if (m_worker.pause(m_config.startupDelay))
                return;
            m_firstPort = portForFirstBind();
        }

        open();
        m_access = m_inputs.serviceAccess.load();
        m_ports.setAddress(m_access->address);
        followServerKeys();
        followServicePort(*m_firstPort);
        bindPublishEndpoint();
        while (!m_worker.stopRequested())
            runOnePass();
    }

    int portForFirstBind()
    {
        const int port = m_inputs.servicePort.load();
        if (port != 0)
            return port;
        // The host may have delivered a port since the load; its value then wins, and the
        // first pass binds it in addition to the fallback.
        int expected = 0;
        m_inputs.servicePort.compare_exchange_strong(expected, m_config.fallbackServicePort);
        return m_config.fallbackServicePort;
    }

    void open()
    {
        if (!m_context)
        {
            m_context = m_config.context ? m_config.context
                                         : std::make_shared<zmq::context_t>(m_config.ioThreads);
        }
        openAgentsSocket();
        // Bound before the service socket, which must never take a publisher unasked.
        m_zap.emplace(*m_context, zmq::socket_type::rep);
        m_zap->set(zmq::sockopt::linger, 0);
        m_zap->bind(kZapEndpoint);

        m_subscriber.emplace(*m_context, zmq::socket_type::sub);
        // Nothing may hold up the context's termination at a stop, whatever a peer does.
        m_subscriber->set(zmq::sockopt::linger, 0);
        // It sends only subscriptions, one per camera with ReceiveOnlyOwnCameras, and each
        // publisher that connects is sent them all at once: at a full pipe ZeroMQ drops them
        // without a word, and the publisher would never send those cameras. No bound.
        m_subscriber->set(zmq::sockopt::sndhwm, 0);
        m_subscriber->set(
            zmq::sockopt::maxmsgsize, (std::int64_t) zelvaron::product::kMaxMessageBytes);
        m_subscriber->set(zmq::sockopt::zap_domain, kZapDomain);
        m_subscriber->set(zmq::sockopt::handshake_ivl, (int) m_config.handshakeTimeout.count());
        m_subscriber->set(zmq::sockopt::backlog, zelvaron::product::kServiceBacklog);
        // A peer that is gone without a word, or stuck in the middle of a frame, is let go:
        // ZeroMQ pings each connection and closes one that brings no whole message within the
        // timeout after a ping; the kernel's keepalive lies under that.
        if (m_config.heartbeatInterval.count() > 0)
        {
            m_subscriber->set(
                zmq::sockopt::heartbeat_ivl, (int) m_config.heartbeatInterval.count());
            m_subscriber->set(
                zmq::sockopt::heartbeat_timeout, (int) m_config.heartbeatTimeout.count());
            m_subscriber->set(zmq::sockopt::heartbeat_ttl, (int) m_config.heartbeatTtl.count());
        }
        m_subscriber->set(zmq::sockopt::tcp_keepalive, 1);
        m_subscriber->set(
            zmq::sockopt::tcp_keepalive_idle, (int) m_config.tcpKeepaliveIdle.count());
        m_subscriber->set(
            zmq::sockopt::tcp_keepalive_intvl, (int) m_config.tcpKeepaliveInterval.count());
        m_subscriber->set(zmq::sockopt::tcp_keepalive_cnt, m_config.tcpKeepaliveCount);
        // Every connection of the service socket on the first I/O thread: the monitor then
        // hears one connection's events in the order they happened, with nothing between a
        // failed handshake and its disconnection, whose descriptor tells whose it was.
        m_subscriber->set(zmq::sockopt::affinity, (std::uint64_t) 1);
        if (zmq_socket_monitor(m_subscriber->handle(), kMonitorEndpoint,
                ZMQ_EVENT_ACCEPTED | ZMQ_EVENT_DISCONNECTED | ZMQ_EVENT_HANDSHAKE_FAILED_NO_DETAIL
                    | ZMQ_EVENT_HANDSHAKE_FAILED_PROTOCOL | ZMQ_EVENT_HANDSHAKE_FAILED_AUTH)
            != 0)
        {
            throw zmq::error_t();
        }
        m_everythingSubscriptions = 0;
        m_ownCamerasOnly = ownCamerasWanted();
        if (m_ownCamerasOnly)
        {
            m_prefixes.forEachPrefix(
                [this](const std::string& prefix)
                {
                    m_subscriber->set(zmq::sockopt::subscribe, prefix);
                });
        }
        m_monitor.emplace(*m_context, zmq::socket_type::pair);
        m_monitor->set(zmq::sockopt::linger, 0);
        // No bound on the events queued: a dropped acceptance or disconnection would leave
        // the connection counts wrong for good, and a flood of connections makes thousands.
        m_monitor->set(zmq::sockopt::rcvhwm, 0);
        m_monitor->connect(kMonitorEndpoint);

        m_publisher.emplace(*m_context, zmq::socket_type::pub);
        // Without this, terminating the context waits for every frame still queued for a
        // subscriber that has stopped reading: anyone who connects to the relay endpoint
        // and reads nothing could then keep the engine from ever being destroyed. Frames
        // still queued at a stop are dropped instead.
        m_publisher->set(zmq::sockopt::linger, 0);
        m_publisher->set(
            zmq::sockopt::maxmsgsize, (std::int64_t) zelvaron::product::kMaxSubscriptionBytes);
    }

    /**
     * Made once and kept until the relay ends: the agents' connections hang on it. Each frame
     * for an agent that waits idle costs this thread the wake-up of the agent's thread (a
     * write to its socket's event descriptor), which no I/O thread takes off it: with many
     * cameras each getting a small share, those wake-ups are most of the relay's time.
     */
    void openAgentsSocket()
    {
        if (m_agents || m_config.privateEndpoint.empty())
            return;
        m_agents.emplace(*m_context, zmq::socket_type::xpub);
        m_agents->set(zmq::sockopt::linger, 0);
        m_agents->set(
            zmq::sockopt::maxmsgsize, (std::int64_t) zelvaron::product::kMaxSubscriptionBytes);
        // A queue at ZeroMQ's limit would otherwise lose the frame without a word; refused,
        // it is counted and logged as dropped.
        m_agents->set(zmq::sockopt::xpub_nodrop, 1);
        // What comes in is the agents' subscriptions only: none may be lost to a bound.
        m_agents->set(zmq::sockopt::rcvhwm, 0);
        // Bound before the delay's end is no matter: the agents connect whenever they come,
        // and their subscriptions wait in their pipes until this socket takes them.
        m_agents->bind(m_config.privateEndpoint);
        report({RelaySocket::privateRelay, 0, m_agents->get(zmq::sockopt::last_endpoint)});
    }

    void runOnePass()
    {
        // Under a steady flow a frame is taken as soon as it is there, without a poll, whose
        // system calls were most of the relay's time per frame. The poll still comes at least
        // every kFramesBetweenPolls frames, so that a handshake or a connection event never
        // waits long behind a flood.
        m_access = m_inputs.serviceAccess.load();
        if (m_framesSincePoll < kFramesBetweenPolls && forwardFrame(zmq::recv_flags::dontwait))
        {
            ++m_framesSincePoll;
        }
        else
        {
            m_framesSincePoll = 0;
            zmq::pollitem_t items[] = {
                {m_subscriber->handle(), 0, ZMQ_POLLIN, 0},
                {m_zap->handle(), 0, ZMQ_POLLIN, 0},
                {m_monitor->handle(), 0, ZMQ_POLLIN, 0},
                {m_agents ? m_agents->handle() : nullptr, -1, (short) (m_agents ? ZMQ_POLLIN : 0),
                    0},
            };
            const int ready = m_worker.poll(items, 4, m_config.pollPeriod);
            // Here, not per frame: under a flow a poll still comes every few dozen frames.
            const Clock::time_point now = Clock::now();
            if (m_statisticsLine.due(now))
                writeStatistics(now, /*atStop*/ false);
            m_watch.tick(now, m_ports.ports());
            if (m_agents)
            {
                m_subscriptionCheck.run(now, m_prefixes,
                    [this](const std::string& prefix)
                    {
                        hearSubscription(/*subscribe*/ false, prefix);
                    });
            }
            m_access = m_inputs.serviceAccess.load();
            if (ready > 0)
            {
                // The handshakes first: a publisher's first frames wait for its answer.
                if ((items[1].revents | items[2].revents) & ZMQ_POLLIN)
                {
                    m_watch.readEvents(
                        *m_zap, *m_monitor, kEventsPerPass, *m_access, m_gate, m_ports.ports());
                }
                if (items[3].revents & ZMQ_POLLIN)
                    readSubscriptions();
                if (items[0].revents & ZMQ_POLLIN)
                    (void) forwardFrame(zmq::recv_flags::none);
            }
        }
        followReceiveOnlyOwnCameras();
        m_ports.followAddress(*m_subscriber, m_access->address);
        followServerKeys();
        followServicePort(m_inputs.servicePort.load());
        rebindMovedPorts();
        bindPublishEndpoint();
    }

    /** One frame from the service socket to the agents, if one came; whether one did. */
    bool forwardFrame(zmq::recv_flags flags)
    {
        zmq::message_t message;
        // The poll saw a frame, but a blocking read still may come back without one
        // (EAGAIN); a frame that finds no room on the send is dropped rather than letting a
        // slow agent hold up the relay.
        if (!m_subscriber->recv(message, flags))
            return false;
        m_statistics->count(m_statistics->framesReceived);
        m_statistics->count(m_statistics->bytesReceived, message.size());
        m_watch.received(message, m_gate.mechanism());
        if (m_gate.judgesFrames(*m_access))
        {
            // Admitted at its handshake, but the lists or the key may have changed since.
            const char* peer = zmq_msg_gets(message.handle(), "Peer-Address");
            const std::string address = peer ? peer : "an unknown address";
            const Verdict verdict = m_gate.frameVerdict(*m_access, address,
                [&message]()
                {
                    const char* user = zmq_msg_gets(message.handle(), "User-Id");
                    return std::string_view(user ? user : "");
                });
            if (!verdict.admitted())
            {
                m_watch.noteRefused(address, verdict);
                return true;
            }
        }
        forward(message);
        return true;
    }

    /** The agents' socket matches the frame against their prefixes; the tools' gets it all. */
    void forward(zmq::message_t& message)
    {
        const AgentCamera* camera = nullptr;
        if (m_agents)
        {
            const std::string_view frame(static_cast<const char*>(message.data()), message.size());
            camera = m_prefixes.match(frame);
            if (!camera)
            {
                // An agent that has just subscribed is heard before its frame is judged.
                readSubscriptions();
                camera = m_prefixes.match(frame);
            }
            if (!camera)
                m_unrouted.note(frame, m_prefixes);
        }
        if (!m_budget.take(message, camera ? camera->share : nullptr))
        {
            m_dropped.noteOverBudget(camera, m_budget);
            return;
        }
        if (m_agents)
        {
            zmq::message_t copy;
            // Shares the frame's bytes, counted by reference: the budget gets them back when
            // the agents and the local tools have all let go.
            copy.copy(message);
            if (!m_agents->send(copy, zmq::send_flags::dontwait))
                m_dropped.noteQueueFull(camera ? camera->cameraId : std::string("none"));
            else if (camera)
                m_statistics->count(m_statistics->framesForwarded);
        }
        (void) m_publisher->send(message, zmq::send_flags::dontwait);
    }

    void writeStatistics(Clock::time_point now, bool atStop)
    {
        const RelayStatistics& s = *m_statistics;
        constexpr auto relaxed = std::memory_order_relaxed;
        const std::string pieces = m_statisticsLine.take(
            {
                {"frames_received", s.framesReceived.load(relaxed)},
                {"bytes_received", s.bytesReceived.load(relaxed)},
                {"frames_forwarded", s.framesForwarded.load(relaxed)},
                {"frames_unrouted", s.framesUnrouted.load(relaxed)},
                {"connections_refused", s.connectionsRefused.load(relaxed)},
                {"frames_dropped", s.framesDropped.load(relaxed)},
                {"subscriptions_mended", s.subscriptionsMended.load(relaxed)},
            },
            {{"publishers_connected", s.publishersConnected.load(relaxed)}}, now, atStop);
        if (!pieces.empty())
            m_worker.line() << " statistics" << pieces;
    }

    /**
     * The agents' subscriptions as the XPUB hands them on: a prefix when its first agent
     * subscribes, and with a 0 in front when its last agent goes.
     */
    void readSubscriptions()
    {
        zmq::message_t message;
        while (m_agents->recv(message, zmq::recv_flags::dontwait))
        {
            if (message.size() == 0)
                continue;
            const char* data = static_cast<const char*>(message.data());
            if (data[0] == 1 || data[0] == 0)
                hearSubscription(data[0] == 1, std::string(data + 1, message.size() - 1));
        }
    }

    void hearSubscription(bool subscribe, const std::string& prefix)
    {
        if (subscribe)
            m_prefixes.add(prefix);
        else
            m_prefixes.remove(prefix);
        // Handed on upstream too: the publishers then send what the agents take.
        if (m_ownCamerasOnly && m_subscriber)
        {
            if (subscribe)
                m_subscriber->set(zmq::sockopt::subscribe, prefix);
            else
                m_subscriber->set(zmq::sockopt::unsubscribe, prefix);
        }
    }

    bool ownCamerasWanted() const
    {
        return m_inputs.receiveOnlyOwnCameras && m_inputs.receiveOnlyOwnCameras->load();
    }

    /**
     * A subscribe socket counts its subscriptions to a prefix, and tells the publishers of one
     * only when the first comes and the last goes: every subscription to everything made
     * (one per bind) is undone when the relay turns to its agents' prefixes.
     */
    void subscribeToEverything()
    {
        m_subscriber->set(zmq::sockopt::subscribe, "");
        ++m_everythingSubscriptions;
    }

    void followReceiveOnlyOwnCameras()
    {
        const bool wanted = ownCamerasWanted();
        if (wanted == m_ownCamerasOnly)
            return;
        m_ownCamerasOnly = wanted;
        // The new subscriptions first, so that no frame of an agent is missed meanwhile.
        if (wanted)
        {
            m_prefixes.forEachPrefix(
                [this](const std::string& prefix)
                {
                    m_subscriber->set(zmq::sockopt::subscribe, prefix);
                });
            for (; m_everythingSubscriptions > 0; --m_everythingSubscriptions)
                m_subscriber->set(zmq::sockopt::unsubscribe, "");
        }
        else
        {
            subscribeToEverything();
            m_prefixes.forEachPrefix(
                [this](const std::string& prefix)
                {
                    m_subscriber->set(zmq::sockopt::unsubscribe, prefix);
                });
        }
    }

    /** The mechanism the gate chose for the key file, applied to the service socket. */
    void followServerKeys()
    {
        if (const std::optional<MechanismChange> change = m_gate.followKeyFile(*m_access))
            useMechanism(*change);
    }

    void useMechanism(const MechanismChange& change)
    {
        m_ports.unbindAll(*m_subscriber);
        if (change.mechanism == Mechanism::curve)
        {
            m_subscriber->set(zmq::sockopt::curve_server, 1);
            m_subscriber->set(zmq::sockopt::curve_secretkey, change.keys.secretKey.text());
        }
        else if (change.mechanism == Mechanism::null)
        {
            m_subscriber->set(zmq::sockopt::curve_server, 0);
        }
    }

    void followServicePort(int port)
    {
        const bool closed = m_gate.mechanism() == Mechanism::closed;
        if (const std::optional<BoundEndpoint> bound =
                m_ports.followPort(*m_subscriber, port, closed))
            noteServiceBound(*bound);
    }

    /** The ports that a new address or mechanism took away, until each is bound again. */
    void rebindMovedPorts()
    {
        const bool closed = m_gate.mechanism() == Mechanism::closed;
        for (const int port: m_ports.waiting())
        {
            if (const std::optional<BoundEndpoint> bound =
                    m_ports.rebind(*m_subscriber, port, closed))
                noteServiceBound(*bound);
        }
    }

    void noteServiceBound(const BoundEndpoint& bound)
    {
        if (!m_ownCamerasOnly)
            subscribeToEverything();
        report({RelaySocket::service, bound.port, bound.endpoint});
    }

    void bindPublishEndpoint()
    {
        if (m_config.relayEndpoint.empty())
            return;
        if (const std::optional<BoundEndpoint> bound =
                m_ports.bindPublishEndpoint(*m_publisher, m_config.relayEndpoint))
        {
            report({RelaySocket::relay, 0, bound->endpoint});
        }
    }

    void report(const RelayBinding& binding) const
    {
        if (m_config.onBound)
            m_config.onBound(binding);
    }

    /**
     * Also after a failure: the next attempt starts from new sockets and binds everything
     * again, except the agents' socket, which only the relay's end closes.
     */
    void close() noexcept
    {
        const bool ending = m_worker.stopRequested();
        if (m_subscriber)
            m_subscriber->close();
        if (m_publisher)
            m_publisher->close();
        if (ending)
            closeAgentsSocket();
        if (m_monitor)
            m_monitor->close();
        if (m_zap)
            m_zap->close();
        m_subscriber.reset();
        m_publisher.reset();
        m_monitor.reset();
        m_zap.reset();
        if (ending)
            releaseContext();

        m_ports.reset();
        m_gate.reset();
        m_watch.reset();
    }

    void closeAgentsSocket() noexcept
    {
        if (m_agents)
            m_agents->close();
        m_agents.reset();
        m_prefixes.clear();
        m_unrouted.reset();
    }

    void releaseContext() noexcept
    {
        // cppzmq repeats the termination for as long as it is interrupted (EINTR). The
        // engine's context is terminated by the last of its users to let it go.
        if (m_context && !m_config.context)
            m_context->close();
        m_context.reset();
    }

    const RelayConfig& m_config;
    const RelayInputs& m_inputs;
    zelvaron::worker::Worker m_worker;
    zelvaron::diagnostics::StatisticsLine m_statisticsLine;

    std::shared_ptr<zmq::context_t> m_context;
    RelayStatistics m_ownStatistics;
    RelayStatistics* const m_statistics;
    PublisherGate m_gate;
    ServicePorts m_ports;
    ConnectionWatch m_watch;
    std::optional<zmq::socket_t> m_zap;
    std::optional<zmq::socket_t> m_subscriber;
    std::optional<zmq::socket_t> m_monitor;
    std::optional<zmq::socket_t> m_publisher;
    std::optional<zmq::socket_t> m_agents;
    /** The prefixes the agents subscribe with, and the cameras they stand for. */
    AgentPrefixes m_prefixes;
    SubscriptionCheck m_subscriptionCheck;
    UnroutedFrames m_unrouted;
    DroppedFrames m_dropped;
    FrameBudget m_budget;
    /** Whether the subscribe socket takes its agents' prefixes only, not everything. */
    bool m_ownCamerasOnly = false;
    int m_everythingSubscriptions = 0;

    /** Loaded once per pass; the handshakes and frames of the pass are judged by it. */
    std::shared_ptr<const ServiceAccess> m_access;
    /** The port read at the end of the start-up delay; set once. */
    std::optional<int> m_firstPort;
    int m_framesSincePoll = 0;
};

} // namespace

void runRelayLoop(const RelayConfig& config, const RelayInputs& inputs) noexcept
{
    zelvaron::worker::runWorkerLoop<Relay>(config, inputs);
}

std::shared_ptr<zmq::context_t> newEngineContext(int ioThreads)
{
    return std::make_shared<zmq::context_t>(ioThreads, zelvaron::product::kMaxZeromqSockets);
}

} // namespace nx::vms_server_plugins::analytics::sample
