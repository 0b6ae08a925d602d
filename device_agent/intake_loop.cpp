#include "device_agent/intake_loop.h"

#include <atomic>
#include <cerrno>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include <dirent.h>
#include <sys/resource.h>

#include <zmq.hpp>

#include "worker/worker.h"

namespace nx::vms_server_plugins::analytics::sample {

namespace {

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
            })
    {}

    // Also reached when something unexpected leaves run(): the socket goes before the context.
    ~IntakeLoop() { close(); }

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
        // The relay refuses larger frames already; this holds should anything else get here.
        m_socket->set(zmq::sockopt::maxmsgsize, (int64_t) zelvaron::product::kMaxMessageBytes);
        m_socket->connect(m_config.relayEndpoint);
        m_socket->set(zmq::sockopt::subscribe, prefix);
        zmq::pollitem_t items[] = {{m_socket->handle(), 0, ZMQ_POLLIN, 0}};

        while (!m_worker.stopRequested())
        {
            const int ready = m_worker.poll(items, 1, m_config.pollPeriod);
            if (ready < 0)
                continue; //< Stopped, or a signal: no empty poll.
            if (ready == 0)
            {
                applyIdleRule();
                continue;
            }

            // EAGAIN leaves the frame empty; it is then handled as an empty text.
            zmq::message_t message;
            (void) m_socket->recv(message, zmq::recv_flags::none);
            // Without a frame there is no timestamp to stamp packets with.
            if (!m_target.hasSeenFrame())
                continue;

            handleMessage(
                std::string_view(static_cast<const char*>(message.data()), message.size()),
                m_target);
            m_idlePollCount.store(0);
        }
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
    std::optional<zmq::context_t> m_ownContext;
    std::optional<zmq::socket_t> m_socket;
};

} // namespace

void runIntakeLoop(const IntakeConfig& config, IntakeTarget& target) noexcept
{
    zelvaron::worker::runWorkerLoop<IntakeLoop>(config, target);
}

} // namespace nx::vms_server_plugins::analytics::sample
