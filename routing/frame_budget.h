#pragma once

#include <atomic>
#include <cstddef>
#include <memory>

#include <zmq.hpp>

namespace nx::vms_server_plugins::analytics::sample {

/**
 * The bytes of the frames an engine's relay has handed on and ZeroMQ still holds somewhere
 * (an agent's queue, a local tool's, a message being handled), bounded for the engine and
 * for each camera. A frame is taken into the budget by wrapping its bytes, without a copy, in
 * a message whose release gives them back when the last copy of it goes, on whatever thread
 * that is.
 *
 * take() is called by the relay thread only; the releases come from any thread, and the
 * budget's state lives as long as the last frame it counts.
 */
class FrameBudget
{
public:
    /** What one camera's frames hold now. */
    struct Share
    {
        std::atomic<std::size_t> held{0};
    };

    FrameBudget(std::size_t engineBytes, std::size_t cameraBytes);

    /**
     * Whether the frame fits the engine's budget and the camera's share (none: the engine's
     * only). If so, `frame` is replaced by a message of the same bytes that is counted until
     * ZeroMQ has let every copy of it go. A frame of a few bytes (64 at most), which ZeroMQ
     * keeps inside the message itself, is neither wrapped nor counted.
     */
    bool take(zmq::message_t& frame, const std::shared_ptr<Share>& share);

    std::size_t held() const { return m_state->held.load(std::memory_order_relaxed); }
    std::size_t engineBytes() const { return m_engineBytes; }
    std::size_t cameraBytes() const { return m_cameraBytes; }

private:
    struct State
    {
        std::atomic<std::size_t> held{0};
    };
    struct Held;
    static void release(void* data, void* hint);

    const std::size_t m_engineBytes;
    const std::size_t m_cameraBytes;
    const std::shared_ptr<State> m_state = std::make_shared<State>();
};

} // namespace nx::vms_server_plugins::analytics::sample
