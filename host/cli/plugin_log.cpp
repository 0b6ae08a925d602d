#include "host/cli/plugin_log.h"

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace zelvaron::host {

std::string deviceLogPrefix(const std::string& deviceId)
{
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
        if (line.rfind("[engine", 0) == 0 && line.find(" exception: ") != std::string::npos)
            lines.push_back(line);
    }
    return lines;
}

bool PluginLogFile::State::operator==(const State& other) const
{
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
    if (!now || (m_before && *m_before == *now))
        return std::nullopt;
    std::ifstream file(m_path, std::ios::in | std::ios::binary);
    if (!file)
        return std::nullopt;
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

PluginCameraCounts pluginCameraCounts(std::istream& log, const std::string& cameraId)
{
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
            const std::string piece = std::string(" ") + key + "=";
            const std::size_t found = line.find(piece, at);
            if (found != std::string::npos)
                *value = std::strtoull(line.c_str() + found + piece.size(), nullptr, 10);
        }
        last = counts;
    }
    return last;
}

} // namespace zelvaron::host
