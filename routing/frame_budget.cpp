#include "routing/frame_budget.h"

#include <new>

namespace nx::vms_server_plugins::analytics::sample {

/** The received message, whose bytes the wrapping message lends out, and what it counts in. */
struct FrameBudget::Held
{
    zmq::message_t received;
    std::size_t size = 0;
    std::shared_ptr<State> state;
    std::shared_ptr<Share> share;
};

FrameBudget::FrameBudget(std::size_t engineBytes, std::size_t cameraBytes):
    m_engineBytes(engineBytes),
    m_cameraBytes(cameraBytes)
{}

namespace {

/**
 * ZeroMQ keeps a frame this small inside the message itself: copies of it copy the bytes, a
 * queue of them holds at most its message count times this, and wrapping one would only add
 * allocations.
 */
constexpr std::size_t kUncountedBytes = 64;

} // namespace

bool FrameBudget::take(zmq::message_t& frame, const std::shared_ptr<Share>& share)
{
    const std::size_t size = frame.size();
    if (size <= kUncountedBytes)
        return true;
    // Only this thread adds; releases only lower the figures, so a check that passes holds.
    if (m_state->held.load() + size > m_engineBytes)
        return false;
    if (share && share->held.load() + size > m_cameraBytes)
        return false;

    auto* held = new (std::nothrow) Held{std::move(frame), size, m_state, share};
    if (!held)
        return false;
    zmq::message_t wrapped;
    if (zmq_msg_init_data(
            wrapped.handle(), held->received.data(), size, &FrameBudget::release, held)
        != 0)
    {
        frame = std::move(held->received);
        delete held;
        return false;
    }
    m_state->held.fetch_add(size);
    if (share)
        share->held.fetch_add(size);
    frame = std::move(wrapped);
    return true;
}

void FrameBudget::release(void* /*data*/, void* hint)
{
    auto* held = static_cast<Held*>(hint);
    held->state->held.fetch_sub(held->size);
    if (held->share)
        held->share->held.fetch_sub(held->size);
    delete held;
}

} // namespace nx::vms_server_plugins::analytics::sample
