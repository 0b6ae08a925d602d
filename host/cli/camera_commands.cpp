/*
 * Turns the text of --add-cameras and --commands into camera changes. CommandLineSource collects
 * bytes and hands out whole lines, parseCameraCommandLine() turns each into commands, and the
 * caller carries them out. The number for made-up camera ids belongs to the caller, so ids stay
 * distinct across lines as long as it passes the same counter.
 */
#include "host/cli/camera_commands.h"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <stdexcept>

#include <fcntl.h>
#include <unistd.h>

#include "host/uuid_text.h"

namespace zelvaron::host {

namespace {

// The error texts below spell this limit out as 100000, so they have to change with it.
constexpr std::uint64_t kMostCamerasAtOnce = 100000;

// from_chars() takes no leading blank or plus sign and reports overflow; comparing stop with end
// refuses a tail, as in "12x". That case still writes 12 to *count, so the value counts only when
// this returns true.
bool parseCount(const std::string& text, std::uint64_t* count)
{
    const char* const end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, *count);
    return !text.empty() && error == std::errc() && stop == end && *count >= 1
        && *count <= kMostCamerasAtOnce;
}

} // namespace

std::string cameraIdOfNumber(std::uint64_t number)
{
    char text[64];
    // The mask keeps 48 bits, exactly the 12 digits of the last group. They are hexadecimal:
    // number 10 ends in 00000000000A.
    std::snprintf(text, sizeof(text), "{5A3C1E00-0000-4000-8000-%012llX}",
        (unsigned long long) (number & 0xFFFFFFFFFFFFULL));
    return text;
}

std::string parseCameraCommandLine(
    const std::string& line, std::vector<CameraCommand>& commands, std::uint64_t& nextNumber)
{
    std::istringstream words(line);
    std::string verb;
    std::string argument;
    std::string extra;
    // Words that are not there stay empty, and a third word lands in extra, which makes the line
    // an error.
    words >> verb >> argument >> extra;
    if (verb.empty() || verb[0] == '#')
        return {};
    if (verb != "add" && verb != "remove" && verb != "add-cameras")
        return "unknown command \"" + verb + "\" (add, remove, add-cameras)";
    if (!extra.empty() || argument.empty())
        return "expects \"add {UUID}\", \"remove {UUID}\" or \"add-cameras COUNT\", got \"" + line
            + "\"";
    if (verb == "add" || verb == "remove")
    {
        if (!isBracedUuidText(argument))
            return verb + " expects a braced UUID, got \"" + argument + "\"";
        commands.push_back(
            {verb == "add" ? CameraCommand::Kind::add : CameraCommand::Kind::remove, argument});
        return {};
    }
    std::uint64_t count = 0;
    if (!parseCount(argument, &count))
        return "add-cameras expects a count from 1 to 100000, got \"" + argument + "\"";
    // The count is checked before this loop, so a bad line leaves both commands and nextNumber
    // untouched. With nextNumber 7 and count 2 the ids are those of 7 and 8, and 9 is left for the
    // next line.
    for (std::uint64_t i = 0; i < count; ++i)
        commands.push_back({CameraCommand::Kind::add, cameraIdOfNumber(nextNumber++)});
    return {};
}

std::string parseScheduledCameras(const std::string& text, ScheduledCameras* scheduled)
{
    const std::string error =
        "--add-cameras expects COUNT@SECONDS (COUNT 1 to 100000), got \"" + text + "\"";
    const std::size_t at = text.find('@');
    if (at == std::string::npos)
        return error;
    std::uint64_t count = 0;
    if (!parseCount(text.substr(0, at), &count))
        return error;
    const std::string seconds = text.substr(at + 1);
    char* stop = nullptr;
    // strtod() sets errno on a range error but never clears it, so an older value would look like
    // a failure.
    errno = 0;
    const double value = std::strtod(seconds.c_str(), &stop);
    // strtod() accepts more than the format allows, such as hexadecimal, "inf" and a leading plus.
    // The upper bound of 1e9 keeps the microseconds at 1e15, well within 64 bits.
    if (seconds.empty() || seconds.front() == '+'
        || seconds.find_first_of("xX ") != std::string::npos || errno != 0
        || stop != seconds.c_str() + seconds.size() || !std::isfinite(value) || value < 0
        || value > 1e9)
    {
        return error;
    }
    scheduled->count = count;
    scheduled->after = std::chrono::microseconds(std::llround(value * 1e6));
    return {};
}

CommandLineSource::CommandLineSource(const std::string& path)
{
    if (path == "-")
    {
        m_fd = STDIN_FILENO;
        const int flags = ::fcntl(m_fd, F_GETFL);
        // The flags are kept only if the switch worked. They belong to the open file itself, which
        // other processes such as the shell may share, so the destructor puts them back.
        if (flags >= 0 && ::fcntl(m_fd, F_SETFL, flags | O_NONBLOCK) == 0)
            m_stdinFlags = flags;
        return;
    }
    // Without waiting for a FIFO's writer: the run goes on meanwhile.
    m_fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (m_fd < 0)
        throw std::runtime_error("cannot open the commands " + path + ": " + std::strerror(errno));
    m_ownFd = true;
}

CommandLineSource::~CommandLineSource()
{
    if (m_stdinFlags)
        (void) ::fcntl(m_fd, F_SETFL, *m_stdinFlags);
    if (m_ownFd)
        ::close(m_fd);
}

std::vector<std::string> CommandLineSource::newLines()
{
    char buffer[4096];
    for (;;)
    {
        const ssize_t got = ::read(m_fd, buffer, sizeof(buffer));
        if (got > 0)
        {
            m_pending.append(buffer, (std::size_t) got);
            continue;
        }
        // 0: the end of a file, or no writer on a FIFO for now; either way, nothing more yet.
        if (got < 0 && errno == EINTR)
            continue;
        break;
    }
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t end; (end = m_pending.find('\n', start)) != std::string::npos; start = end + 1)
    {
        std::string line = m_pending.substr(start, end - start);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        lines.push_back(std::move(line));
    }
    // Drops the lines handed out and keeps an unfinished tail, which the next call completes.
    m_pending.erase(0, start);
    return lines;
}

} // namespace zelvaron::host
