#include "worker/worker.h"

#include <cerrno>
#include <climits>
#include <exception>
#include <vector>

namespace zelvaron::worker {

Worker::Worker(std::string name, const StopFlag& stop, std::function<std::string()> printPrefix):
    m_name(std::move(name)),
    m_stop(stop),
    m_printPrefix(std::move(printPrefix))
{}

diagnostics::LogLine Worker::line() const
{
    return diagnostics::LogLine(m_printPrefix(), m_name);
}

int Worker::poll(zmq::pollitem_t* items, int count, std::chrono::milliseconds timeout)
{
    // The stop flag goes last, so the items keep their indexes. At most a handful of items:
    // no allocation per poll.
    constexpr int kMostItems = 8;
    zmq::pollitem_t all[kMostItems + 1];
    if (count < 0 || count > kMostItems)
        throw zmq::error_t(EINVAL);
    for (int i = 0; i < count; ++i)
        all[i] = items[i];
    all[count] = {nullptr, m_stop.fd(), ZMQ_POLLIN, 0};

    const long ms = timeout.count() > LONG_MAX ? LONG_MAX : (long) timeout.count();
    const int ready = zmq_poll(all, count + 1, ms);
    if (ready < 0)
    {
        if (zmq_errno() == EINTR)
            return -1;
        throw zmq::error_t();
    }
    noteSuccess();
    for (int i = 0; i < count; ++i)
        items[i].revents = all[i].revents;
    if (all[count].revents != 0 || m_stop.isRaised())
        return -1;
    return ready;
}

void Worker::noteFailure(const std::string& text)
{
    if (text == m_lastFailure)
        return;
    m_lastFailure = text;
    line() << " exception: " << text;
}

void Worker::run(const std::function<void()>& body, const std::function<void()>& close,
    std::chrono::milliseconds recoveryPause) noexcept
{
    try
    {
        line() << " start!!";
        while (!stopRequested())
        {
            try
            {
                body();
            }
            catch (const std::exception& e)
            {
                noteFailure(e.what());
                close();
                pause(recoveryPause);
            }
            catch (...)
            {
                noteFailure("unknown exception");
                close();
                pause(recoveryPause);
            }
        }
        close();
        line() << " terminated!!";
    }
    catch (...)
    {
        // Only a line itself can get here (the print prefix failing to allocate); close()
        // runs on every other path, and nothing may end the host's process.
        close();
    }
}

} // namespace zelvaron::worker
