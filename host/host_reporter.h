#pragma once

#include <functional>
#include <string>

namespace zelvaron::host {

/**
 * Receives the host's warnings and errors about the plug-in's behaviour (a refused frame, a
 * settings error, an unrecognised packet), one line of text each without a newline or the
 * program's name. A session calls it one call at a time, from its dispatching thread. An
 * empty function discards them.
 */
using HostReporter = std::function<void(const std::string& message)>;

} // namespace zelvaron::host
