#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "host/stop_signal.h"

namespace zelvaron::host {

/**
 * The whole zelvaron-host program after its signal set-up: parses the arguments (those after
 * the program name), loads the plug-in, runs it and releases it. Packets go to out (or the
 * --output file), the host's messages to err, each "zelvaron-host: ..." on one line. The run
 * ends at --duration or when stop is requested.
 *
 * Returns the exit status: 0 for a finished run, --manifests or --help; 1 when the library
 * cannot be loaded or driven or the output cannot be written; 2 for a bad command line.
 */
int runHostCommand(
    const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err,
    StopSignal& stop);

} // namespace zelvaron::host
