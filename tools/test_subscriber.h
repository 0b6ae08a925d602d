#pragma once

// A subscriber that stands where the plug-in's relay stands: a SUB socket bound to an ephemeral
// loopback port, which the publisher under test connects to.
//
// It serves its socket on a thread of its own, as the relay does. That matters: ZeroMQ attaches
// a new connection to a socket, and sends the socket's subscriptions over it, only while the
// socket's owner calls into it; a subscriber that sat idle while the test waited on the
// publisher would never be seen to subscribe.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <zmq.hpp>

namespace zelvaron::testing {

class TestSubscriber
{
public:
    struct Options
    {
        /** Small queues make a reader that falls behind push back on the publisher quickly. */
        int receiveHighWaterMark = 1000;
        int kernelReceiveBuffer = 0; //< 0: the system's default
        /** Whether messages are taken off the socket from the start (see startReading()). */
        bool reading = true;
    };

    TestSubscriber(): TestSubscriber(Options{}) {}

    explicit TestSubscriber(Options options): m_reading(options.reading)
    {
        m_socket.set(zmq::sockopt::rcvhwm, options.receiveHighWaterMark);
        if (options.kernelReceiveBuffer > 0)
            m_socket.set(zmq::sockopt::rcvbuf, options.kernelReceiveBuffer);
        m_socket.set(zmq::sockopt::linger, 0);
        m_socket.bind("tcp://127.0.0.1:*");
        m_endpoint = m_socket.get(zmq::sockopt::last_endpoint);
        m_thread = std::thread(
            [this]
            {
                serve();
            });
    }

    ~TestSubscriber()
    {
        m_stop = true;
        m_thread.join();
    }

    TestSubscriber(const TestSubscriber&) = delete;
    TestSubscriber& operator=(const TestSubscriber&) = delete;

    const std::string& endpoint() const { return m_endpoint; }

    /** Subscribes to messages that begin with the prefix; the empty one, as the relay does. */
    void subscribe(const std::string& prefix = "")
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_pendingSubscriptions.push_back(prefix);
    }

    void startReading() { m_reading = true; }

    /**
     * Takes the next `count` messages, waiting for them until the limit passes; returns fewer
     * if they did not all come.
     */
    std::vector<std::string> receive(
        std::size_t count, std::chrono::milliseconds limit = std::chrono::milliseconds(60000))
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_arrived.wait_for(lock, limit,
            [&]
            {
                return m_received.size() >= count || m_failure;
            });
        const std::size_t taken = std::min(count, m_received.size());
        std::vector<std::string> messages(m_received.begin(), m_received.begin() + taken);
        m_received.erase(m_received.begin(), m_received.begin() + taken);
        return messages;
    }

    /** ZeroMQ's error text if serving the socket failed. */
    std::optional<std::string> failure() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_failure;
    }

private:
    void serve()
    {
        try
        {
            while (!m_stop)
            {
                {
                    std::lock_guard<std::mutex> lock(m_mutex);
                    for (const auto& prefix: m_pendingSubscriptions)
                        m_socket.set(zmq::sockopt::subscribe, prefix);
                    m_pendingSubscriptions.clear();
                }
                const bool reading = m_reading;
                zmq::pollitem_t item{m_socket.handle(), 0, ZMQ_POLLIN, 0};
                // Polling, even without waiting, is what lets the socket take new connections.
                zmq::poll(&item, 1, std::chrono::milliseconds(reading ? 10 : 0));
                if (!reading)
                {
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
                    continue;
                }
                zmq::message_t message;
                std::vector<std::string> batch;
                while (m_socket.recv(message, zmq::recv_flags::dontwait))
                    batch.push_back(message.to_string());
                if (!batch.empty())
                {
                    std::lock_guard<std::mutex> lock(m_mutex);
                    m_received.insert(m_received.end(), batch.begin(), batch.end());
                    m_arrived.notify_all();
                }
            }
        }
        catch (const zmq::error_t& error)
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_failure = error.what();
            m_arrived.notify_all();
        }
    }

    zmq::context_t m_context;
    zmq::socket_t m_socket{m_context, zmq::socket_type::sub};
    std::string m_endpoint;

    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_reading;
    mutable std::mutex m_mutex;
    std::condition_variable m_arrived;
    std::vector<std::string> m_pendingSubscriptions;
    std::deque<std::string> m_received;
    std::optional<std::string> m_failure;
    std::thread m_thread;
};

} // namespace zelvaron::testing
