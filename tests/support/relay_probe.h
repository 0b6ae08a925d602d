#pragma once

// Seeing a frame through a relay from a test: a publisher on one side, a subscriber on the other.

#include <chrono>
#include <optional>
#include <string>

#include <zmq.hpp>

#include "tests/support/wait_until.h"

namespace zelvaron::testing {

/** Receives one message within the socket's receive timeout; empty when none came. */
inline std::optional<zmq::message_t> receive(zmq::socket_t& socket)
{
    zmq::message_t message;
    if (!socket.recv(message, zmq::recv_flags::none))
        return std::nullopt;
    return message;
}

/**
 * Publishes the text until the subscriber receives it. Publishing again covers the time
 * both connections take to come up, during which ZeroMQ drops what is published.
 */
inline bool relays(zmq::socket_t& publisher, zmq::socket_t& subscriber, const std::string& text,
    std::chrono::milliseconds wait = std::chrono::seconds(10))
{
    return waitUntil(
        [&]()
        {
            (void) publisher.send(zmq::buffer(text), zmq::send_flags::dontwait);
            while (const std::optional<zmq::message_t> message = receive(subscriber))
            {
                if (message->to_string() == text)
                    return true;
            }
            return false;
        },
        wait);
}

} // namespace zelvaron::testing
