// zelvaron-publish: plays a recording of analytics messages into the plug-in, standing in for
// the analytics server. Exit codes: 0 all sent, 1 failure (file, endpoint, ZeroMQ), 2 no
// subscriber within --wait, 64 bad command line, 130 interrupted.

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "product/constants.h"
#include "tools/command_line.h"
#include "tools/publisher.h"

using namespace zelvaron::tools;

namespace {

// report() puts this name before each line it prints, so output mixed into another program's log
// can be told apart.
constexpr const char* kName = "zelvaron-publish";

constexpr int kExitOk = 0;
constexpr int kExitFailure = 1;
constexpr int kExitNoSubscriber = 2;
// The value of EX_USAGE in sysexits.h, kept apart from 1 so that a script can tell a mistyped
// option from a run that failed.
constexpr int kExitUsage = 64;
// The shell's convention of 128 plus the signal number, here for SIGINT (2). SIGTERM gives the
// same code, because the stop flag does not tell which signal raised it.
constexpr int kExitInterrupted = 130;

// Laid out as GNU programs lay out their help, which help2man turns into the manual page.
constexpr const char* kUsage =
    "usage: zelvaron-publish [OPTION]... RECORDING\n"
    "Publishes each line of RECORDING (JSON Lines, one analytics message a line, blank lines\n"
    "skipped) unchanged as one ZeroMQ frame, from a publish socket that connects to the\n"
    "plug-in's service endpoint, standing in for the analytics server. Nothing is sent before\n"
    "the plug-in has subscribed.\n"
    "\n"
    "Options:\n"
    "  --endpoint URL            where to connect (default tcp://127.0.0.1:9911)\n"
    "  --rate N                  messages per second (default 10; 0 sends as fast as possible)\n"
    "  --loop N                  play the recording N times (default 1; 0 repeats until\n"
    "                            interrupted)\n"
    "  --camera ID               send every message to this camera: rewrites the routing\n"
    "                            prefix to the id, given with or without braces, in the host's\n"
    "                            letter case\n"
    "  --wait SECONDS            how long to wait for the subscriber (default 30; 0 waits\n"
    "                            without limit); then exit 2\n"
    "  --curve-server-key KEY    the plug-in's CURVE public key (40 characters, from\n"
    "                            zelvaron-host --check): connect with CURVE, encrypted\n"
    "  --curve-secret-key-file FILE\n"
    "                            this publisher's own key pair (a CZMQ secret certificate\n"
    "                            or a key file of the older form, mode 0600, made by\n"
    "                            zelvaron-host --curve-keygen or zcert_save); default: a new\n"
    "                            pair for each run\n"
    "  -h, --help                show this text\n"
    "\n"
    "Exit status:\n"
    "  0    every message was sent\n"
    "  1    a failure: the recording could not be read, the endpoint not used, or ZeroMQ\n"
    "       failed\n"
    "  2    no subscriber came within --wait\n"
    "  64   a bad command line\n"
    "  130  interrupted by SIGINT or SIGTERM\n";

// What parseCommandLine() fills in. A member keeps its default unless its option is given, and a
// repeated option overwrites the earlier value. The help text spells the same defaults out in
// words, the port included, so a change here needs one there.
struct CommandLine
{
    std::string endpoint =
        "tcp://127.0.0.1:" + std::to_string(zelvaron::product::kFallbackServicePort);
    // 0 means unpaced. Any other value below Publisher::kMinimumRate is refused while parsing.
    double rate = 10;
    int loops = 1;
    // Optional so that "not given" differs from "given but empty": --camera= sets an empty id,
    // which main() then refuses.
    std::optional<std::string> camera;
    // 0 means no limit, which run() turns into Publisher::kNoTimeout. Fractions are rounded up to
    // whole milliseconds, so 0.0001 waits 1 ms and not 0.
    double waitSeconds = 30;
    // Empty means the option was not given, and Publisher reads it the same way: no server key, no
    // CURVE.
    std::string curveServerKey;
    std::string curveSecretKeyFile;
    std::string recording;
    // When this is set, parsing stopped early and the recording may be empty, so main() has to
    // look at it before it calls run().
    bool help = false;
};

// Accepts what strtod() reads to the very end of the text: "2.5" and "1e3" pass, "5s" stops at the
// 's' and is refused. errno is cleared first because strtod() sets it on a range error but does
// not reset it on success.
double parseNumber(const std::string& option, const std::string& text)
{
    errno = 0;
    char* end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    // Empty text needs its own test: strtod() then leaves end at the terminator, which looks like
    // a full match with value 0. The isfinite() test refuses "inf" and "nan", which strtod()
    // accepts.
    if (text.empty() || *end != '\0' || errno == ERANGE || !std::isfinite(value) || value < 0)
        throw UsageError(option + " needs a number of 0 or more, got \"" + text + "\"");
    return value;
}

// Base 10 only, so "1e3" and "2.5" are refused at the first character that is not a digit. The
// upper bound keeps the cast to int below from changing the value, since long is wider than int on
// many platforms.
int parseCount(const std::string& option, const std::string& text)
{
    errno = 0;
    char* end = nullptr;
    const long value = std::strtol(text.c_str(), &end, 10);
    if (text.empty() || *end != '\0' || errno == ERANGE || value < 0 || value > INT32_MAX)
        throw UsageError(option + " needs a whole number of 0 or more, got \"" + text + "\"");
    return static_cast<int>(value);
}

// Walks the arguments once, left to right, and throws UsageError at the first one it cannot take.
// Options and the recording may come in either order.
CommandLine parseCommandLine(int argc, char** argv)
{
    CommandLine commandLine;
    bool haveRecording = false;
    for (int i = 1; i < argc; ++i)
    {
        std::string argument = argv[i];
        if (argument == "-h" || argument == "--help")
        {
            // Returns before the check for a recording, so --help works alone.
            commandLine.help = true;
            return commandLine;
        }
        // Only a leading "--" marks an option here, so "-" or "-x" is taken as the recording's
        // name.
        if (argument.rfind("--", 0) != 0 || argument == "--")
        {
            if (argument == "--")
            {
                if (i + 1 >= argc)
                    throw UsageError("no recording given after --");
                // The argument after "--" is taken as it stands, which lets a recording's name
                // begin with two dashes.
                argument = argv[++i];
            }
            if (haveRecording)
                throw UsageError(
                    "only one recording may be given, got a second: \"" + argument + "\"");
            commandLine.recording = argument;
            haveRecording = true;
            continue;
        }

        std::string option = argument;
        std::optional<std::string> value;
        // Split at the first '=' only, so a value may hold further ones: "--endpoint=a=b" gives
        // the value "a=b".
        if (const auto equals = argument.find('='); equals != std::string::npos)
        {
            option = argument.substr(0, equals);
            value = argument.substr(equals + 1);
        }
        // Gives the value after '=' if there was one, else the next argument. It holds i by
        // reference: advancing it here keeps the loop from reading the value again as an argument
        // of its own. Call it once per option.
        const auto takeValue = [&]() -> std::string
        {
            if (value)
                return *value;
            if (i + 1 >= argc)
                throw UsageError(option + " needs a value");
            return argv[++i];
        };

        if (option == "--endpoint")
            commandLine.endpoint = takeValue();
        else if (option == "--rate")
        {
            commandLine.rate = parseNumber(option, takeValue());
            // Publisher::publish() refuses such a rate too, but only after a subscriber has come,
            // and run() would then exit with 1 instead of the usage code.
            if (commandLine.rate != 0 && commandLine.rate < Publisher::kMinimumRate)
                throw UsageError("--rate needs 0 (unpaced) or at least 0.001 messages per second");
        }
        else if (option == "--loop")
            commandLine.loops = parseCount(option, takeValue());
        else if (option == "--camera")
            commandLine.camera = takeValue();
        else if (option == "--wait")
            commandLine.waitSeconds = parseNumber(option, takeValue());
        else if (option == "--curve-server-key")
            commandLine.curveServerKey = takeValue();
        else if (option == "--curve-secret-key-file")
            commandLine.curveSecretKeyFile = takeValue();
        else
            throw UsageError("unknown option \"" + option + "\"");
    }
    if (!haveRecording)
        throw UsageError("no recording given");
    return commandLine;
}

double seconds(std::chrono::steady_clock::duration duration)
{
    return std::chrono::duration<double>(duration).count();
}

// An elapsed time of zero gives 0 rather than a division by zero; 250 messages in 2.5 s give 100.
double messagesPerSecond(std::uint64_t sent, std::chrono::steady_clock::duration elapsed)
{
    const double s = seconds(elapsed);
    return s > 0 ? static_cast<double>(sent) / s : 0.0;
}

// Writes to standard error, which leaves standard output to the help text.
void report(const std::string& line)
{
    std::cerr << kName << ": " << line << std::endl;
}

// One decimal: 12.34 becomes "12.3". snprintf() keeps within the buffer, so a value with hundreds
// of digits is cut short instead of overrunning it.
std::string formatFixed(double value)
{
    char buffer[64];
    std::snprintf(buffer, sizeof(buffer), "%.1f", value);
    return buffer;
}

/** Prints "sent n/total" at most once a second, so a long run keeps a readable trail. */
class ProgressReporter
{
public:
    void operator()(const PublishProgress& progress)
    {
        if (progress.elapsed < m_nextReport)
            return;
        // Counted from this report and not from the time it was due, so a stall is not followed by
        // a burst of lines: a report at 1.4 s puts the next at 2.4 s or later.
        m_nextReport = progress.elapsed + std::chrono::seconds(1);
        // A total of 0 means the run repeats until stopped, so there is no total to show.
        const std::string of = progress.total ? "/" + std::to_string(progress.total) : "";
        report("sent " + std::to_string(progress.sent) + of + " messages ("
            + formatFixed(messagesPerSecond(progress.sent, progress.elapsed)) + " msg/s)");
    }

private:
    // Starts at one second, so a shorter run prints no progress at all.
    std::chrono::steady_clock::duration m_nextReport{std::chrono::seconds(1)};
};

// Does the work in a fixed order: read the recording, rewrite the prefixes, connect, wait for a
// subscriber, publish, close. The catch blocks turn a failure of reading, connecting or sending
// into one line on standard error and an exit code. A camera id must have passed
// cameraIdWithoutBraces() before this is called, since the rewriting stands outside those blocks.
int run(const CommandLine& commandLine)
{
    std::vector<RecordedMessage> recording;
    try
    {
        recording = readRecordingFile(commandLine.recording);
    }
    catch (const std::exception& error)
    {
        report(std::string("error: ") + error.what());
        return kExitFailure;
    }
    // Without this check the tool would wait for a subscriber, and publish() would then report
    // success for an empty list with nothing sent.
    if (recording.empty())
    {
        report("error: recording \"" + commandLine.recording + "\" holds no messages");
        return kExitFailure;
    }

    std::vector<std::string> messages = messageTexts(recording);
    if (commandLine.camera)
    {
        for (std::size_t i = 0; i < recording.size(); ++i)
        {
            // messages[i] and recording[i] are the same message; the text is changed in the first,
            // and the line number for the warning comes from the second.
            if (auto rewritten = withRoutingPrefix(messages[i], *commandLine.camera))
            {
                messages[i] = std::move(*rewritten);
            }
            else
            {
                report("warning: line " + std::to_string(recording[i].lineNumber)
                    + " does not begin with a routing prefix; sent unchanged");
            }
        }
    }

    // Up to this call the signals keep their earlier effect, so they can still end a long read at
    // once. From here on they only raise the flag, and each wait below has to be given it.
    const std::atomic<bool>& stop = stopOnSignals();
    Publisher::Options options;
    options.curveServerKey = commandLine.curveServerKey;
    options.curveSecretKeyFile = commandLine.curveSecretKeyFile;
    // Declared outside the try blocks, so each return below closes the socket through the
    // destructor, including those that never reach close().
    Publisher publisher(options);
    try
    {
        publisher.connect(commandLine.endpoint);
    }
    catch (const std::exception& error)
    {
        report(std::string("error: ") + error.what());
        return kExitFailure;
    }

    report(std::to_string(messages.size()) + " messages from \"" + commandLine.recording
        + "\"; waiting for a subscriber on " + commandLine.endpoint);
    // Waits past a year count as unlimited, which also keeps the conversion below in range.
    const auto wait = commandLine.waitSeconds == 0 || commandLine.waitSeconds > 366 * 24 * 3600.0
        ? Publisher::kNoTimeout
        : std::chrono::ceil<std::chrono::milliseconds>(
            std::chrono::duration<double>(commandLine.waitSeconds));

    try
    {
        // False means either that the time ran out or that the flag was raised; reading the flag
        // afterwards tells which exit code applies.
        if (!publisher.waitForSubscriber(wait, &stop))
        {
            if (stop.load())
            {
                report("interrupted before a subscriber came");
                return kExitInterrupted;
            }
            // A failed CURVE handshake brings no subscription and so ends here like an absent
            // plug-in, which is why the hint also names the keys when CURVE is in use.
            report("error: no subscriber on " + commandLine.endpoint + " within "
                + formatFixed(commandLine.waitSeconds)
                + (commandLine.curveServerKey.empty()
                        ? " s (is the plug-in's relay listening on that port?)"
                        : " s (is the plug-in's relay listening on that port, with that server "
                          "key, and does it list this publisher's key?)"));
            return kExitNoSubscriber;
        }

        const std::string pace = commandLine.rate > 0
            ? "at " + formatFixed(commandLine.rate) + " msg/s"
            : "as fast as the subscriber takes them";
        const std::string times = commandLine.loops == 0 ? ", repeating until interrupted"
            : commandLine.loops > 1 ? ", " + std::to_string(commandLine.loops) + " times"
                                    : "";
        report("subscriber connected; sending " + pace + times);

        ProgressReporter progress;
        // std::ref makes the callback use this reporter itself, where std::function would
        // otherwise keep a copy.
        const PublishResult result = publisher.publish(
            messages, commandLine.rate, commandLine.loops, std::ref(progress), &stop);
        // Closing before the summary means that the final line appears once the queue has drained
        // or its time limit has passed. The elapsed time was taken inside publish(), so draining
        // does not lower the reported rate.
        publisher.close();

        const std::string summary = std::to_string(result.sent) + " messages in "
            + formatFixed(seconds(result.elapsed)) + " s ("
            + formatFixed(messagesPerSecond(result.sent, result.elapsed)) + " msg/s)";
        if (result.stopped)
        {
            report("interrupted after " + summary);
            return kExitInterrupted;
        }
        report("sent " + summary);
        return kExitOk;
    }
    catch (const std::exception& error)
    {
        report(std::string("error: ") + error.what());
        return kExitFailure;
    }
}

} // namespace

int main(int argc, char** argv)
{
    // Declared outside the try block because it is still needed after parsing.
    CommandLine commandLine;
    try
    {
        commandLine = parseCommandLine(argc, argv);
        // Called only for the exception it throws on a bad id, so that the id is reported as a
        // usage error before the recording is read.
        if (commandLine.camera)
            cameraIdWithoutBraces(*commandLine.camera);
    }
    catch (const std::exception& error)
    {
        report(std::string("error: ") + error.what() + " (see --help)");
        return kExitUsage;
    }
    if (commandLine.help)
    {
        std::cout << kUsage;
        return kExitOk;
    }
    return run(commandLine);
}
