// zelvaron-capture: records what the plug-in's relay really receives, for a replay elsewhere.
// Exit codes: 0 the capture ended (its duration, SIGINT or SIGTERM) and its file is complete,
// 1 nothing listened, the file could not be written or ZeroMQ failed, 2 a bad command line.

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "tools/capture.h"
#include "tools/command_line.h"
#include "tools/publisher.h"

using namespace zelvaron::tools;

namespace {

constexpr const char* kName = "zelvaron-capture";

constexpr int kExitOk = 0;
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

// Laid out for help2man as much as for a terminal: the usage line, what the program does,
// the options, then the sections a manual page has.
constexpr const char* kUsage =
    "Usage: zelvaron-capture --output FILE [--duration SECONDS] [--camera ID]...\n"
    "Record the analytics messages a running server's plug-in receives, with their times.\n"
    "\n"
    "Subscribes to the frames the plug-in's relay offers local tools on 127.0.0.1:688 and\n"
    "writes each, with its arrival time, to FILE, until the duration ends or SIGINT or\n"
    "SIGTERM; then it finishes the file and exits. It only listens: the relay never waits for\n"
    "it, and a capture that cannot keep up counts the frames it lost and says so at the end.\n"
    "Replay the file anywhere with zelvaron-host --replay FILE --pace recorded.\n"
    "\n"
    "Options:\n"
    "  --output FILE       the capture to write (replaced if it exists)\n"
    "  --duration SECONDS  stop after this long (default: at SIGINT or SIGTERM)\n"
    "  --camera ID         only this camera's frames, the id with or without braces, in the\n"
    "                      server's letter case (repeatable; default: every frame)\n"
    "  --endpoint URL      where the relay offers its frames (default tcp://127.0.0.1:688)\n"
    "  --wait SECONDS      how long to wait for the relay before giving up (default 10)\n"
    "  -h, --help          show this text and exit\n"
    "  --version           show the version and exit\n"
    "\n"
    "File format:\n"
    "  JSON Lines. The first line names the format ({\"zelvaron_capture\":1,...}); each\n"
    "  frame is a line {\"us\":T,\"text\":\"...\"}, T its arrival in microseconds after the\n"
    "  start and the frame a JSON string, or {\"us\":T,\"base64\":\"...\"} for a frame that is\n"
    "  not UTF-8, so that every frame replays byte for byte; the last line counts the frames\n"
    "  kept and lost.\n"
    "\n"
    "Exit status:\n"
    "  0  the capture ended and its file is complete (lost frames are counted in it)\n"
    "  1  nothing listened at the endpoint, the file could not be written, or ZeroMQ failed\n"
    "  2  a bad command line\n"
    "\n"
    "Examples:\n"
    "  zelvaron-capture --output site.jsonl --duration 600\n"
    "      ten minutes of every camera, on the server\n"
    "  zelvaron-capture --output cam7.jsonl --camera 6F1C2A9E-3B4D-4E8A-9C21-5A7D0B3E8F14\n"
    "      one camera, until Ctrl-C\n"
    "  zelvaron-host --replay site.jsonl --pace recorded --report site.html\n"
    "      the capture replayed elsewhere at its own pace, with a report\n";

// What parseCommandLine() gathers for main(). An option that is not given leaves its field at the
// default.
struct CommandLine
{
    CaptureOptions capture;
    std::string output;
    bool help = false;
    bool version = false;
};

// Reads a number of seconds that must fill the whole text: "1.5" passes, "1.5s" stops at the s and
// throws. Empty text needs a test of its own, because there end already points at the terminator.
// The bound of 1e9 keeps the callers' scaling well inside a 64-bit integer: 1e9 seconds are 1e15
// microseconds.
double parseSeconds(const std::string& option, const std::string& text)
{
    // strtod sets errno on a range error but does not clear it on success, so a leftover ERANGE
    // would reject a good number.
    errno = 0;
    char* end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    if (text.empty() || *end != '\0' || errno == ERANGE || !std::isfinite(value) || value < 0
        || value > 1e9)
        throw UsageError(option + " needs seconds, 0 or more, got \"" + text + "\"");
    return value;
}

// Goes through the arguments once and throws UsageError at the first bad one, even after --help:
// "--help --frobnicate" is an error. A repeated option replaces its earlier value, except
// --camera, which adds to the list.
CommandLine parseCommandLine(int argc, char** argv)
{
    CommandLine commandLine;
    for (int i = 1; i < argc; ++i)
    {
        std::string argument = argv[i];
        if (argument == "-h" || argument == "--help")
        {
            commandLine.help = true;
            continue;
        }
        if (argument == "--version")
        {
            commandLine.version = true;
            continue;
        }
        std::string value;
        const std::size_t equals = argument.find('=');
        // Splits at the first equals sign, so --output=a=b names the file a=b. The value is copied
        // out before resize() cuts the argument down to the option's name.
        const bool inlineValue = argument.rfind("--", 0) == 0 && equals != std::string::npos;
        if (inlineValue)
        {
            value = argument.substr(equals + 1);
            argument.resize(equals);
        }
        // Advances i when the value is the next argument, so it may be called only once per
        // option. It takes that argument whatever it looks like: in "--duration -1" the -1 reaches
        // parseSeconds().
        const auto takeValue = [&]() -> std::string
        {
            if (inlineValue)
                return value;
            if (i + 1 >= argc)
                throw UsageError(argument + " needs a value");
            return argv[++i];
        };
        if (argument == "--output")
        {
            commandLine.output = takeValue();
            // An inline value may be empty (--output=), which takeValue() does not refuse.
            if (commandLine.output.empty())
                throw UsageError("--output needs a file name");
        }
        else if (argument == "--duration")
        {
            commandLine.capture.duration =
                std::chrono::microseconds(std::llround(parseSeconds(argument, takeValue()) * 1e6));
        }
        else if (argument == "--camera")
        {
            const std::string camera = takeValue();
            // Called only for its check, so that a malformed id ends as a usage error before the
            // output file is opened. The id is kept as typed.
            try
            {
                (void) routingPrefixFor(camera);
            }
            catch (const std::invalid_argument& e)
            {
                throw UsageError(std::string("--camera: ") + e.what());
            }
            commandLine.capture.cameras.push_back(camera);
        }
        else if (argument == "--endpoint")
        {
            commandLine.capture.endpoint = takeValue();
        }
        else if (argument == "--wait")
        {
            commandLine.capture.connectWait =
                std::chrono::milliseconds(std::llround(parseSeconds(argument, takeValue()) * 1e3));
        }
        else
        {
            throw UsageError("unknown argument \"" + argument + "\"");
        }
    }
    // Checked after the loop, since --output may stand anywhere on the line.
    if (!commandLine.help && !commandLine.version && commandLine.output.empty())
        throw UsageError("--output FILE is needed");
    return commandLine;
}

// Decimal megabytes: 2,500,000 bytes give "2.5 MB", and less than 50,000 show as "0.0 MB". The
// largest 64-bit count takes 19 characters, so the buffer suffices.
std::string megabytes(std::uint64_t bytes)
{
    char text[32];
    std::snprintf(text, sizeof(text), "%.1f MB", static_cast<double>(bytes) / 1e6);
    return text;
}

} // namespace

