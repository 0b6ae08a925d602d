/*
 * Turns stop requests, from a signal or from another thread, into bytes in a non-blocking pipe
 * that a waiting thread polls. Nothing here reads the bytes back, so after the first one the read
 * end stays readable and each later poll sees the request too. waitUntil also latches it in
 * m_requested, which spares later checks the system call.
 */
#include "host/cli/stop_signal.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

namespace zelvaron::host {

namespace {

// Read by the signal handler; set before the handlers are installed and reset after removal.
volatile sig_atomic_t g_signalFd = -1;

void onTerminationSignal(int /*signal*/)
{
    // write may change errno, and the handler can interrupt code that is about to read it.
    const int savedErrno = errno;
    const int fd = g_signalFd;
    if (fd >= 0)
    {
        const char byte = 's';
        [[maybe_unused]] const ssize_t written = write(fd, &byte, 1);
    }
    errno = savedErrno;
}

void setHandler(int signal, void (*handler)(int))
{
    struct sigaction action = {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(signal, &action, nullptr);
}

} // namespace

StopSignal::StopSignal()
{
    int fds[2];
    // Non-blocking, so that a write from the handler cannot hang on a full pipe; the byte lost
    // then does not matter, as a full pipe is already readable.
    if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0)
        throw std::system_error(errno, std::generic_category(), "pipe2");
    m_readFd = fds[0];
    m_writeFd = fds[1];
}

StopSignal::~StopSignal()
{
    if (m_handlersInstalled)
    {
        // The default actions return before the descriptors close; otherwise a later signal would
        // write to a closed or reused number.
        setHandler(SIGINT, SIG_DFL);
        setHandler(SIGTERM, SIG_DFL);
        g_signalFd = -1;
    }
    close(m_readFd);
    close(m_writeFd);
}

void StopSignal::installSignalHandlers()
{
    // Set first: a signal landing between the two steps would otherwise find -1 and be lost.
    g_signalFd = m_writeFd;
    setHandler(SIGINT, &onTerminationSignal);
    setHandler(SIGTERM, &onTerminationSignal);
    m_handlersInstalled = true;
}

void StopSignal::request()
{
    const char byte = 'r';
    [[maybe_unused]] const ssize_t written = write(m_writeFd, &byte, 1);
}

bool StopSignal::requested() const
{
    if (m_requested.load())
        return true;
    pollfd entry{m_readFd, POLLIN, 0};
    return poll(&entry, 1, 0) > 0 && (entry.revents & POLLIN) != 0;
}

bool StopSignal::waitUntil(std::chrono::steady_clock::time_point deadline)
{
    for (;;)
    {
        if (m_requested.load())
            return true;
        const auto now = std::chrono::steady_clock::now();
        // Rounded up, so that 0.4 ms left polls for 1 ms instead of spinning with a zero timeout.
        const auto remaining = deadline > now
            ? std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count()
            : 0;
        pollfd entry{m_readFd, POLLIN, 0};
        // The cap keeps the value within poll's int; a deadline 150 s away is slept in turns of
        // 60, 60 and 30 s. With the deadline already past, the zero timeout still notices a
        // pending request.
        const int ready = poll(&entry, 1, static_cast<int>(std::min<long long>(remaining, 60'000)));
        if (ready > 0 && (entry.revents & POLLIN) != 0)
        {
            m_requested.store(true);
            return true;
        }
        if (ready < 0 && errno != EINTR)
            return m_requested.load(); //< Nothing to wait on; behave as a deadline.
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
    }
}

} // namespace zelvaron::host
