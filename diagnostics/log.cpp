#include "diagnostics/log.h"

#include <cstdio>
#include <fstream>
#include <mutex>
#include <ostream>

namespace zelvaron::diagnostics {

namespace {

constexpr int kLogFileCount = 5;

// libstdc++'s file buffer takes no lock of its own, so the insertion of one line is guarded
// here; the lock is held only for the insertion and the flush.
std::mutex& logMutex()
{
    static std::mutex mutex;
    return mutex;
}

// Destroyed at process end: the stream first, then the buffer, which flushes and closes the
// file. Members are destroyed in reverse order of declaration.
struct ProcessLog
{
    std::filebuf buffer;
    std::ostream stream{&buffer};
    std::ostream* streamPointer = &stream;

    ProcessLog() { rotateAndOpenLogFile(std::string(), buffer); }
};

ProcessLog& processLog()
{
    // A function-local static is initialised exactly once, also when several threads make
    // their first call at the same moment; the others wait until it is done.
    static ProcessLog log;
    return log;
}

} // namespace

std::string logFileName(const std::string& directory, int number)
{
    char name[1024];
    std::snprintf(name, sizeof(name), "log_zelvaron_%d.log", number);
    if (directory.empty())
        return name;
    return directory + "/" + name;
}

bool rotateAndOpenLogFile(const std::string& directory, std::filebuf& buffer)
{
    std::remove(logFileName(directory, kLogFileCount - 1).c_str());
    for (int number = kLogFileCount - 2; number >= 0; --number)
    {
        std::rename(
            logFileName(directory, number).c_str(), logFileName(directory, number + 1).c_str());
    }
    return buffer.open(logFileName(directory, 0), std::ios::out | std::ios::trunc) != nullptr;
}

const std::ostream* logStream()
{
    ProcessLog& log = processLog();
    const std::lock_guard<std::mutex> lock(logMutex());
    return log.streamPointer;
}

void writeToLog(const std::string& text) noexcept
{
    try
    {
        std::ostream*& stream = processLog().streamPointer;
        const std::lock_guard<std::mutex> lock(logMutex());
        if (!stream)
            return;
        *stream << text << std::flush;
        // A failed write (an unopened file) must not silence later writes to a stream that
        // works, such as one a test redirected the log to.
        stream->clear();
    }
    catch (...)
    {
        // Logging never stops or fails its writer.
    }
}

std::ostream* exchangeLogStream(std::ostream* stream)
{
    std::ostream*& current = processLog().streamPointer;
    const std::lock_guard<std::mutex> lock(logMutex());
    std::ostream* const previous = current;
    current = stream;
    return previous;
}

LogLine::LogLine(std::string_view printPrefix)
{
    m_text << printPrefix;
}

LogLine::LogLine(std::string_view printPrefix, std::string_view name)
{
    m_text << printPrefix << name;
}

LogLine::~LogLine()
{
    try
    {
        m_text << '\n';
        writeToLog(m_text.str());
    }
    catch (...)
    {}
}

} // namespace zelvaron::diagnostics
