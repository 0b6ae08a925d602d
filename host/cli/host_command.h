#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "host/cli/stop_signal.h"

namespace zelvaron::host {

/**
 * The whole zelvaron-host program after its signal set-up: parses the arguments (those after
 * the program name), loads the plug-in, runs it and releases it. Packets go to out (or the
 * --output file), the host's messages to err, each "zelvaron-host: ..." on one line. Every
 * packet is checked as the server would (packetViolations) and each fault reported on err. The
 * run ends at --duration or when stop is requested.
 *
 * With --replay the recording is read first; the run creates an agent for every camera it names
 * (or those of --camera), publishes its messages from a thread of its own to the engine's
 * service port once the relay has subscribed there, keeps the frames going, and ends a short
 * drain time after the last message. Meanwhile err carries the live view (unless --quiet), and
 * at the end the summary table; --summary-json writes the figures in any mode.
 *
 * Returns the exit status: 0 for a finished run, --manifests or --help; 1 when the library
 * cannot be loaded or driven, the recording cannot be read, an output cannot be written or the
 * replay fails; 2 for a bad command line; 3 when --strict is given and a packet broke a rule.
 */
int runHostCommand(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err,
    StopSignal& stop);

} // namespace zelvaron::host
