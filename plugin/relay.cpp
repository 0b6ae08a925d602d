#include "relay.h"

#include <cerrno>
#include <cstdio>
#include <map>
#include <optional>
#include <set>
#include <thread>

#include <zmq.hpp>

#include <diagnostics/log.h>

namespace nx::vms_server_plugins::analytics::sample {

namespace {

using Clock = std::chrono::steady_clock;
using zelvaron::diagnostics::LogLine;

constexpr char kName[] = "threadFuncZeromqLoop";
constexpr int kHighestTcpPort = 65535;

/** What is remembered of an endpoint whose bind failed, so that it is retried calmly. */
struct FailedBind
{
    Clock::time_point nextAttempt{};
    bool logged = false;
};

class Relay
{
public:
    Relay(
        const RelayConfig& config,
        std::atomic<int>& servicePort,
        const std::atomic<bool>& terminated,
        const std::function<std::string()>& printPrefix):
        m_config(config),
        m_servicePort(servicePort),
        m_terminated(terminated),
        m_printPrefix(printPrefix)
    {
    }

    // Also reached when something unexpected leaves run(): the sockets still close in order.
    ~Relay() { close(); }

    Relay(const Relay&) = delete;
    Relay& operator=(const Relay&) = delete;

    void run()
    {
        line() << kName << " start!!";
        std::this_thread::sleep_for(m_config.startupDelay);
        const int firstPort = portForFirstBind();

        if (createSockets())
        {
            try
            {
                followServicePort(firstPort);
                bindRelayEndpoint();
            }
            catch (const std::exception& e)
            {
                noteFailure(e);
            }

            while (!m_terminated.load())
                runOnePass();
        }

        close();
        line() << kName << " terminated!!";
    }

private:
    LogLine line() const { return LogLine(m_printPrefix()); }

    int portForFirstBind()
    {
        const int port = m_servicePort.load();
        if (port != 0)
            return port;
        // The host may have delivered a port since the load; its value then wins, and the
        // first pass binds it in addition to the fallback.
        int expected = 0;
        m_servicePort.compare_exchange_strong(expected, m_config.fallbackServicePort);
        return m_config.fallbackServicePort;
    }

    bool createSockets()
    {
        try
        {
            m_context.emplace();
            m_subscriber.emplace(*m_context, zmq::socket_type::sub);
            m_publisher.emplace(*m_context, zmq::socket_type::pub);
            // Without this, terminating the context waits for every frame still queued for a
            // subscriber that has stopped reading: anyone who connects to the relay endpoint
            // and reads nothing could then keep the engine from ever being destroyed. Frames
            // still queued at a stop are dropped instead.
            m_publisher->set(zmq::sockopt::linger, 0);
            return true;
        }
        catch (const std::exception& e)
        {
            line() << kName << " exception: " << e.what() << " on creating the sockets";
            return false;
        }
    }

    void runOnePass()
    {
        try
        {
            forwardOneFrame();
            followServicePort(m_servicePort.load());
            bindRelayEndpoint();
            m_lastFailure.clear();
        }
        catch (const std::exception& e)
        {
            noteFailure(e);
            pauseAfterFailure();
        }
    }

    void forwardOneFrame()
    {
        zmq::message_t message;
        zmq::pollitem_t items[] = {{m_subscriber->handle(), 0, ZMQ_POLLIN, 0}};
        int ready = 0;
        try
        {
            ready = zmq::poll(items, 1, m_config.pollPeriod);
        }
        catch (const zmq::error_t& e)
        {
            // A signal delivered to this thread is not a failure of the relay.
            if (e.num() == EINTR)
                return;
            throw;
        }
        if (ready <= 0 || !(items[0].revents & ZMQ_POLLIN))
            return;

        // EAGAIN leaves the message empty; the empty frame then goes out and matches no
        // agent's subscription. EAGAIN on the send means no room: the frame is dropped rather
        // than letting a slow agent hold up the relay.
        (void) m_subscriber->recv(message, zmq::recv_flags::none);
        (void) m_publisher->send(message, zmq::send_flags::dontwait);
        message.rebuild();
    }

