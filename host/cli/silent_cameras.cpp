/*
 * Picks out the cameras that were sent messages but have no packets, and words a fault for each.
 * The cause is sought in the log from the general to the particular: the engine's failures first,
 * then the camera's own.
 */
#include "host/cli/silent_cameras.h"

#include <sstream>

#include "host/cli/plugin_log.h"

namespace zelvaron::host {

namespace {

std::optional<std::string> firstAgentFailure(const std::string& log, const std::string& camera)
{
    const std::string prefix = deviceLogPrefix(camera);
    std::istringstream lines(log);
    for (std::string line; std::getline(lines, line);)
    {
        // The prefix must open the line, so a line that mentions this camera further on does not
        // count.
        if (line.rfind(prefix, 0) == 0 && line.find(" exception: ") != std::string::npos)
            return line;
    }
    return std::nullopt;
}

std::string likelyCause(const std::optional<std::string>& log, const std::string& camera)
{
    if (!log)
        return "the plug-in wrote no log of this run in the working directory";
    std::istringstream lines(*log);
    const std::vector<std::string> engineFailures = engineExceptionLines(lines);
    // An engine failure wins even if the camera's agent failed too, and every silent camera then
    // gets the same first line.
    if (!engineFailures.empty())
        return "likely cause, from the plug-in's log: " + engineFailures.front();
    if (const std::optional<std::string> failure = firstAgentFailure(*log, camera))
        return "likely cause, from the plug-in's log: " + *failure;
    return "the plug-in's log names no cause";
}

} // namespace

std::vector<std::string> silentCameraFaults(
    const RunFigures& figures, const std::optional<std::string>& pluginLog)
{
    std::vector<std::string> faults;
    for (const CameraFigures& camera: figures.cameras)
    {
        // Packets of one kind are enough to count as delivery.
        if (camera.messagesPublished == 0 || camera.eventPackets > 0 || camera.objectPackets > 0)
            continue;
        faults.push_back("camera " + camera.camera + ": sent "
            + std::to_string(camera.messagesPublished)
            + " messages, the plug-in delivered nothing for it; "
            + likelyCause(pluginLog, camera.camera));
    }
    return faults;
}

} // namespace zelvaron::host
