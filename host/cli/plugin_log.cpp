/*
 * Reads figures and failure lines out of the plug-in's log, and decides whether the log on disk
 * belongs to this run. The parsers take a stream and go through it line by line to its end.
 * PluginLogFile compares the file's state with the one noted at construction and returns the whole
 * text, while PluginLogFollower goes by the inode alone and returns only what was added since its
 * last call. Both must therefore be constructed before the plug-in can touch the file.
 */
#include "host/cli/plugin_log.h"

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace zelvaron::host {

std::string deviceLogPrefix(const std::string& deviceId)
{
    // substr() stops at the end of a short id, so "{ab}" gives "_{ab}" and no padding.
    return "[device" + ("_" + deviceId).substr(0, 10) + "..}] ";
}

ExceptionLines countExceptionLines(std::istream& log, const std::string& printPrefix)
{
    static const std::string kMarker = " exception: ";
    ExceptionLines lines;
    for (std::string line; std::getline(log, line);)
    {
        if (line.compare(0, printPrefix.size(), printPrefix) != 0)
            continue;
        // Starting behind the prefix keeps the operation's length from going negative.
        const std::size_t marker = line.find(kMarker, printPrefix.size());
        if (marker == std::string::npos)
            continue;
        ++lines.total;
        ++lines.byOperation[line.substr(printPrefix.size(), marker - printPrefix.size())];
    }
    return lines;
}

std::vector<std::string> engineExceptionLines(std::istream& log)
{
    std::vector<std::string> lines;
    for (std::string line; std::getline(log, line);)
    {
        // rfind() with position 0 can match only at the start of the line.
        if (line.rfind("[engine", 0) == 0 && line.find(" exception: ") != std::string::npos)
            lines.push_back(line);
    }
    return lines;
}

bool PluginLogFile::State::operator==(const State& other) const
{
    // A rotated log differs by inode, an appended one by size, and one rewritten to the same
    // length by its modification time.
    return device == other.device && inode == other.inode && size == other.size
        && modifiedNs == other.modifiedNs;
}

std::optional<PluginLogFile::State> PluginLogFile::stateOf(const std::string& path)
{
    struct stat status
    {};
    if (::stat(path.c_str(), &status) != 0)
        return std::nullopt;
    return State{static_cast<std::uint64_t>(status.st_dev),
        static_cast<std::uint64_t>(status.st_ino), static_cast<std::int64_t>(status.st_size),
        static_cast<std::int64_t>(status.st_mtim.tv_sec) * 1'000'000'000
            + static_cast<std::int64_t>(status.st_mtim.tv_nsec)};
}

PluginLogFile::PluginLogFile(std::string path): m_path(std::move(path)), m_before(stateOf(m_path))
{}

std::optional<std::string> PluginLogFile::textOfThisRun() const
{
    const std::optional<State> now = stateOf(m_path);
    // With no file at construction m_before is empty, so a file found now counts as this run's.
    if (!now || (m_before && *m_before == *now))
        return std::nullopt;
    std::ifstream file(m_path, std::ios::in | std::ios::binary);
    if (!file)
        return std::nullopt;
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

namespace {

std::optional<std::uint64_t> inodeOf(const std::string& path)
{
    struct stat status
    {};
    if (::stat(path.c_str(), &status) != 0)
        return std::nullopt;
    return static_cast<std::uint64_t>(status.st_ino);
}

} // namespace

PluginLogFollower::PluginLogFollower(std::string path):
    m_path(std::move(path)),
    m_inodeBefore(inodeOf(m_path))
{}

std::vector<std::string> PluginLogFollower::newLines()
{
    std::vector<std::string> lines;
    const std::optional<std::uint64_t> inode = inodeOf(m_path);
    // If there was no file at construction, m_inodeBefore is empty and whichever file appears is
    // read.
    if (!inode || inode == m_inodeBefore)
        return lines;
    // Another file has taken the name, or this is the first one read: the old offset and
    // unfinished line do not apply to it.
    if (inode != m_inode)
    {
        m_inode = inode;
        m_offset = 0;
        m_partial.clear();
    }
    std::ifstream file(m_path, std::ios::in | std::ios::binary);
    if (!file || !file.seekg(static_cast<std::streamoff>(m_offset)))
        return lines;
    std::ostringstream added;
    added << file.rdbuf();
    const std::string text = added.str();
    // The offset counts all bytes read, including those of an unfinished line, which waits in
    // m_partial and is not read again.
    m_offset += text.size();
    m_partial += text;
    std::size_t start = 0;
    for (std::size_t end = m_partial.find('\n'); end != std::string::npos;
         end = m_partial.find('\n', start))
    {
        lines.push_back(m_partial.substr(start, end - start));
        start = end + 1;
    }
    // Keeps what follows the last newline: "first\nsec" returns "first" and leaves "sec" for the
    // next call to complete.
    m_partial.erase(0, start);
    return lines;
}

PluginCameraCounts pluginCameraCounts(std::istream& log, const std::string& cameraId)
{
    // The closing blank keeps an id that merely begins with cameraId from matching.
    const std::string marker = "threadFuncZeromqProcess statistics camera=" + cameraId + " ";
    PluginCameraCounts last;
    for (std::string line; std::getline(log, line);)
    {
        const std::size_t at = line.find(marker);
        if (at == std::string::npos)
            continue;
        PluginCameraCounts counts;
        const std::pair<const char*, std::uint64_t*> fields[] = {
            {"messages_received", &counts.messagesReceived},
            {"messages_before_first_frame", &counts.messagesBeforeFirstFrame},
            {"event_packets", &counts.eventPackets},
            {"object_packets", &counts.objectPackets},
            {"exception_messages", &counts.exceptionMessages},
            {"refused_messages", &counts.refusedMessages},
        };
        for (const auto& [key, value]: fields)
        {
            // The blank and the "=" make the key match whole, so messages_received does not pick
            // up messages_received_per_s.
            const std::string piece = std::string(" ") + key + "=";
            const std::size_t found = line.find(piece, at);
            if (found != std::string::npos)
                *value = std::strtoull(line.c_str() + found + piece.size(), nullptr, 10);
        }
        // Replaces the figures as a whole: a key absent from this line reads as zero, not as an
        // earlier line's value.
        last = counts;
    }
    return last;
}

} // namespace zelvaron::host
