/*
 * Writes bytes to a descriptor that may be a FIFO or pipe with a slow or absent reader, without a
 * blocking call that a stop could not interrupt. The descriptor is non-blocking, so open and write
 * try first and wait in poll only when refused, watching the stop descriptor meanwhile. A stop
 * seen during a write sets one deadline, which is kept for all later waits. Once a write fails or
 * the deadline passes, the output has ended for good and later writes return 0.
 */
#include "host/output_file.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace zelvaron::host {

namespace {

using Clock = std::chrono::steady_clock;

// How often an open of a FIFO that nobody reads yet is tried again.
constexpr int kReaderPollMs = 50;

// A timeout and a failed poll both count as no stop, so the caller just goes round again.
bool stopRequested(int stopFd, int timeoutMs)
{
    pollfd entry{stopFd, POLLIN, 0};
    return poll(&entry, 1, timeoutMs) > 0 && (entry.revents & POLLIN) != 0;
}

} // namespace

OutputFile::OutputFile(int fd, int stopFd, std::chrono::milliseconds stopGrace):
    m_fd(fd),
    m_stopFd(stopFd),
    m_stopGrace(stopGrace)
{
    // Needed for descriptors that were not opened here: if one blocked, writev would hold the
    // thread and waitWritable would never be reached.
    const int flags = fcntl(m_fd, F_GETFL);
    if (flags >= 0)
        fcntl(m_fd, F_SETFL, flags | O_NONBLOCK);
}

OutputFile::~OutputFile()
{
    close(m_fd);
}

std::unique_ptr<OutputFile> OutputFile::open(
    const std::string& path, int stopFd, std::chrono::milliseconds stopGrace, std::string& error)
{
    for (;;)
    {
        // Non-blocking, so that a FIFO without a reader fails at once (ENXIO) instead of
        // holding the open, deaf to a stop, until someone reads.
        const int fd =
            ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NONBLOCK, 0666);
        if (fd >= 0)
            return std::make_unique<OutputFile>(fd, stopFd, stopGrace);
        if (errno == EINTR)
            continue;
        if (errno != ENXIO)
        {
            error = path + ": " + std::strerror(errno);
            return nullptr;
        }
        // This is also the pause between two attempts, cut short when the stop arrives.
        if (stopRequested(stopFd, kReaderPollMs))
        {
            error = path + ": stopped before any reader opened the FIFO";
            return nullptr;
        }
    }
}

// Sends both pieces as one stream and returns how many bytes of the two together were taken. After
// a partial write it resumes at the exact byte: with 5 bytes of data and 1 of more, 3 written
// leaves pieces of 2 and 1, and 5 written leaves only more.
std::size_t OutputFile::write(std::string_view data, std::string_view more)
{
    const std::size_t total = data.size() + more.size();
    std::size_t written = 0;
    while (!m_ended && written < total)
    {
        iovec pieces[2];
        int count = 0;
        if (written < data.size())
        {
            // iovec has no const pointer, but writev only reads from it.
            pieces[count++] = {const_cast<char*>(data.data() + written), data.size() - written};
            if (!more.empty())
                pieces[count++] = {const_cast<char*>(more.data()), more.size()};
        }
        else
        {
            const std::size_t intoMore = written - data.size();
            pieces[count++] = {const_cast<char*>(more.data() + intoMore), more.size() - intoMore};
        }
        const ssize_t result = writev(m_fd, pieces, count);
        if (result >= 0)
        {
            written += static_cast<std::size_t>(result);
            continue;
        }
        if (errno == EINTR)
            continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK)
        {
            if (!waitWritable())
            {
                m_ended = true;
                m_failure = "its reader took nothing for " + std::to_string(m_stopGrace.count())
                    + " ms after the stop";
            }
            continue;
        }
        m_ended = true;
        m_failure = std::strerror(errno);
    }
    return written;
}

bool OutputFile::waitWritable()
{
    for (;;)
    {
        int timeoutMs = -1;
        if (m_stopSeen)
        {
            // Rounded up, so that 0.4 ms left waits 1 ms; rounding down would give up before the
            // deadline.
            const auto left =
                std::chrono::ceil<std::chrono::milliseconds>(m_giveUpAt - Clock::now());
            if (left.count() <= 0)
                return false;
            timeoutMs = static_cast<int>(left.count());
        }
        pollfd entries[2] = {{m_fd, POLLOUT, 0}, {m_stopFd, POLLIN, 0}};
        // Once the stop is seen, its descriptor stays readable: only the output is watched.
        const int ready = poll(entries, m_stopSeen ? 1 : 2, timeoutMs);
        if (ready < 0)
        {
            if (errno == EINTR)
                continue;
            return false;
        }
        // POLLERR or POLLHUP too: the next write tells what it is.
        if (entries[0].revents != 0)
            return true;
        if (!m_stopSeen && (entries[1].revents & POLLIN) != 0)
        {
            m_stopSeen = true;
            // Set only once, so a reader that takes a little at a time does not earn a new grace
            // with each wait.
            m_giveUpAt = Clock::now() + m_stopGrace;
        }
    }
}

} // namespace zelvaron::host
