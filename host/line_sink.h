#pragma once

#include <functional>
#include <mutex>
#include <ostream>
#include <string>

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

} // namespace zelvaron::host
