#pragma once

#include <atomic>
#include <cstddef>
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
 * Writes each packet's JSON line to a stream. The lines of the packets the dispatcher takes
 * together go out in one write and a flush at the end of the batch (or before kWriteBytes
 * would be exceeded; a longer line goes out on its own, uncopied), so a reader at the other end of a pipe sees every packet as soon as the
 * dispatcher is through with what came with it, and a busy host pays one write for many
 * lines instead of one or two for each. The stream is not owned and must outlive the
 * observer's registration. Once a write fails the writer stops writing and failed() says so;
 * a broken pipe thus ends the output rather than the process (when SIGPIPE is ignored).
 */
class JsonLineWriter: public IPacketObserver
{
public:
    static constexpr std::size_t kWriteBytes = 64 * 1024;

    explicit JsonLineWriter(std::ostream& stream): m_stream(stream) {}

    void onPacket(const ObservedPacket& packet) override;
    void onBatchEnd() override;

    /** Any thread may ask. */
    bool failed() const { return m_failed.load(); }

private:
    /** Writes what has gathered, and flushes. */
    void writeOut();
    /** Flushes the stream and notes whether it failed. */
    void flush();

    std::ostream& m_stream;
    std::string m_gathered;
    std::atomic<bool> m_failed{false};
};

} // namespace zelvaron::host
