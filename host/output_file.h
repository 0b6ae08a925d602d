#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "host/line_sink.h"

namespace zelvaron::host {

/**
 * A file the host writes its packets to, which a stop never waits on for long: a FIFO or pipe
 * whose reader has stopped reading would otherwise hold the writing thread in write() for as
 * long as the reader sleeps, and with it the session's release and the process's exit. Writes
 * wait for the reader while no stop is requested; once the stop descriptor is readable, they
 * wait at most the grace period more, then the output ends and what was left is the caller's
 * to count. A write error (a full disk, a reader that went away) ends it at once.
 */
class OutputFile: public IByteOutput
{
public:
    /**
     * Takes fd (made non-blocking here) and closes it. stopFd becomes readable, and stays so,
     * once a stop is requested; it is not owned.
     */
    OutputFile(int fd, int stopFd, std::chrono::milliseconds stopGrace);
    ~OutputFile() override;

    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    /**
     * Opens path for writing, created or truncated. A FIFO with no reader yet is waited for,
     * until one opens it or the stop is requested (then an error). Null, with the error, when
     * it cannot be opened.
     */
    static std::unique_ptr<OutputFile> open(const std::string& path, int stopFd,
        std::chrono::milliseconds stopGrace, std::string& error);

    /** From one thread at a time. */
    std::size_t write(std::string_view data, std::string_view more = {}) override;
    std::string failure() const override { return m_failure; }

private:
    /** Waits until fd takes more or the grace after a stop is over; false for the latter. */
    bool waitWritable();

    const int m_fd;
    const int m_stopFd;
    const std::chrono::milliseconds m_stopGrace;
    bool m_stopSeen = false;
    std::chrono::steady_clock::time_point m_giveUpAt;
    bool m_ended = false;
    std::string m_failure;
};

} // namespace zelvaron::host
