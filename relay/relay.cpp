#include "relay/relay.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <zmq.hpp>

#include "diagnostics/statistics_line.h"
#include "product/constants.h"
#include "product/secret_text.h"
#include "worker/worker.h"

#include "diagnostics/notice_limiter.h"
#include "keys/curve_keys.h"
#include "routing/agent_prefixes.h"
#include "routing/frame_budget.h"
#include "routing/subscription_check.h"

namespace nx::vms_server_plugins::analytics::sample {

namespace {

using Clock = std::chrono::steady_clock;

constexpr char kName[] = "threadFuncZeromqLoop";
constexpr int kHighestTcpPort = 65535;

/** Where ZeroMQ's sockets in a context look for their authentication handler. */
constexpr char kZapEndpoint[] = "inproc://zeromq.zap.01";
/** Any name makes the service socket ask the handler; nothing else reads it. */
constexpr char kZapDomain[] = "zelvaron";
constexpr char kMonitorEndpoint[] = "inproc://zelvaron-service-monitor";

/** At most this many lines about publishers per notice period, over all of them. */
constexpr int kPublisherLinesPerPeriod = 10;
constexpr std::size_t kPublishersRemembered = 1024;
/**
 * Authentication requests and monitor events taken per pass, each: a flood of connections
 * is worked off in large steps, and frames still flow between them.
 */
constexpr int kEventsPerPass = 1024;
// Frames taken without a poll before the next one: long enough that the poll costs little
// per frame, short enough that a handshake behind a flood waits well under a millisecond.
constexpr int kFramesBetweenPolls = 32;

/** Least time between two lines about frames of one kind that reach no camera. */
constexpr std::chrono::minutes kUnroutedNoticePeriod{1};
/** At most this many such lines a minute, over every kind. */
constexpr int kUnroutedLinesPerPeriod = 20;
constexpr std::size_t kUnroutedKindsRemembered = 1024;
/** Unknown ids counted between two lines; a flood of new ones beyond is counted as others. */
constexpr std::size_t kUnknownIdsRemembered = 1024;
constexpr std::size_t kUnknownIdsShown = 3;

/** What is remembered of an endpoint whose bind failed, so that it is retried calmly. */
struct FailedBind
{
    Clock::time_point nextAttempt{};
    bool logged = false;
};

/** How the service socket takes publishers now. */
enum class Mechanism
{
    /** ZeroMQ's NULL: no key, in the clear; addresses checked at ZAP. */
    null,
    /** CURVE with the key file's key. */
    curve,
    /** The key file is unfit: nothing bound, nothing forwarded. */
    closed,
};

/** What ZAP's user id of a connection says, which every frame of that connection carries. */
constexpr char kNullUser[] = "null";
constexpr char kCurveUserPrefix[] = "curve:";

/** A connection of the service socket, from its acceptance to its disconnection. */
struct Peer
{
    std::string address;
    /** The relay shut it down itself (over the bound): its end needs no line of its own. */
    bool shutByRelay = false;
    std::chrono::steady_clock::time_point acceptedAt{};
};

/** An IPv6 literal needs brackets in an endpoint, and IPv6 switched on for its bind. */
bool isIpv6Literal(const std::string& address)
{
    return address.find(':') != std::string::npos;
}

std::string serviceEndpoint(const std::string& address, int port)
{
    const bool bracket = isIpv6Literal(address) && address.front() != '[';
    char text[1024];
    std::snprintf(
        text, sizeof(text), bracket ? "tcp://[%s]:%d" : "tcp://%s:%d", address.c_str(), port);
    return text;
}

/** The numeric address of a connection's peer, as ZeroMQ names it in ZAP requests. */
std::string peerAddressOf(int fd)
{
    sockaddr_storage address{};
    socklen_t length = sizeof(address);
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return "an unknown address";
    char text[INET6_ADDRSTRLEN] = {};
    const void* bytes = address.ss_family == AF_INET6
        ? (const void*) &reinterpret_cast<const sockaddr_in6&>(address).sin6_addr
        : (const void*) &reinterpret_cast<const sockaddr_in&>(address).sin_addr;
    if (!inet_ntop(address.ss_family, bytes, text, sizeof(text)))
        return "an unknown address";
    return text;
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

class Relay
{
public:
    Relay(const RelayConfig& config, const RelayInputs& inputs):
        m_config(config),
        m_inputs(inputs),
        m_worker(kName, inputs.terminated, inputs.printPrefix),
        m_notices(config.noticePeriod, kPublisherLinesPerPeriod, kPublishersRemembered),
        m_statisticsLine(config.statisticsPeriod, Clock::now()),
        m_statistics(inputs.statistics ? inputs.statistics : &m_ownStatistics),
        m_unroutedNotices(kUnroutedNoticePeriod, kUnroutedLinesPerPeriod, kUnroutedKindsRemembered),
        m_dropNotices(config.noticePeriod, kUnroutedLinesPerPeriod, kUnroutedKindsRemembered),
        m_budget(config.byteBudget, config.cameraByteShare),
        m_subscriptionCheck(inputs.agentSubscriptions, config.subscriptionCheckPeriod,
            config.noticePeriod, m_worker, *m_statistics)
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
        m_address = m_access->address;
        followServerKeys();
        followServicePort(*m_firstPort);
        bindPublishEndpoints();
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
        m_mechanism = Mechanism::null;
        m_serverKey = SecretKey();
        m_keyFilePath.reset();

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
        report(RelaySocket::privateRelay, 0, *m_agents);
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
                if (items[1].revents & ZMQ_POLLIN)
                {
                    for (int i = 0; i < kEventsPerPass && answerAuthentication(); ++i)
                    {}
                }
                if (items[2].revents & ZMQ_POLLIN)
                {
                    for (int i = 0; i < kEventsPerPass && readMonitorEvent(); ++i)
                    {}
                }
                if (items[3].revents & ZMQ_POLLIN)
                    readSubscriptions();
                if (items[0].revents & ZMQ_POLLIN)
                    (void) forwardFrame(zmq::recv_flags::none);
            }
        }
        followReceiveOnlyOwnCameras();
        followServiceAddress();
        followServerKeys();
        followServicePort(m_inputs.servicePort.load());
        rebindMovedPorts();
        bindPublishEndpoints();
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
        if (!m_access->publishers.acceptsAnyone() || m_mechanism != Mechanism::null)
        {
            // Admitted at its handshake, but the lists or the key may have changed since.
            const char* peer = zmq_msg_gets(message.handle(), "Peer-Address");
            const std::string address = peer ? peer : "an unknown address";
            const std::string refusal = frameRefusal(address, message);
            if (!refusal.empty())
            {
                noteRefused(address, refusal);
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
                noteUnrouted(frame);
        }
        if (!m_budget.take(message, camera ? camera->share : nullptr))
        {
            noteDropped(camera, DropCause::budget);
            return;
        }
        if (m_agents)
        {
            zmq::message_t copy;
            // Shares the frame's bytes, counted by reference: the budget gets them back when
            // the agents and the local tools have all let go.
            copy.copy(message);
            if (!m_agents->send(copy, zmq::send_flags::dontwait))
                noteDropped(camera, DropCause::queueFull);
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

    /**
     * Counted, and explained from its first bytes: the first frame of each kind at once, then
     * at most one line a minute per kind with the count since the previous line. A kind is the
     * cause and the camera it names, so that grepping the log for a camera finds its lines.
     */
    void noteUnrouted(std::string_view frame)
    {
        UnroutedFrame unrouted = explainUnrouted(frame, m_prefixes);
        if (unrouted.cause == UnroutedCause::unknownCamera)
        {
            // Not the publisher's fault when the camera has an agent: its subscription has not
            // reached the relay, which the check mends.
            std::string camera = m_subscriptionCheck.cameraWithAgent(frame);
            if (!camera.empty())
            {
                unrouted.cause = UnroutedCause::subscriptionUnheard;
                unrouted.camera = std::move(camera);
                unrouted.cameraKnown = true;
            }
        }
        m_statistics->count(m_statistics->framesUnrouted);
        m_statistics->count(m_statistics->unroutedByCause[(std::size_t) unrouted.cause]);

        std::string kind = unroutedCauseName(unrouted.cause);
        if (unrouted.cause == UnroutedCause::unknownCamera)
        {
            if (m_unknownIds.size() < kUnknownIdsRemembered || m_unknownIds.count(unrouted.camera))
                ++m_unknownIds[unrouted.camera];
            else
                ++m_unknownOthers;
        }
        else if (unrouted.cause != UnroutedCause::notJsonObject)
        {
            kind += " " + unrouted.camera;
        }
        std::uint64_t leftOut = 0;
        if (!m_unroutedNotices.shouldLog(kind, Clock::now(), &leftOut))
            return;

        auto line = m_worker.line();
        line << " unrouted frames: cause=" << unroutedCauseName(unrouted.cause);
        if (unrouted.cause == UnroutedCause::unknownCamera)
        {
            noteUnknownCameras(line);
            return;
        }
        line << " camera=" << (unrouted.camera.empty() ? "none" : unrouted.camera)
             << " frames=" << leftOut + 1 << ": " << explanation(unrouted);
    }

    enum class DropCause
    {
        budget,
        queueFull,
    };

    void noteDropped(const AgentCamera* camera, DropCause cause)
    {
        m_statistics->count(m_statistics->framesDropped);
        const std::string name = camera ? camera->cameraId : std::string("none");
        std::uint64_t leftOut = 0;
        if (!m_dropNotices.shouldLog(
                cause == DropCause::budget ? name : name + " queue", Clock::now(), &leftOut))
        {
            return;
        }
        auto line = m_worker.line();
        line << " dropped frames: camera=" << name << " frames=" << leftOut + 1;
        if (cause == DropCause::queueFull)
        {
            line << kQueueFullReason;
            return;
        }
        line << ": over the byte budget: ";
        if (camera)
        {
            line << "this camera's frames hold " << camera->share->held.load() << " of its "
                 << m_budget.cameraBytes()
                 << " bytes (its handler is slow or stalled, or it is flooded), ";
        }
        line << "the engine's hold " << m_budget.held() << " of " << m_budget.engineBytes()
             << " bytes";
    }

    /** The ids most often seen since the previous line of this kind, with their counts. */
    void noteUnknownCameras(zelvaron::diagnostics::LogLine& line)
    {
        std::vector<std::pair<std::string, std::uint64_t>> ids(
            m_unknownIds.begin(), m_unknownIds.end());
        std::sort(ids.begin(), ids.end(),
            [](const auto& a, const auto& b)
            {
                return a.second != b.second ? a.second > b.second : a.first < b.first;
            });
        std::uint64_t frames = m_unknownOthers;
        for (const auto& entry: ids)
            frames += entry.second;
        line << " camera=" << ids.front().first << " frames=" << frames
             << ": no camera of this engine has the id:";
        std::uint64_t rest = frames;
        for (std::size_t i = 0; i < ids.size() && i < kUnknownIdsShown; ++i)
        {
            line << (i == 0 ? " " : ", ") << ids[i].first << " (" << ids[i].second << ")";
            rest -= ids[i].second;
        }
        if (rest > 0)
            line << " and " << rest << " frames for other ids";
        m_unknownIds.clear();
        m_unknownOthers = 0;
    }

    static std::string explanation(const UnroutedFrame& unrouted)
    {
        const std::string mustBegin = unrouted.cameraKnown
            ? "a frame for it must begin " + unrouted.expectedPrefix
            : std::string("a frame must begin {\"src_uuid\":\" and the camera id without braces");
        const std::string alsoUnknown =
            unrouted.cameraKnown ? "" : " (and no camera of this engine has this id)";
        switch (unrouted.cause)
        {
            case UnroutedCause::letterCase:
                return "src_uuid \"" + unrouted.shown
                    + "\" differs from this camera's id only in letter case, and ids are matched "
                      "exactly: "
                    + mustBegin;
            case UnroutedCause::braces:
                return "src_uuid \"" + unrouted.shown + "\" is in braces: " + mustBegin
                    + alsoUnknown;
            case UnroutedCause::layout:
                return "blanks or another layout before the id \"" + unrouted.shown
                    + "\": " + mustBegin + alsoUnknown;
            case UnroutedCause::notFirstMember:
                if (unrouted.camera.empty())
                {
                    return "no \"src_uuid\" text member in its first "
                        + std::to_string(kUnroutedLookBytes) + " bytes (it begins \""
                        + unrouted.shown + "\")";
                }
                return "\"src_uuid\" (\"" + unrouted.shown
                    + "\") is not the first member: " + mustBegin + alsoUnknown;
            case UnroutedCause::notJsonObject:
                return "not a JSON object (it begins \"" + unrouted.shown + "\")";
            case UnroutedCause::subscriptionUnheard:
                return "this camera has an agent here, but the relay has not heard its "
                       "subscription (the plug-in's fault, not the analytics server's): the "
                       "agent subscribes again within seconds";
            case UnroutedCause::unknownCamera: break;
        }
        return "no camera of this engine has this id";
    }

    /**
     * Why a frame of an admitted connection is no longer taken, or empty. A connection made
     * before CURVE was switched on, or with a key the list has dropped since, is heard no
     * more; a closed port hears no one.
     */
    std::string frameRefusal(const std::string& address, zmq::message_t& message) const
    {
        if (!m_access->publishers.accepts(address))
            return addressRefusal();
        if (m_mechanism == Mechanism::closed)
            return "the service port is closed (CurveSecretKeyFile unfit)";
        if (m_mechanism == Mechanism::null)
            return {};
        const char* user = zmq_msg_gets(message.handle(), "User-Id");
        const std::string_view userId = user ? user : "";
        if (userId.rfind(kCurveUserPrefix, 0) != 0)
            return "connected without CURVE, which the service port now requires";
        const std::string_view keyText = userId.substr(sizeof(kCurveUserPrefix) - 1);
        return keyRefusal(keyText, decodeKey(keyText));
    }

    std::string addressRefusal() const
    {
        return m_access->publishers.error().empty()
            ? "not in AllowedPublishers"
            : "AllowedPublishers is malformed, every publisher is refused";
    }

    std::string keyRefusal(std::string_view keyText,
        const std::optional<std::array<std::uint8_t, kCurveKeyBytes>>& key) const
    {
        const PublisherKeyFilter& keys = m_access->publisherKeys;
        const bool accepted = key
            && keys.accepts(
                std::string_view(reinterpret_cast<const char*>(key->data()), key->size()));
        if (accepted)
            return {};
        if (!keys.error().empty())
            return "key " + keyHint(keyText)
                + ": AllowedPublisherKeys is malformed, every key is refused";
        return "key " + keyHint(keyText) + " not in AllowedPublisherKeys";
    }

    /** Why a handshake is refused, or empty; also the ZAP user id of an admitted one. */
    std::string handshakeRefusal(
        const std::string& address, const std::vector<zmq::message_t>& request, std::string* userId)
    {
        const auto held = m_connectionsByAddress.find(address);
        if (held != m_connectionsByAddress.end()
            && held->second > m_config.maxConnectionsPerAddress)
            return connectionBoundRefusal();
        if (!m_access->publishers.accepts(address))
            return addressRefusal();
        if (m_mechanism == Mechanism::closed)
            return "the service port is closed (CurveSecretKeyFile unfit)";
        const std::string_view mechanism = request[5].to_string_view();
        if (mechanism == "CURVE" && request.size() >= 7 && request[6].size() == kCurveKeyBytes)
        {
            const std::string keyText = encodeKey(request[6].data<std::uint8_t>());
            *userId = kCurveUserPrefix + keyText;
            std::array<std::uint8_t, kCurveKeyBytes> key{};
            std::memcpy(key.data(), request[6].data(), kCurveKeyBytes);
            return keyRefusal(keyText, key);
        }
        if (m_mechanism == Mechanism::curve || mechanism != "NULL")
            return "not speaking CURVE, which the service port requires";
        *userId = kNullUser;
        return {};
    }

    std::string connectionBoundRefusal() const
    {
        return "holds " + std::to_string(m_config.maxConnectionsPerAddress)
            + " connections already, the most one address may";
    }

    /**
     * One ZAP request: version, request id, domain, address, identity, mechanism, then the
     * mechanism's credentials (CURVE: the publisher's public key). Whether one was there.
     */
    bool answerAuthentication()
    {
        std::vector<zmq::message_t> request;
        do
        {
            request.emplace_back();
            if (!m_zap->recv(request.back(), zmq::recv_flags::dontwait))
                return false;
        } while (request.back().more());

        const bool wellFormed = request.size() >= 6 && request[0].to_string_view() == "1.0";
        const std::string address = wellFormed ? request[3].to_string() : std::string();
        std::string userId;
        const std::string refusal =
            wellFormed ? handshakeRefusal(address, request, &userId) : std::string();
        const bool accepted = wellFormed && refusal.empty();
        const std::string requestId = request.size() >= 2 ? request[1].to_string() : "";
        const char* status = !wellFormed ? "500" : accepted ? "200" : "400";
        const char* text = !wellFormed ? "Malformed request" : accepted ? "OK" : "Not allowed";

        m_zap->send(zmq::str_buffer("1.0"), zmq::send_flags::sndmore);
        m_zap->send(zmq::buffer(requestId), zmq::send_flags::sndmore);
        m_zap->send(zmq::buffer(std::string(status)), zmq::send_flags::sndmore);
        m_zap->send(zmq::buffer(std::string(text)), zmq::send_flags::sndmore);
        m_zap->send(zmq::buffer(accepted ? userId : std::string()), zmq::send_flags::sndmore);
        m_zap->send(zmq::str_buffer(""), zmq::send_flags::none); //< metadata
        if (wellFormed && !accepted)
        {
            // Its disconnection follows, which needs no line of its own.
            ++m_refusedAwaitingClose[address];
            m_statistics->count(m_statistics->connectionsRefused);
            noteRefused(address, refusal);
        }
        else if (accepted)
        {
            // Every connection that comes through passes here first (ZAP is asked for NULL
            // too); the gauge falls again at its disconnection.
            ++m_admitted[address];
            m_statistics->publishersConnected.fetch_add(1, std::memory_order_relaxed);
        }
        return true;
    }

    /**
     * An event of the service socket: a frame of event number and value, then an address.
     * Whether one was there.
     */
    bool readMonitorEvent()
    {
        zmq::message_t event;
        if (!m_monitor->recv(event, zmq::recv_flags::dontwait))
            return false;
        // The second frame names the socket's own endpoint, not the peer.
        for (bool more = event.more(); more;)
        {
            zmq::message_t part;
            if (!m_monitor->recv(part, zmq::recv_flags::dontwait))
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
            case ZMQ_EVENT_ACCEPTED: noteAccepted((int) value); break;
            case ZMQ_EVENT_DISCONNECTED: noteDisconnected((int) value); break;
            // The value is the reason, not the descriptor: the connection's disconnection
            // comes next (all on one I/O thread) and tells whose it was. A refusal at ZAP has
            // its line already.
            case ZMQ_EVENT_HANDSHAKE_FAILED_NO_DETAIL:
            case ZMQ_EVENT_HANDSHAKE_FAILED_PROTOCOL: m_failedHandshake = {number, value}; break;
            default: break;
        }
        return true;
    }

    void noteAccepted(int fd)
    {
        // Asked now, while the connection still stands; by the time it is closed its
        // descriptor is gone.
        const std::string address = peerAddressOf(fd);
        const auto known = m_peers.find(fd);
        if (known != m_peers.end())
            forgetPeer(known);
        Peer& peer = m_peers[fd];
        peer.address = address;
        peer.acceptedAt = Clock::now();
        const int held = ++m_connectionsByAddress[address];
        if (held <= m_config.maxConnectionsPerAddress || !isServiceConnection(fd, address))
            return;
        // ZeroMQ owns the descriptor and closes it itself once it sees the connection end.
        if (::shutdown(fd, SHUT_RDWR) == 0)
        {
            peer.shutByRelay = true;
            m_statistics->count(m_statistics->connectionsRefused);
            noteRefused(address, connectionBoundRefusal());
        }
    }

    /** Still what the acceptance reported: a TCP connection to a service port from there. */
    bool isServiceConnection(int fd, const std::string& address) const
    {
        const int port = localTcpPort(fd);
        if (port < 0 || peerAddressOf(fd) != address)
            return false;
        for (const auto& [servicePort, endpoint]: m_servicePorts)
        {
            if (servicePort == port)
                return true;
        }
        return false;
    }

    void forgetPeer(std::map<int, Peer>::iterator peer)
    {
        const auto held = m_connectionsByAddress.find(peer->second.address);
        if (held != m_connectionsByAddress.end() && --held->second <= 0)
            m_connectionsByAddress.erase(held);
        m_peers.erase(peer);
    }

    void noteDisconnected(int fd)
    {
        const auto peer = m_peers.find(fd);
        Peer closed;
        if (peer != m_peers.end())
        {
            closed = peer->second;
            forgetPeer(peer);
        }
        else
        {
            closed.address = "an unknown address";
        }
        const std::optional<std::pair<std::uint16_t, std::uint32_t>> failure = m_failedHandshake;
        m_failedHandshake.reset();
        if (closed.shutByRelay)
            return;
        const auto refused = m_refusedAwaitingClose.find(closed.address);
        if (!failure && refused != m_refusedAwaitingClose.end())
        {
            if (--refused->second <= 0)
                m_refusedAwaitingClose.erase(refused);
            return;
        }
        if (!failure)
        {
            const auto admitted = m_admitted.find(closed.address);
            if (admitted != m_admitted.end())
            {
                if (--admitted->second <= 0)
                    m_admitted.erase(admitted);
                m_statistics->publishersConnected.fetch_sub(1, std::memory_order_relaxed);
            }
            noteLostPublisher(closed.address);
            return;
        }
        if (failure->first == ZMQ_EVENT_HANDSHAKE_FAILED_PROTOCOL)
        {
            m_statistics->count(m_statistics->connectionsRefused);
            noteRefused(closed.address, protocolRefusal(failure->second));
            return;
        }
        // Its handshake time up, or ended by the peer: without CURVE, a publisher that finds
        // the server speaking it may leave before saying which mechanism it speaks itself.
        const bool timedOut =
            Clock::now() - closed.acceptedAt >= m_config.handshakeTimeout * 9 / 10;
        if (!timedOut && m_mechanism == Mechanism::curve)
        {
            m_statistics->count(m_statistics->connectionsRefused);
            noteRefused(closed.address, "not speaking CURVE, which the service port requires");
            return;
        }
        noteUnfinishedHandshake(closed.address, timedOut);
    }

    std::string protocolRefusal(std::uint32_t error) const
    {
        if (error == ZMQ_PROTOCOL_ERROR_ZMTP_MECHANISM_MISMATCH)
        {
            return m_mechanism == Mechanism::null
                ? "speaks CURVE, but the service port has no CurveSecretKeyFile"
                : "not speaking CURVE, which the service port requires";
        }
        if (error == ZMQ_PROTOCOL_ERROR_ZMTP_CRYPTOGRAPHIC)
            return "CURVE handshake failed: it holds a wrong server public key";
        char text[64];
        std::snprintf(
            text, sizeof(text), "broke ZeroMQ's protocol (error 0x%08x)", (unsigned) error);
        return text;
    }

    /** A connection that ended before its handshake did: timed out, or left by its peer. */
    void noteUnfinishedHandshake(const std::string& address, bool timedOut)
    {
        std::uint64_t leftOut = 0;
        if (!m_notices.shouldLog("unfinished " + address, Clock::now(), &leftOut))
            return;
        auto line = m_worker.line();
        line << " connection from " << address << " closed before its handshake ended";
        if (timedOut)
            line << " (none within " << m_config.handshakeTimeout.count() << " ms)";
        line << timesLeftOut(leftOut);
    }

    /**
     * ZeroMQ closes a connection that sends a frame over the bound, and says no more than
     * that the connection is gone: the line names the bound as one of the reasons, beside the
     * publisher closing it itself and a malformed frame, which look the same from here.
     */
    void noteLostPublisher(const std::string& address)
    {
        // A refused publisher's connection is closed by its refusal, which has its own line.
        if (!m_access->publishers.accepts(address))
            return;
        std::uint64_t leftOut = 0;
        if (!m_notices.shouldLog("lost " + address, Clock::now(), &leftOut))
            return;
        m_worker.line() << " connection of publisher " << address
                        << " closed: by the publisher, or for a message over "
                        << zelvaron::product::kMaxMessageBytes << " bytes or a malformed frame"
                        << timesLeftOut(leftOut);
    }

    void noteRefused(const std::string& address, const std::string& reason)
    {
        std::uint64_t leftOut = 0;
        if (!m_notices.shouldLog("refused " + address, Clock::now(), &leftOut))
            return;
        m_worker.line() << " refused publisher " << address << ": " << reason
                        << timesLeftOut(leftOut);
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

    /**
     * Looks at the key file when its period is up or CurveSecretKeyFile changed (one stat()
     * when nothing did), and switches the service socket to what it finds: every endpoint is
     * unbound and bound again, since a listener keeps the options of its bind.
     */
    void followServerKeys()
    {
        const std::string& path = m_access->curveSecretKeyFile;
        const Clock::time_point now = Clock::now();
        const bool pathChanged = !m_keyFilePath || *m_keyFilePath != path;
        if (!pathChanged && (path.empty() || now < m_nextKeyCheck))
            return;
        m_nextKeyCheck = now + m_config.keyFileCheckPeriod;
        if (path.empty())
        {
            m_keyFilePath = path;
            useMechanism(Mechanism::null, {});
            return;
        }
        const FileIdentity identity = fileIdentity(path);
        if (!pathChanged && identity == m_keyFileIdentity)
            return;
        m_keyFilePath = path;
        m_keyFileIdentity = identity;
        if (!curveSupported())
        {
            closeServicePort("this libzmq was built without CURVE (zmq_has(\"curve\") is false)");
            return;
        }
        KeyFileResult keys = readKeyFile(path);
        if (!keys.keys)
        {
            closeServicePort(withKeyFileSettingShown(keys.error, path));
            return;
        }
        useMechanism(Mechanism::curve, *keys.keys);
    }

    void closeServicePort(const std::string& reason)
    {
        // Said again for every new reason, once for a file that stays as it is.
        if (m_mechanism != Mechanism::closed || reason != m_closedReason)
        {
            m_worker.line() << " CurveSecretKeyFile refused, the service port stays closed: "
                            << reason;
        }
        m_closedReason = reason;
        useMechanism(Mechanism::closed, {});
    }

    void useMechanism(Mechanism mechanism, const CurveKeyPair& keys)
    {
        if (mechanism == m_mechanism && keys.secretKey == m_serverKey)
            return;
        const Mechanism before = m_mechanism;
        unbindServicePorts();
        m_mechanism = mechanism;
        m_serverKey = keys.secretKey;
        if (mechanism == Mechanism::curve)
        {
            m_subscriber->set(zmq::sockopt::curve_server, 1);
            m_subscriber->set(zmq::sockopt::curve_secretkey, keys.secretKey.text());
            m_worker.line() << " CURVE on: publishers need server key " << keys.publicKey;
        }
        else if (mechanism == Mechanism::null)
        {
            m_subscriber->set(zmq::sockopt::curve_server, 0);
            if (before != Mechanism::null)
                m_worker.line() << " CURVE off: publishers connect without keys, in the clear";
        }
    }

    /** Every service port unbound, each to be bound again (rebindMovedPorts()). */
    void unbindServicePorts()
    {
        for (auto& [port, endpoint]: m_servicePorts)
        {
            if (endpoint.empty())
                continue;
            try
            {
                m_subscriber->unbind(endpoint);
            }
            catch (const zmq::error_t&)
            {
                // Not bound after all: nothing to undo.
            }
            endpoint.clear();
            m_unboundPortsFreeBy = Clock::now() + kUnboundPortRelease;
        }
        m_failedServiceBinds.clear();
    }

    /** A new address takes every port bound so far: each is unbound, then bound anew. */
    void followServiceAddress()
    {
        if (m_access->address == m_address)
            return;
        m_address = m_access->address;
        unbindServicePorts();
    }

    void followServicePort(int port)
    {
        if (m_boundPort == port)
            return;
        // Binding an endpoint this socket already listens on fails; the earlier bind still
        // serves, so a change back to such a port needs nothing.
        const auto known = m_servicePorts.find(port);
        if (known != m_servicePorts.end() && !known->second.empty())
        {
            m_boundPort = port;
            return;
        }
        if (bindServicePort(port))
            m_boundPort = port;
    }

    /** The ports that a new address took away, until each is bound on the new one. */
    void rebindMovedPorts()
    {
        for (auto& [port, endpoint]: m_servicePorts)
        {
            if (endpoint.empty())
                bindServicePort(port);
        }
    }

    bool bindServicePort(int port)
    {
        if (m_mechanism == Mechanism::closed)
        {
            // Remembered, and bound once the key file is fit.
            m_servicePorts.try_emplace(port);
            return true;
        }
        const std::string& address = m_address == "*" ? m_config.everyInterface : m_address;
        const std::string endpoint = serviceEndpoint(address, port);
        // ZeroMQ takes such a port modulo 65536 and would listen somewhere nobody asked for.
        const bool inRange = port >= 0 && port <= kHighestTcpPort;
        m_subscriber->set(zmq::sockopt::ipv6, isIpv6Literal(address) ? 1 : 0);
        if (!tryBind(*m_subscriber, endpoint, endpoint, m_failedServiceBinds[port], inRange))
            return false;
        m_failedServiceBinds.erase(port);
        m_servicePorts[port] = m_subscriber->get(zmq::sockopt::last_endpoint);
        m_worker.line() << " bind " << endpoint;
        if (!m_ownCamerasOnly)
            subscribeToEverything();
        report(RelaySocket::service, port, *m_subscriber);
        return true;
    }

    void bindPublishEndpoints()
    {
        if (!m_relayBound && !m_config.relayEndpoint.empty())
        {
            m_relayBound = tryBind(*m_publisher, m_config.relayEndpoint, m_config.relayEndpoint,
                m_failedRelayBind, /*allowed*/ true);
            if (m_relayBound)
                report(RelaySocket::relay, 0, *m_publisher);
        }
    }

    /** Binds unless a recent attempt failed; a failure is logged the first time only. */
    bool tryBind(zmq::socket_t& socket, const std::string& endpoint, const std::string& shownAs,
        FailedBind& failed, bool allowed)
    {
        const Clock::time_point now = Clock::now();
        if (now < failed.nextAttempt)
            return false;
        for (;;)
        {
            try
            {
                if (!allowed)
                    throw zmq::error_t(EINVAL);
                socket.bind(endpoint);
                return true;
            }
            catch (const zmq::error_t& e)
            {
                // ZeroMQ closes a listener it is told to unbind on its own thread, a moment
                // later: a port let go of just now, as a switch of key or address does, is
                // tried again for a little while before it counts as someone else's.
                if (e.num() == EADDRINUSE && Clock::now() < m_unboundPortsFreeBy
                    && !m_worker.pause(kUnboundPortRetryStep))
                {
                    continue;
                }
                noteBindFailure(e, shownAs, failed, now);
                return false;
            }
        }
    }

    void noteBindFailure(const zmq::error_t& e, const std::string& shownAs, FailedBind& failed,
        Clock::time_point now)
    {
        if (!failed.logged)
            m_worker.line() << " exception: " << e.what() << " on bind " << shownAs;
        failed.logged = true;
        failed.nextAttempt = now + m_config.bindRetryPeriod;
    }

    void report(RelaySocket socket, int port, zmq::socket_t& bound) const
    {
        if (m_config.onBound)
            m_config.onBound({socket, port, bound.get(zmq::sockopt::last_endpoint)});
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

        for (auto& entry: m_servicePorts)
            entry.second.clear();
        m_boundPort.reset();
        m_relayBound = false;
        m_peers.clear();
        m_connectionsByAddress.clear();
        m_refusedAwaitingClose.clear();
        m_failedHandshake.reset();
        // The connections went with the socket.
        for (const auto& entry: m_admitted)
            m_statistics->publishersConnected.fetch_sub(entry.second, std::memory_order_relaxed);
        m_admitted.clear();
    }

    void closeAgentsSocket() noexcept
    {
        if (m_agents)
            m_agents->close();
        m_agents.reset();
        m_prefixes.clear();
        m_unknownIds.clear();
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
    NoticeLimiter m_notices;
    zelvaron::diagnostics::StatisticsLine m_statisticsLine;

    std::shared_ptr<zmq::context_t> m_context;
    RelayStatistics m_ownStatistics;
    RelayStatistics* const m_statistics;
    std::optional<zmq::socket_t> m_zap;
    std::optional<zmq::socket_t> m_subscriber;
    std::optional<zmq::socket_t> m_monitor;
    std::optional<zmq::socket_t> m_publisher;
    std::optional<zmq::socket_t> m_agents;
    /** The prefixes the agents subscribe with, and the cameras they stand for. */
    AgentPrefixes m_prefixes;
    NoticeLimiter m_unroutedNotices;
    /** The ids of frames for no camera of the engine since the last line about them. */
    std::unordered_map<std::string, std::uint64_t> m_unknownIds;
    std::uint64_t m_unknownOthers = 0;
    NoticeLimiter m_dropNotices;
    FrameBudget m_budget;
    SubscriptionCheck m_subscriptionCheck;
    /** Whether the subscribe socket takes its agents' prefixes only, not everything. */
    bool m_ownCamerasOnly = false;
    int m_everythingSubscriptions = 0;

    /** Loaded once per pass; the handshakes and frames of the pass are judged by it. */
    std::shared_ptr<const ServiceAccess> m_access;
    /** The address the service ports are bound on, or are to be bound on next. */
    std::string m_address;
    /** The port read at the end of the start-up delay; set once. */
    std::optional<int> m_firstPort;
    int m_framesSincePoll = 0;
    /** The port of the latest bind of the subscribe socket, or of a change back to one. */
    std::optional<int> m_boundPort;
    /** Every port bound so far, with its endpoint as ZeroMQ reports it, or empty while it
     * waits to be bound again on a new address. */
    std::map<int, std::string> m_servicePorts;
    std::map<int, FailedBind> m_failedServiceBinds;
    /** Until when a port this socket unbound may still be held by its closing listener. */
    Clock::time_point m_unboundPortsFreeBy{};
    static constexpr std::chrono::milliseconds kUnboundPortRelease{2000};
    static constexpr std::chrono::milliseconds kUnboundPortRetryStep{5};
    bool m_relayBound = false;
    FailedBind m_failedRelayBind;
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

    Mechanism m_mechanism = Mechanism::null;
    /** The key the service socket's endpoints were bound with; empty without CURVE. */
    SecretKey m_serverKey;
    std::string m_closedReason;
    /** CurveSecretKeyFile as last looked at; unset until the first look. */
    std::optional<std::string> m_keyFilePath;
    FileIdentity m_keyFileIdentity;
    Clock::time_point m_nextKeyCheck{};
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
