#include "device_agent/intake_loop.h"

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include <dirent.h>
#include <sys/resource.h>

#include <zmq.hpp>

#include "diagnostics/statistics_line.h"
#include "worker/worker.h"

namespace nx::vms_server_plugins::analytics::sample {

namespace {

using StatisticsClock = zelvaron::diagnostics::StatisticsLine::Clock;

/** The coarse clock shares the steady clock's origin; its reading serves the line's rhythm. */
StatisticsClock::time_point asSteadyTime(std::int64_t coarseNs)
{
    return StatisticsClock::time_point(
        std::chrono::duration_cast<StatisticsClock::duration>(std::chrono::nanoseconds(coarseNs)));
}

// One silence for the whole process: the empty polls of all agents add up, and a message
// handled by any agent starts the count again.
std::atomic<int> s_idlePollCount{0};

/** Descriptors the process holds now; -1 when it cannot tell. */
long openDescriptors()
{
    DIR* directory = ::opendir("/proc/self/fd");
    if (!directory)
        return -1;
    long count = 0;
    while (const dirent* entry = ::readdir(directory))
    {
        if (entry->d_name[0] != '.')
            ++count;
    }
    ::closedir(directory);
    return count - 1; //< The directory's own.
}

/**
 * ZeroMQ says no more than "Too many open files" whether the process has used up its
 * descriptors or the context its sockets: the line gives both figures, so that the operator
 * can tell which limit to raise.
 */
std::string subscribeLimitText(const zmq::error_t& error, zmq::context_t& context)
{
    rlimit limit{};
    const bool known = ::getrlimit(RLIMIT_NOFILE, &limit) == 0;
    const long held = openDescriptors();
    std::string text = std::string(error.what()) + ": this camera cannot subscribe to the relay: ";
    text += "the process holds " + (held < 0 ? std::string("?") : std::to_string(held))
        + " descriptors of its limit of "
        + (known ? std::to_string((unsigned long long) limit.rlim_cur) : std::string("?"))
        + " (RLIMIT_NOFILE, LimitNOFILE= of a systemd service)";
    text += " and the engine's ZeroMQ context allows "
        + std::to_string(zmq_ctx_get(context.handle(), ZMQ_MAX_SOCKETS))
        + " sockets (ZMQ_MAX_SOCKETS); each camera takes 2 descriptors and 1 socket";
    return text;
}

class IntakeLoop
{
public:
    IntakeLoop(const IntakeConfig& config, IntakeTarget& target):
        m_config(config),
        m_target(target),
        m_idlePollCount(config.idlePollCount ? *config.idlePollCount : s_idlePollCount),
        m_worker("threadFuncZeromqProcess", target.stopFlag(),
            [&target]()
            {
                return target.printPrefix();
            }),
        m_statistics(target.statistics()),
        m_statisticsLine(config.statisticsPeriod, asSteadyTime(coarseMonotonicNs())),
        m_silenceStartNs(coarseMonotonicNs()),
        m_subscription(config.subscriptions
                ? config.subscriptions->enter(target.subscriptionPrefix())
                : nullptr)
    {}

    // Also reached when something unexpected leaves run(): the socket goes before the context.
    ~IntakeLoop()
    {
        close();
        if (m_config.subscriptions)
            m_config.subscriptions->leave(m_subscription);
    }

    IntakeLoop(const IntakeLoop&) = delete;
    IntakeLoop& operator=(const IntakeLoop&) = delete;

