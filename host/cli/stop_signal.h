#pragma once

#include <atomic>
#include <chrono>

namespace zelvaron::host {

/**
 * A stop request that a run can sleep on: a self-pipe, so that SIGINT/SIGTERM wake a sleeping
 * run at once while the signal handler itself only writes one byte. Once requested, the stop
 * stays requested.
 */
class StopSignal
{
public:
    /** Throws std::system_error when no pipe can be made. */
    StopSignal();
    ~StopSignal();

    StopSignal(const StopSignal&) = delete;
    StopSignal& operator=(const StopSignal&) = delete;

    /**
     * Makes SIGINT and SIGTERM request this stop, for the rest of the process. One instance at
     * a time; it must live as long as the handlers are installed (it restores the defaults when
     * it goes).
     */
    void installSignalHandlers();

    /** From any thread; async-signal-safe. */
    void request();

    bool requested() const;

    /** Readable once a stop is requested, and from then on: for a poll of one's own. */
    int fd() const { return m_readFd; }

    /** Sleeps until the deadline or a request, whichever comes first; true when requested. */
    bool waitUntil(std::chrono::steady_clock::time_point deadline);

private:
    int m_readFd = -1;
    int m_writeFd = -1;
    bool m_handlersInstalled = false;
    std::atomic<bool> m_requested{false};
};

} // namespace zelvaron::host
