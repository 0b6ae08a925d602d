#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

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

/** Where a JsonLineWriter's bytes go: a stream, or a file that a stop does not wait for. */
class IByteOutput
{
public:
    virtual ~IByteOutput() = default;

    /**
     * Writes data, then more, in order and whole, and returns how many bytes of the two went
     * out. Fewer than both means the output has failed or stopped waiting for its reader: the
     * caller takes it as ended and writes nothing more.
     */
    virtual std::size_t write(std::string_view data, std::string_view more = {}) = 0;

    /** Why it ended, once it has; may be empty. */
    virtual std::string failure() const { return {}; }
};

/** A stream as an IByteOutput, flushed after each write. The stream is not owned. */
class StreamOutput: public IByteOutput
{
public:
    explicit StreamOutput(std::ostream& stream): m_stream(stream) {}

    /** A stream cannot tell how much of a failed write went out: none is counted. */
    std::size_t write(std::string_view data, std::string_view more = {}) override;

private:
    std::ostream& m_stream;
};

/**
 * Writes each packet's JSON line to an output. The lines of the packets the dispatcher takes
 * together go out in one write and a flush at the end of the batch (or before kWriteBytes
 * would be exceeded; a longer line goes out on its own, uncopied), so a reader at the other end of a pipe sees every packet as soon as the
 * dispatcher is through with what came with it, and a busy host pays one write for many
 * lines instead of one or two for each. The output is not owned and must outlive the
 * observer's registration. Once a write fails the writer stops writing and failed() says so;
 * a broken pipe thus ends the output rather than the process (when SIGPIPE is ignored). Every
 * packet whose line did not go out whole, then or later, is counted in packetsNotWritten().
 */
class JsonLineWriter: public IPacketObserver
{
public:
    static constexpr std::size_t kWriteBytes = 64 * 1024;

    explicit JsonLineWriter(IByteOutput& output): m_output(output) {}
    explicit JsonLineWriter(std::ostream& stream);

    void onPacket(const ObservedPacket& packet) override;
    void onBatchEnd() override;

    /** Any thread may ask. */
    bool failed() const { return m_failed.load(); }
    std::uint64_t packetsNotWritten() const { return m_packetsNotWritten.load(); }
    /** The output's reason, once failed(); may be empty. */
    std::string failure() const { return m_output.failure(); }

private:
    /** Writes what has gathered. */
    void writeOut();

    std::unique_ptr<StreamOutput> m_ownOutput; //< For a stream.
    IByteOutput& m_output;
    std::string m_gathered;
    /** Where each gathered line ends, newline included: a short write cuts the count there. */
    std::vector<std::size_t> m_gatheredEnds;
    std::atomic<bool> m_failed{false};
    std::atomic<std::uint64_t> m_packetsNotWritten{0};
};

} // namespace zelvaron::host