int main(int argc, char** argv)
{
    std::mutex errLock;
    // Also handed to runCapture() for its own messages. The lock keeps lines whole if two threads
    // speak at once.
    const auto say = [&errLock](const std::string& line)
    {
        const std::lock_guard<std::mutex> lock(errLock);
        std::cerr << kName << ": " << line << std::endl;
    };

    CommandLine commandLine;
    try
    {
        commandLine = parseCommandLine(argc, argv);
    }
    catch (const UsageError& e)
    {
        say(std::string(e.what()) + " (see --help)");
        return kExitUsage;
    }
    if (commandLine.help)
    {
        std::cout << kUsage;
        return kExitOk;
    }
    if (commandLine.version)
    {
        std::cout << kName << " (Zelvaron Analytics Plugin) " ZELVARON_VERSION "\n";
        return kExitOk;
    }

    // Installed before the file is opened: from here on SIGINT and SIGTERM only set the flag, so
    // the capture can end in order and write its last line.
    const std::atomic<bool>& stop = stopOnSignals();
    // The stream need not set errno when it fails to open; zero then selects the general wording.
    errno = 0;
    // Empties an existing file at once, before the relay has been reached.
    std::ofstream file(commandLine.output, std::ios::binary | std::ios::trunc);
    if (!file)
    {
        say("cannot open " + commandLine.output + ": "
            + (errno ? std::strerror(errno) : "cannot open the file"));
        return kExitFailure;
    }

    CaptureResult result;
    try
    {
        result = runCapture(commandLine.capture, file, stop, say);
    }
    catch (const std::exception& e)
    {
        say(e.what());
        return kExitFailure;
    }
    // Closed by hand because the last buffered bytes may fail to reach the disk only now; close()
    // records that in the stream's state, which the check after the summary reads. The destructor
    // would drop the error.
    file.close();
    // Returns before the summary, so a failed connection yields this message alone.
    if (!result.connectError.empty())
    {
        say(result.connectError);
        return kExitFailure;
    }

    char seconds[32];
    std::snprintf(seconds, sizeof(seconds), "%.1f", static_cast<double>(result.durationUs) / 1e6);
    std::string summary =
        std::to_string(result.frames) + " frames in " + seconds + " s to " + commandLine.output;
    if (result.framesLost == 0)
        summary += "; none lost";
    else
        summary += "; " + std::to_string(result.framesLost) + " frames ("
            + megabytes(result.bytesLost) + ") LOST: writing " + commandLine.output
            + " could not keep up (a slow disk?); the relay and the cameras were not slowed";
    say(summary);
    // The summary is already out, so a failed write still tells how much was captured. The
    // capture's own error comes first; the stream's state also covers a failure in close().
    if (!result.error.empty() || !file)
    {
        say(result.error.empty() ? "cannot write " + commandLine.output : result.error);
        return kExitFailure;
    }
    return kExitOk;
}
