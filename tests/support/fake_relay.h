#pragma once

#include <chrono>
#include <string>

#include <zmq.hpp>

#include "tests/support/wait_until.h"

namespace zelvaron::testing {

/**
 * Stands in for the engine's relay in device-agent tests: an XPUB bound on an ephemeral
 * loopback port, so that a test can see an agent's subscription arrive before it publishes
 * (a plain publisher would drop what it sends before that).
 */
class FakeRelay
{
public:
    FakeRelay(): m_socket(m_context, zmq::socket_type::xpub)
    {
        m_socket.set(zmq::sockopt::linger, 0);
        // Every subscription is reported, also a second one for the same prefix.
        m_socket.set(zmq::sockopt::xpub_verbose, 1);
        m_socket.bind("tcp://127.0.0.1:*");
        m_endpoint = m_socket.get(zmq::sockopt::last_endpoint);
    }

    const std::string& endpoint() const { return m_endpoint; }

    /** Waits for a subscription with exactly this prefix; whether one came in time. */
    bool waitForSubscription(
        const std::string& prefix, std::chrono::milliseconds timeout = std::chrono::seconds(10))
    {
        return waitUntil(
            [&]()
            {
                zmq::message_t message;
                if (!m_socket.recv(message, zmq::recv_flags::dontwait))
                    return false;
                const std::string text = message.to_string();
                return !text.empty() && text[0] == '\x01' && text.substr(1) == prefix;
            },
            timeout);
    }

    void publish(const std::string& text)
    {
        m_socket.send(zmq::buffer(text), zmq::send_flags::none);
    }

private:
    zmq::context_t m_context;
    zmq::socket_t m_socket;
    std::string m_endpoint;
};

} // namespace zelvaron::testing