    void run()
    {
        m_worker.run(
            [this]()
            {
                receiveUntilStopped();
            },
            [this]()
            {
                close();
            },
            m_config.recoveryPause);
    }

private:
    void receiveUntilStopped()
    {
        const std::string prefix = m_target.subscriptionPrefix();
        zmq::context_t* context = m_config.context.get();
        if (!context)
            context = &m_ownContext.emplace(m_config.ioThreads);
        try
        {
            m_socket.emplace(*context, zmq::socket_type::sub);
        }
        catch (const zmq::error_t& e)
        {
            if (e.num() != EMFILE)
                throw;
            // The worker logs it once per agent, and each new agent again.
            throw std::runtime_error(subscribeLimitText(e, *context));
        }
        // Only subscriptions go out, and nothing may hold up the context's termination at a
        // stop.
        m_socket->set(zmq::sockopt::linger, 0);
        // A subscription that finds its pipe full is dropped without a word, and this camera
        // would never hear again: the way out carries nothing else, so it has no bound.
        m_socket->set(zmq::sockopt::sndhwm, 0);
        // The relay refuses larger frames already; this holds should anything else get here.
        m_socket->set(zmq::sockopt::maxmsgsize, (int64_t) zelvaron::product::kMaxMessageBytes);
        m_socket->connect(m_config.relayEndpoint);
        m_socket->set(zmq::sockopt::subscribe, prefix);
        noteSubscribed();
        zmq::pollitem_t items[] = {{m_socket->handle(), 0, ZMQ_POLLIN, 0}};

        while (!m_worker.stopRequested())
        {
            const int ready = m_worker.poll(items, 1, m_config.pollPeriod);
            if (m_subscription && m_subscription->subscribeAgain.load(std::memory_order_relaxed))
                subscribeAgain(prefix);
            if (ready < 0)
                continue; //< Stopped, or a signal: no empty poll.
            if (ready == 0)
            {
                applyIdleRule();
                const std::int64_t now = coarseMonotonicNs();
                checkSilence(now);
                writeStatisticsWhenDue(now);
                continue;
            }

            // EAGAIN leaves the frame empty; it is then handled as an empty text.
            zmq::message_t message;
            (void) m_socket->recv(message, zmq::recv_flags::none);
            const std::int64_t now = coarseMonotonicNs();
            noteMessage(now);
            // Without a frame there is no timestamp to stamp packets with.
            if (!m_target.hasSeenFrame())
            {
                AgentStatistics::count(m_statistics.messagesBeforeFirstFrame);
                writeStatisticsWhenDue(now);
                continue;
            }

            const MessageOutcome outcome = handleMessage(
                std::string_view(static_cast<const char*>(message.data()), message.size()),
                m_target);
            if (outcome == MessageOutcome::refused)
                AgentStatistics::count(m_statistics.refusedMessages);
            else if (outcome == MessageOutcome::failed)
                AgentStatistics::count(m_statistics.exceptionMessages);
            m_idlePollCount.store(0);
            writeStatisticsWhenDue(now);
        }
        writeStatistics(coarseMonotonicNs(), /*atStop*/ true);
    }

    void noteSubscribed()
    {
        if (m_subscription)
            m_subscription->subscribedNs.store(coarseMonotonicNs(), std::memory_order_relaxed);
    }

    /**
     * Off and on again: each step travels to the relay as a message of its own, the second as
     * a new subscription, while what this socket takes stays as it was.
     */
    void subscribeAgain(const std::string& prefix)
    {
        m_subscription->subscribeAgain.store(false, std::memory_order_relaxed);
        m_socket->set(zmq::sockopt::unsubscribe, prefix);
        m_socket->set(zmq::sockopt::subscribe, prefix);
        noteSubscribed();
        // A fault that lasts asks again every check: a line at first, then one a statistics
        // period with the count.
        ++m_subscribedAgain;
        const std::int64_t now = coarseMonotonicNs();
        if (m_subscribedAgainLineNs != 0
            && now - m_subscribedAgainLineNs
                < std::chrono::nanoseconds(m_config.statisticsPeriod).count())
        {
            return;
        }
        m_subscribedAgainLineNs = now;
        m_worker.line() << " subscribed again: the relay had not heard this camera's subscription"
                        << " (times=" << m_subscribedAgain << ")";
        m_subscribedAgain = 0;
    }

    void noteMessage(std::int64_t now)
    {
        AgentStatistics::count(m_statistics.messagesReceived);
        m_statistics.lastMessageNs.store(now, std::memory_order_relaxed);
        // The relay's count is read only once the camera falls quiet: read for every
        // message, the line the relay writes for every frame would bounce between threads.
        m_silenceStartNs = now;
        m_relayAtSilenceStart.reset();
        m_silenceLogged = false;
    }

