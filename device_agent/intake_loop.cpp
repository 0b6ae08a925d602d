#include "device_agent/intake_loop.h"

#include <atomic>
#include <optional>
#include <string_view>

#include <zmq.hpp>

#include "worker/worker.h"

namespace nx::vms_server_plugins::analytics::sample {

namespace {

// One silence for the whole process: the empty polls of all agents add up, and a message
// handled by any agent starts the count again.
std::atomic<int> s_idlePollCount{0};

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
        m_socket.emplace(*context, zmq::socket_type::sub);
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
