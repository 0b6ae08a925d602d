#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <ostream>
#include <string>

#include "host/packet_dispatcher.h"

namespace zelvaron::host {

/**
 * Writes whole lines to a stream shared by several threads: the host's reports come from the
 * plug-in's threads while the live view writes from the run's own, and a line must never be cut
 * by another. Each line gets its newline and a flush. The stream is not owned and must outlive
 * the sink; a failing stream is not reported (the lines are diagnostics, not the output).
 */
class LineSink
{
public:
    explicit LineSink(std::ostream& stream): m_stream(stream) {}

    LineSink(const LineSink&) = delete;
    LineSink& operator=(const LineSink&) = delete;

    /** From any thread; line carries no newline of its own. */
    void write(const std::string& line);

private:
    std::mutex m_mutex;
    std::ostream& m_stream;
};

/** What the observers write their lines to: a LineSink, or a collector in tests. */
using LineWriter = std::function<void(const std::string& line)>;

/**
 * Writes each packet's JSON line to a stream and flushes it, so a reader at the other end of a
 * pipe sees every packet as it comes. The stream is not owned and must outlive the observer's
 * registration. Once a write fails the writer stops writing and failed() says so; a broken
 * pipe thus ends the output rather than the process (when SIGPIPE is ignored).
 */
class JsonLineWriter: public IPacketObserver
{
public:
    explicit JsonLineWriter(std::ostream& stream): m_stream(stream) {}

    void onPacket(const ObservedPacket& packet) override;

    /** Any thread may ask. */
    bool failed() const { return m_failed.load(); }

private:
    std::ostream& m_stream;
    std::atomic<bool> m_failed{false};
};

} // namespace zelvaron::host