    /** Called while no message comes: the camera's silence, against the relay's frames. */
    void checkSilence(std::int64_t now)
    {
        if (!m_config.relayFramesReceived || m_silenceLogged)
            return;
        const std::uint64_t relayFrames =
            m_config.relayFramesReceived->load(std::memory_order_relaxed);
        if (!m_relayAtSilenceStart)
            m_relayAtSilenceStart = relayFrames;
        const std::int64_t silentNs = now - m_silenceStartNs;
        if (silentNs < std::chrono::nanoseconds(m_config.silenceLimit).count())
            return;
        if (relayFrames == *m_relayAtSilenceStart)
            return; //< Nothing arrives at all: the relay's own lines tell that.
        m_silenceLogged = true;
        m_worker.line() << " silent camera=" << m_statistics.cameraId << ": no message for "
                        << silentNs / 1000000000 << " s while the engine received "
                        << relayFrames - *m_relayAtSilenceStart
                        << " frames for other cameras; its messages must begin with "
                        << m_target.subscriptionPrefix()
                        << " (see the engine's lines about frames that reached no camera)";
    }

    void writeStatisticsWhenDue(std::int64_t now)
    {
        if (m_statisticsLine.due(asSteadyTime(now)))
            writeStatistics(now, /*atStop*/ false);
    }

    void writeStatistics(std::int64_t now, bool atStop)
    {
        const AgentCounts counts = AgentCounts::of(m_statistics);
        const std::string pieces = m_statisticsLine.take(
            {
                {"messages_received", counts.messagesReceived},
                {"messages_before_first_frame", counts.messagesBeforeFirstFrame},
                {"event_packets", counts.eventPackets},
                {"object_packets", counts.objectPackets},
                {"exception_messages", counts.exceptionMessages},
                {"refused_messages", counts.refusedMessages},
            },
            {}, asSteadyTime(now), atStop);
        if (pieces.empty())
            return;
        const std::string lastMessage = counts.lastMessageNs == 0
            ? std::string("never")
            : std::to_string((now - counts.lastMessageNs) / 1000000000);
        m_worker.line() << " statistics camera=" << counts.cameraId << pieces
                        << " seconds_since_last_message=" << lastMessage;
    }

    void applyIdleRule()
    {
        const int count = m_idlePollCount.fetch_add(1) + 1;
        if (count <= m_config.idleLimit)
            return;
        m_target.renewTrackBase();
        m_idlePollCount.store(0);
    }

    void close() noexcept
    {
        if (m_socket)
            m_socket->close();
        m_socket.reset();
        // cppzmq repeats the termination for as long as it is interrupted (EINTR). A shared
        // context is terminated by the last agent that lets it go.
        if (m_ownContext)
            m_ownContext->close();
        m_ownContext.reset();
    }

    const IntakeConfig& m_config;
    IntakeTarget& m_target;
    std::atomic<int>& m_idlePollCount;
    zelvaron::worker::Worker m_worker;
    AgentStatistics& m_statistics;
    zelvaron::diagnostics::StatisticsLine m_statisticsLine;
    /** Since when the camera has had no message: its latest one, or the loop's start. */
    std::int64_t m_silenceStartNs = 0;
    /** The relay's frame count at the first check of the silence. */
    std::optional<std::uint64_t> m_relayAtSilenceStart;
    bool m_silenceLogged = false;
    /** This agent's entry in config.subscriptions, or null. */
    const std::shared_ptr<AgentSubscription> m_subscription;
    /** Times subscribed again since the last line about it, and when that line was. */
    std::uint64_t m_subscribedAgain = 0;
    std::int64_t m_subscribedAgainLineNs = 0;
    std::optional<zmq::context_t> m_ownContext;
    std::optional<zmq::socket_t> m_socket;
};

} // namespace

void runIntakeLoop(const IntakeConfig& config, IntakeTarget& target) noexcept
{
    zelvaron::worker::runWorkerLoop<IntakeLoop>(config, target);
}

} // namespace nx::vms_server_plugins::analytics::sample