    void followServicePort(int port)
    {
        if (m_boundPort == port)
            return;
        // Binding an endpoint this socket already listens on fails; the earlier bind still
        // serves, so a change back to such a port needs nothing.
        if (m_boundPorts.count(port) != 0)
        {
            m_boundPort = port;
            return;
        }

        const std::string endpoint = serviceEndpoint(port);
        // ZeroMQ takes such a port modulo 65536 and would listen somewhere nobody asked for.
        const bool inRange = port >= 0 && port <= kHighestTcpPort;
        if (!tryBind(*m_subscriber, endpoint, m_failedServiceBinds[port], inRange))
            return;
        m_failedServiceBinds.erase(port);
        m_boundPorts.insert(port);
        m_boundPort = port;
        line() << kName << " bind " << endpoint;
        m_subscriber->set(zmq::sockopt::subscribe, "");
        report(RelaySocket::service, port, *m_subscriber);
    }

    void bindRelayEndpoint()
    {
        if (m_relayBound)
            return;
        if (!tryBind(*m_publisher, m_config.relayEndpoint, m_failedRelayBind, /*allowed*/ true))
            return;
        m_relayBound = true;
        report(RelaySocket::relay, 0, *m_publisher);
    }

    /** Binds unless a recent attempt failed; a failure is logged the first time only. */
    bool tryBind(zmq::socket_t& socket, const std::string& endpoint, FailedBind& failed, bool allowed)
    {
        const Clock::time_point now = Clock::now();
        if (now < failed.nextAttempt)
            return false;
        try
        {
            if (!allowed)
                throw zmq::error_t(EINVAL);
            socket.bind(endpoint);
            return true;
        }
        catch (const zmq::error_t& e)
        {
            if (!failed.logged)
                line() << kName << " exception: " << e.what() << " on bind " << endpoint;
            failed.logged = true;
            failed.nextAttempt = now + m_config.bindRetryPeriod;
            return false;
        }
    }

    std::string serviceEndpoint(int port) const
    {
        char text[1024];
        std::snprintf(text, sizeof(text), m_config.serviceEndpointFormat.c_str(), port);
        return text;
    }

    void report(RelaySocket socket, int port, zmq::socket_t& bound) const
    {
        if (m_config.onBound)
            m_config.onBound({socket, port, bound.get(zmq::sockopt::last_endpoint)});
    }

    /** Logs a failure of a pass unless it repeats the one before it: a lasting fault must
     * not fill the log, which is never rotated while the process runs. */
    void noteFailure(const std::exception& e)
    {
        if (m_lastFailure == e.what())
            return;
        m_lastFailure = e.what();
        line() << kName << " exception: " << e.what();
    }

    /** Keeps a lasting fault from turning the loop into a busy one, without delaying a stop
     * beyond one poll period. */
    void pauseAfterFailure() const
    {
        const Clock::time_point end = Clock::now() + m_config.pollPeriod;
        while (!m_terminated.load() && Clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }

    void close()
    {
        if (m_subscriber)
            m_subscriber->close();
        if (m_publisher)
            m_publisher->close();
        // cppzmq repeats the termination for as long as it is interrupted (EINTR).
        if (m_context)
            m_context->close();
    }

    const RelayConfig& m_config;
    std::atomic<int>& m_servicePort;
    const std::atomic<bool>& m_terminated;
    const std::function<std::string()>& m_printPrefix;

    std::optional<zmq::context_t> m_context;
    std::optional<zmq::socket_t> m_subscriber;
    std::optional<zmq::socket_t> m_publisher;

    /** The port of the latest bind of the subscribe socket, or of a change back to one. */
    std::optional<int> m_boundPort;
    std::set<int> m_boundPorts;
    std::map<int, FailedBind> m_failedServiceBinds;
    bool m_relayBound = false;
    FailedBind m_failedRelayBind;
    std::string m_lastFailure;
};

} // namespace

void runRelayLoop(
    const RelayConfig& config,
    std::atomic<int>& servicePort,
    const std::atomic<bool>& terminated,
    const std::function<std::string()>& printPrefix) noexcept
{
    try
    {
        Relay relay(config, servicePort, terminated, printPrefix);
        relay.run();
    }
    catch (...)
    {
        // Only the log line itself can get here (the print prefix failing to allocate); the
        // sockets are closed by then, and an exception must not end the host's process.
    }
}

} // namespace nx::vms_server_plugins::analytics::sample
