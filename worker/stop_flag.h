#pragma once

#include <atomic>
#include <chrono>

namespace zelvaron::worker {

/**
 * The stop request of one worker thread, which the thread can wait on beside its sockets:
 * raising it wakes a poll or a pause at once instead of at the end of its period. Once
 * raised it stays raised, and its descriptor stays readable.
 *
 * raise() and isRaised() may be called from any thread; the descriptor belongs to the flag
 * and must not be read or closed by anyone else.
 */
class StopFlag
{
public:
    /** Throws std::system_error when the system has no descriptor to give (EMFILE, ENFILE). */
    StopFlag();
    ~StopFlag();

    StopFlag(const StopFlag&) = delete;
    StopFlag& operator=(const StopFlag&) = delete;

    /** Sets the flag (sequentially consistent) and then wakes every waiter. */
    void raise() noexcept;

    bool isRaised() const noexcept { return m_raised.load(); }

    /** Readable once the flag is raised; for zmq_poll() or poll() beside other items. */
    int fd() const noexcept { return m_fd; }

    /** Sleeps until the flag is raised or the duration has passed; whether it is raised. */
    bool waitFor(std::chrono::milliseconds duration) const noexcept;

private:
    std::atomic<bool> m_raised{false};
    int m_fd = -1;
};

} // namespace zelvaron::worker
