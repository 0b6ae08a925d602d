#include "intake_loop.h"

#include <atomic>
#include <cerrno>
#include <optional>
#include <thread>

#include <zmq.hpp>

#include <diagnostics/log.h>

namespace nx::vms_server_plugins::analytics::sample {

namespace {

using Clock = std::chrono::steady_clock;
using zelvaron::diagnostics::LogLine;

constexpr char kName[] = "threadFuncZeromqProcess";

// One silence for the whole process: the empty polls of all agents add up, and a message
// handled by any agent starts the count again.
std::atomic<int> s_idlePollCount{0};

class IntakeLoop
{
public:
    IntakeLoop(const IntakeConfig& config, IntakeTarget& target):
        m_config(config), m_target(target)
    {
    }

    // Also reached when something unexpected leaves run(): the socket goes before the context.
    ~IntakeLoop() { close(); }

    IntakeLoop(const IntakeLoop&) = delete;
    IntakeLoop& operator=(const IntakeLoop&) = delete;

    void run()
    {
        line() << kName << " start!!";
        while (!m_target.isTerminated())
        {
            try
            {
                receiveUntilStopped();
            }
            catch (const std::exception& e)
            {
                noteFailure(e.what());
                recover();
            }
            catch (...)
            {
                noteFailure("unknown exception");
                recover();
            }
        }
        close();
        line() << kName << " terminated!!";
    }

private:
    LogLine line() const { return LogLine(m_target.printPrefix()); }

    void receiveUntilStopped()
    {
        const std::string prefix = m_target.subscriptionPrefix();
        m_context.emplace();
        m_socket.emplace(*m_context, zmq::socket_type::sub);
        m_socket->connect(m_config.relayEndpoint);
        m_socket->set(zmq::sockopt::subscribe, prefix);
        zmq::pollitem_t items[] = {{m_socket->handle(), 0, ZMQ_POLLIN, 0}};

        while (!m_target.isTerminated())
        {
            zmq::message_t message;
            if (!poll(items))
                continue;
            if (items[0].revents == 0)
            {
                applyIdleRule();
                continue;
            }

            // EAGAIN leaves the frame empty; it is then handled as an empty text.
            (void) m_socket->recv(message, zmq::recv_flags::none);
            // Without a frame there is no timestamp to stamp packets with.
            if (!m_target.hasSeenFrame())
                continue;

            handle(std::string(static_cast<const char*>(message.data()), message.size()));
            message.rebuild();
            s_idlePollCount.store(0);
        }
    }

    /** False when the poll was interrupted by a signal: no failure, and no empty poll either. */
    bool poll(zmq::pollitem_t (&items)[1])
    {
        try
        {
            zmq::poll(items, 1, m_config.pollPeriod);
        }
        catch (const zmq::error_t& e)
        {
            if (e.num() == EINTR)
                return false;
            throw;
        }
        m_lastFailure.clear();
        return true;
    }

    void handle(const std::string& text)
    {
        try
        {
            const nlohmann::json message = nlohmann::json::parse(text);
            if (m_target.isDebugDumpEnabled())
                line() << kName << " recv_msg: " << message.dump(2);
            if (message.is_object() && message.contains("event"))
                m_target.handleEventMessage(message);
            if (message.is_object() && message.contains("meta"))
                m_target.handleMetaMessage(message);
        }
        catch (const std::exception& e)
        {
            line() << kName << " exception: " << e.what();
        }
    }

    void applyIdleRule()
    {
        const int count = s_idlePollCount.fetch_add(1) + 1;
        if (count <= m_config.idleLimit)
            return;
        m_target.renewTrackBase();
        s_idlePollCount.store(0);
    }

    /** A fault that lasts must not fill the log, which is never rotated while the process
     * runs: the same text is logged again only after a poll has succeeded in between. */
    void noteFailure(const std::string& text)
    {
        if (text == m_lastFailure)
            return;
        m_lastFailure = text;
        line() << kName << " exception: " << text;
    }

    void recover()
    {
        close();
        const Clock::time_point end = Clock::now() + m_config.recoveryPause;
        while (!m_target.isTerminated() && Clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }

    void close()
    {
        if (m_socket)
            m_socket->close();
        m_socket.reset();
        // cppzmq repeats the termination for as long as it is interrupted (EINTR).
        if (m_context)
            m_context->close();
        m_context.reset();
    }

    const IntakeConfig& m_config;
    IntakeTarget& m_target;
    std::optional<zmq::context_t> m_context;
    std::optional<zmq::socket_t> m_socket;
    std::string m_lastFailure;
};

} // namespace

void runIntakeLoop(const IntakeConfig& config, IntakeTarget& target) noexcept
{
    try
    {
        IntakeLoop loop(config, target);
        loop.run();
    }
    catch (...)
    {
        // Only a log line can get here (the print prefix failing to allocate); the socket and
        // context are closed by then, and an exception must not end the host's process.
    }
}

int idlePollCount()
{
    return s_idlePollCount.load();
}

void setIdlePollCount(int count)
{
    s_idlePollCount.store(count);
}

} // namespace nx::vms_server_plugins::analytics::sample
