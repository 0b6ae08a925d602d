#pragma once

#include <optional>
#include <string>
#include <vector>

#include "host/cli/run_summary.h"

namespace zelvaron::host {

/**
 * The cameras of a replay that were sent messages but got no packet at all from the plug-in:
 * for each, one line (without the program's name) saying so and naming the likely cause from
 * the plug-in's log of this run: a failure line of the engine or its relay (a port it could not
 * bind, say), else the first failure line of the camera's own agent, else that the log names
 * none (or that there is no log of this run). The server's operator would see such a camera
 * stay empty with no other sign, so a replay counts each as a fault.
 */
std::vector<std::string> silentCameraFaults(
    const RunFigures& figures, const std::optional<std::string>& pluginLog);

} // namespace zelvaron::host
