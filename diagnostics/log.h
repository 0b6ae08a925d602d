#pragma once

#include <iosfwd>
#include <sstream>
#include <string>
#include <string_view>

namespace zelvaron::diagnostics {

/**
 * The process-wide diagnostic log, shared by the plug-in and the SDK classes.
 *
 * The first call, from whichever thread comes first (concurrent first calls all wait for it),
 * rotates the files "log_zelvaron_%d.log" 0..4 in the current working directory and opens a new
 * file 0. If that file cannot be opened, the stream stays on an unopened buffer and every write
 * fails silently for the rest of the process; there is no second attempt.
 *
 * The stream in use at the moment of the call (null while the log is silenced). Writers never
 * insert into it: they build a whole line and hand it to writeToLog(), whose lock keeps the lines
 * of different threads apart; the stream is handed out read-only, for inspection, and only
 * exchangeLogStream() may replace it.
 */
const std::ostream* logStream();

/**
 * Writes the text to the log stream in one insertion, under the log's lock, and flushes.
 * The text is expected to end with a newline. Never throws and never reports a failure.
 */
void writeToLog(const std::string& text) noexcept;

/**
 * Points the log at another stream (null silences it) and returns the one used before. The
 * first use's rotation still happens. Meant for tests that read what was logged.
 */
std::ostream* exchangeLogStream(std::ostream* stream);

/** "log_zelvaron_<n>.log" inside the directory (the working directory when it is empty). */
std::string logFileName(const std::string& directory, int number);

/**
 * The first use's file work, in the given directory: deletes file 4, renames 3..0 to 4..1
 * (each failure ignored), then opens file 0 truncated into the buffer. Returns whether the
 * buffer is open. The first use of the log calls it once with the working directory.
 */
bool rotateAndOpenLogFile(const std::string& directory, std::filebuf& buffer);

/**
 * One log line: the print prefix, then every inserted piece with nothing added between them;
 * the destructor adds the newline and writes the line in one insertion.
 *
 *     LogLine(printPrefix) << "settingsReceived" << " m_servicePort:" << port;
 */
class LogLine
{
public:
    explicit LogLine(std::string_view printPrefix);

    /** The print prefix and then the name of the writing operation, the line's first piece. */
    LogLine(std::string_view printPrefix, std::string_view name);
    ~LogLine();

    LogLine(const LogLine&) = delete;
    LogLine& operator=(const LogLine&) = delete;

    template <class T>
    LogLine& operator<<(const T& piece)
    {
        m_text << piece;
        return *this;
    }

private:
    std::ostringstream m_text;
};

} // namespace zelvaron::diagnostics
