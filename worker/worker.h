#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <utility>

#include <zmq.hpp>

#include "diagnostics/log.h"

#include "worker/stop_flag.h"

namespace zelvaron::worker {

/**
 * What every worker thread of the plug-in (the relay, each intake loop) does the same way:
 * its log lines, a stop that wakes it at once, a lasting fault logged once rather than on
 * every attempt, recovery pauses that end at a stop, and a body from which nothing escapes.
 *
 * Used by its own thread only; the stop flag is raised from another.
 */
class Worker
{
public:
    /**
     * `name` begins every line after the print prefix (e.g. "threadFuncZeromqLoop");
     * `printPrefix` is called for each line and must guard what it reads itself.
     */
    Worker(std::string name, const StopFlag& stop, std::function<std::string()> printPrefix);

    bool stopRequested() const { return m_stop.isRaised(); }

    /** A line that begins with the print prefix and the name. */
    diagnostics::LogLine line() const;

    /**
     * zmq_poll() of the items together with the stop flag, for at most the timeout. Returns
     * how many of the items are ready, 0 when the time passed without any, or -1 when the
     * stop was raised or a signal cut the wait short: neither is a failure nor an empty poll.
     * Any other failure throws zmq::error_t. A poll that works counts as a success
     * (noteSuccess()).
     */
    int poll(zmq::pollitem_t* items, int count, std::chrono::milliseconds timeout);

    /** Sleeps for the duration unless the stop comes first; whether it came. */
    bool pause(std::chrono::milliseconds duration) const { return m_stop.waitFor(duration); }

    /**
     * Writes " exception: " and the text, unless it repeats the failure logged last with no
     * success in between: a fault that lasts must not fill a log that is never rotated while
     * the process runs.
     */
    void noteFailure(const std::string& text);

    /** The next failure is logged whatever its text. */
    void noteSuccess() { m_lastFailure.clear(); }

    /**
     * Writes " start!!", runs `body` until the stop is raised, then `close` and
     * " terminated!!" as the last line. An exception escaping `body` is noted (noteFailure),
     * `close` runs, and the body starts again after `recoveryPause`, which ends at a stop.
     * `close` must not throw; nothing escapes this function.
     */
    void run(const std::function<void()>& body, const std::function<void()>& close,
        std::chrono::milliseconds recoveryPause) noexcept;

private:
    const std::string m_name;
    const StopFlag& m_stop;
    const std::function<std::string()> m_printPrefix;
    std::string m_lastFailure;
};

/**
 * The whole body of a worker thread: builds a Loop (which holds a Worker) from the arguments
 * and calls its run(). Nothing escapes: a loop that cannot be built (no memory) has opened
 * nothing yet, and an exception must not end the host's process. Loop::run() must not throw.
 */
template <class Loop, class... Args>
void runWorkerLoop(Args&&... args) noexcept
{
    try
    {
        Loop loop(std::forward<Args>(args)...);
        loop.run();
    }
    catch (...)
    {}
}

} // namespace zelvaron::worker
