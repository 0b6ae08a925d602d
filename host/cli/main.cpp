// zelvaron-host: drives a plug-in library as the video-management server does; see --help.

#include <signal.h>

#include <exception>
#include <iostream>
#include <string>
#include <vector>

#include "host/cli/host_command.h"
#include "host/cli/stop_signal.h"

int main(int argc, char** argv)
{
    try
    {
        // A reader that goes away ends the output, not the process: the session still has to
        // release the plug-in.
        signal(SIGPIPE, SIG_IGN);

        zelvaron::host::StopSignal stop;
        stop.installSignalHandlers();
        const std::vector<std::string> arguments(argv + 1, argv + argc);
        return zelvaron::host::runHostCommand(arguments, std::cout, std::cerr, stop);
    }
    catch (const std::exception& e)
    {
        std::cerr << "zelvaron-host: " << e.what() << std::endl;
        return 1;
    }
}
