/*
 * Reads the host's command line into a HostOptions and writes its help text, both driven by one
 * table of option definitions. Each row of the table joins a name, a value placeholder and a help
 * text to a function that checks a value and stores it. The parser finds the row for an argument,
 * hands the value to that function and stops at the first error; checks on combinations of options
 * follow once every argument has been read. Errors travel as strings throughout, and an empty
 * string means success.
 */
#include "host/cli/host_options.h"

#include <cctype>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "host/uuid_text.h"
#include "tools/publisher.h"

namespace zelvaron::host {

namespace {

// Takes a decimal number only if it fills the whole text: "12ms" is refused because reading stops
// at the m, and so are a leading blank and a plus sign. A number too large for 64 bits comes back
// as an error from std::from_chars, which then leaves *value as it was.
bool parseInteger(const std::string& text, std::int64_t* value)
{
    const char* const end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, *value);
    return !text.empty() && error == std::errc() && stop == end;
}

// Not std::from_chars: GCC 10's library (the portable build's) has it for integers only.
// strtod reads the same decimal forms in the "C" locale this program keeps; the forms it takes
// beyond those (leading blanks, a plus sign, hexadecimal) are refused first.
bool parseReal(const std::string& text, double* value)
{
    if (text.empty() || std::isspace(static_cast<unsigned char>(text.front()))
        || text.front() == '+' || text.find_first_of("xX") != std::string::npos)
    {
        return false;
    }
    char* stop = nullptr;
    // strtod reports an overflow such as 1e999 through errno but does not clear it on success, so
    // a value left by an earlier call would make a good number look bad.
    errno = 0;
    *value = std::strtod(text.c_str(), &stop);
    // Comparing with the full size refuses trailing text such as "5s". The finite test is needed
    // because strtod reads "inf" and "nan" without an error. *value has been written even when
    // this returns false, so callers must look at the result first.
    return errno == 0 && stop == text.c_str() + text.size() && std::isfinite(*value);
}

// Splits at the first equals sign, so "a=b=c" gives the name "a" and the value "b=c". "a=" is
// taken with an empty value, while "=b" is refused for want of a name.
std::string parseSetting(const std::string& option, const std::string& text, SettingValues& into)
{
    const std::size_t equals = text.find('=');
    if (equals == std::string::npos || equals == 0)
        return option + " expects NAME=VALUE, got \"" + text + "\"";
    // Pairs are appended in command-line order and a repeated name is not merged here; both
    // entries stay in the list.
    into.emplace_back(text.substr(0, equals), text.substr(equals + 1));
    return {};
}

using Apply = std::function<std::string(HostOptions& options, const std::string& value)>;

/** A flag: giving the option sets the member. */
Apply setFlag(bool HostOptions::*member)
{
    // The member pointer is captured by value because the returned function lives on in the option
    // table, long after this call has ended.
    return [member](HostOptions& o, const std::string&) -> std::string
    {
        // The value is ignored: parseHostOptions has already refused one for an option whose
        // valueName is empty.
        o.*member = true;
        return {};
    };
}

/** A file or library path; an empty one is refused with the error given. */
Apply setPath(std::string HostOptions::*member, std::string error)
{
    // The path is not opened or looked up here, only tested for being empty. If the option is
    // repeated, the last path replaces the earlier one.
    return [member, error](HostOptions& o, const std::string& v) -> std::string
    {
        if (v.empty())
            return error;
        o.*member = v;
        return {};
    };
}

/** Frames or messages per second: above 0 and at most a million. */
template <class Member>
Apply setPerSecond(Member HostOptions::*member, std::string option)
{
    // The assignment only needs a member that accepts a double, which is why the member's type is
    // a template parameter.
    return [member, option](HostOptions& o, const std::string& v) -> std::string
    {
        double perSecond = 0;
        // parseReal has already refused NaN, which would slip through both comparisons. 0.5 is
        // accepted, one frame or message every two seconds.
        if (!parseReal(v, &perSecond) || perSecond <= 0 || perSecond > 1e6)
            return option + " expects a number above 0 and at most 1000000, got \"" + v + "\"";
        o.*member = perSecond;
        return {};
    };
}

/**
 * --pace: "rate", "recorded" (1x) or a multiple such as "2x" or "0.5x", within what the
 * publisher takes.
 */
std::string applyPace(HostOptions& options, const std::string& value)
{
    // Clearing the pace lets a later "--pace rate" undo an earlier "--pace 2x", and also makes
    // "--pace rate" acceptable without --replay in the final checks.
    if (value == "rate")
    {
        options.recordedPace.reset();
        return {};
    }
    if (value == "recorded")
    {
        options.recordedPace = 1;
        return {};
    }
    // For "0.5x" the last character is cut off and "0.5" is parsed. "2xx" fails, since the
    // remaining "2x" still holds an x, which parseReal refuses. The limits are compared only after
    // the parse has succeeded.
    double multiple = 0;
    if (value.size() >= 2 && value.back() == 'x'
        && parseReal(value.substr(0, value.size() - 1), &multiple)
        && multiple >= tools::Publisher::kMinimumSpeed
        && multiple <= tools::Publisher::kMaximumSpeed)
    {
        options.recordedPace = multiple;
        return {};
    }
    // The range is spelled out as text, so a change to Publisher's two speed limits has to be
    // repeated in this message.
    return "--pace expects rate, recorded or a multiple of the recorded pace from 0.001x to "
           "1000x (2x, 0.5x), got \""
        + value + "\"";
}

// The order of the rows is the order in the help text. A name must start with "--" or the parser
// never looks it up, and an empty valueName is what marks an option as a flag.
std::vector<OptionDefinition> makeDefinitions()
{
    return {
        {"--plugin", "PATH",
            "the plug-in library to load (default: the one beside this program, else the one "
            "installed with it)",
            setPath(&HostOptions::pluginPath, "--plugin expects a path")},
        {"--camera", "ID", "one device agent for this camera id, a braced UUID (repeatable)",
            [](HostOptions& o, const std::string& v) -> std::string
            {
                if (!isBracedUuidText(v))
                {
                    return "--camera expects a braced UUID such as "
                           "{5A3C1E00-2B4D-4F60-8A7B-9C0D1E2F3A4B}, got \""
                        + v + "\"";
                }
                // Each use adds one more id in the order given; a repeated id is not dropped at
                // this point.
                o.cameraIds.push_back(v);
                return {};
            }},
        {"--engine-setting", "NAME=VALUE", "override an engine setting's default (repeatable)",
            [](HostOptions& o, const std::string& v)
            {
                return parseSetting("--engine-setting", v, o.engineSettings);
            }},
        {"--device-setting", "NAME=VALUE",
            "override a device agent setting's default, for every camera (repeatable)",
            [](HostOptions& o, const std::string& v)
            {
                return parseSetting("--device-setting", v, o.deviceSettings);
            }},
        {"--no-settings", "", "deliver no settings at all", setFlag(&HostOptions::noSettings)},
        {"--fps", "N", "frames per second delivered to every agent (default 10)",
            setPerSecond(&HostOptions::fps, "--fps")},
        {"--first-timestamp", "US", "timestamp of the first frame in microseconds (default: now)",
            [](HostOptions& o, const std::string& v) -> std::string
            {
                std::int64_t timestamp = 0;
                // Negative whole numbers are accepted; "1.5" is refused, because parsing stops at
                // the point.
                if (!parseInteger(v, &timestamp))
                    return "--first-timestamp expects whole microseconds, got \"" + v + "\"";
                o.firstTimestampUs = timestamp;
                return {};
            }},
        {"--duration", "SECONDS", "stop after this long (default: at SIGINT or SIGTERM)",
            [](HostOptions& o, const std::string& v) -> std::string
            {
                double seconds = 0;
                // A bound well inside the range of microseconds in 64 bits.
                if (!parseReal(v, &seconds) || seconds < 0 || seconds > 1e9)
                    return "--duration expects seconds, at least 0, got \"" + v + "\"";
                // Rounded to the nearest microsecond instead of cut off, so that a product falling
                // just under a whole number does not lose one: 2.5 gives 2500000. Zero is a valid
                // duration.
                o.durationUs = std::llround(seconds * 1e6);
                return {};
            }},
        {"--output", "FILE", "write the packets' JSON lines here (default: standard output)",
            setPath(&HostOptions::outputPath, "--output expects a file name")},
        {"--replay", "FILE",
            "publish the recording's messages (JSON Lines) to the plug-in, then stop",
            setPath(&HostOptions::replayPath, "--replay expects a file name")},
        {"--rate", "N", "messages per second of a replay (default 10)",
            setPerSecond(&HostOptions::rate, "--rate")},
        {"--pace", "PACE",
            "rate (the default: --rate messages per second), recorded (each message of a "
            "capture at its captured time) or a multiple of that such as 2x; a recording "
            "without times is played at --rate",
            applyPace},
        {"--quiet", "", "no live view of a replay's events and tracks on standard error",
            setFlag(&HostOptions::quiet)},
        {"--summary-json", "FILE", "write the summary's figures here as JSON",
            setPath(&HostOptions::summaryJsonPath, "--summary-json expects a file name")},
        {"--report", "FILE",
            "write an HTML page of the run: each camera's boxes, tracks, events and faults",
            setPath(&HostOptions::reportPath, "--report expects a file name")},
        {"--strict", "", "exit with status 3 if any packet breaks the server's rules",
            setFlag(&HostOptions::strict)},
        {"--manifests", "", "print the plug-in, engine and device agent manifests and exit",
            setFlag(&HostOptions::manifests)},
        {"--check", "",
            "check the installed library: what it needs, what it is, its settings, the ports",
            setFlag(&HostOptions::check)},
        {"--curve-keygen", "FILE",
            "write a new CURVE key pair to FILE as a CZMQ secret certificate (mode 0600) and "
            "its public certificate beside it (FILE less \"_secret\", else FILE.pub), never over "
            "a file; print its public key and exit",
            setPath(&HostOptions::curveKeygenPath, "--curve-keygen expects a file name")},
        {"--curve-server-key", "KEY",
            "the replay publishes with CURVE to this server public key (default: that of the "
            "engine setting CurveSecretKeyFile, if given)",
            [](HostOptions& o, const std::string& v)
            {
                o.curveServerKey = v;
                // Written out because a bare {} would give the compiler no return type to deduce;
                // the lambdas that return {} declare theirs.
                return std::string();
            }},
        {"--curve-secret-key-file", "FILE", "the replay's own CURVE key pair (default: a new one)",
            setPath(
                &HostOptions::curveSecretKeyFile, "--curve-secret-key-file expects a file name")},
        {"--commands", "FILE",
            "while the run goes, take camera commands from FILE (a file, a FIFO, or - for "
            "standard input), one a line: add {UUID}, remove {UUID}, add-cameras COUNT",
            setPath(&HostOptions::commandsPath, "--commands expects a file name")},
        {"--add-cameras", "COUNT@SECONDS",
            "SECONDS into the run, add COUNT cameras with ids of their own (repeatable)",
            [](HostOptions& o, const std::string& v) -> std::string
            {
                ScheduledCameras scheduled;
                const std::string error = parseScheduledCameras(v, &scheduled);
                // The entry is stored only when the whole value was understood, so a bad one
                // leaves the list untouched and its error goes back unchanged.
                if (error.empty())
                    o.scheduledCameras.push_back(scheduled);
                return error;
            }},
        {"--help", "", "show this text", setFlag(&HostOptions::help)},
    };
}

// Names must match exactly; a shortened form such as "--dur" is not found. The pointer stays valid
// for the rest of the run because it points into the static table.
const OptionDefinition* findDefinition(const std::string& name)
{
    for (const OptionDefinition& definition: hostOptionDefinitions())
    {
        if (definition.name == name)
            return &definition;
    }
    return nullptr;
}

} // namespace

const std::vector<OptionDefinition>& hostOptionDefinitions()
{
    // Built on the first call and then shared by the parser and the help text. The language
    // guarantees a single initialisation even if threads arrive together.
    static const std::vector<OptionDefinition> definitions = makeDefinitions();
    return definitions;
}

// Expects the arguments without the program's name, which would be refused as an unexpected
// argument. On an error, the options before the faulty one have already been stored in the
// caller's object.
std::string parseHostOptions(const std::vector<std::string>& arguments, HostOptions& options)
{
    for (std::size_t i = 0; i < arguments.size(); ++i)
    {
        const std::string& argument = arguments[i];
        // Handled apart since the table holds long names only. Parsing goes on after it, as after
        // --help, so a later mistake is still reported.
        if (argument == "-h")
        {
            options.help = true;
            continue;
        }
        if (argument.rfind("--", 0) != 0)
            return "unexpected argument \"" + argument + "\"";

        // With no equals sign this is npos, and substr then returns the whole argument as the
        // name. "--engine-setting=A=B" is cut at the first sign, leaving "A=B" for parseSetting to
        // split again.
        const std::size_t equals = argument.find('=');
        const std::string name = argument.substr(0, equals);
        const OptionDefinition* const definition = findDefinition(name);
        if (!definition)
            return "unknown option " + name;

        std::string value;
        if (definition->valueName.empty())
        {
            // Tests for the sign, not for a value, so "--quiet=" is refused too.
            if (equals != std::string::npos)
                return name + " takes no value";
        }
        else if (equals != std::string::npos)
        {
            // "--output=" yields an empty value here and does not reach for the next argument;
            // setPath then refuses it.
            value = argument.substr(equals + 1);
        }
        else
        {
            if (i + 1 >= arguments.size())
                return name + " expects " + definition->valueName;
            // The next argument is taken whatever it looks like, which lets "--commands -" name
            // standard input. Advancing i keeps the loop from reading the value as an option.
            value = arguments[++i];
        }

        if (std::string error = definition->apply(options, value); !error.empty())
            return error;
    }
    // Combinations are checked after the loop so that the order of options does not matter: --rate
    // may come before or after --replay.
    if (options.rate && options.replayPath.empty())
        return "--rate needs --replay";
    if (options.recordedPace && options.replayPath.empty())
        return "--pace needs --replay";
    if (options.check && (!options.replayPath.empty() || options.manifests))
        return "--check goes with neither --replay nor --manifests";
    if (!options.reportPath.empty() && (options.check || options.manifests))
        return "--report goes with neither --check nor --manifests";
    return {};
}

// The option list is generated from the table, so a new row shows up by itself.
std::string hostUsage()
{
    // Laid out as GNU programs lay out their help, which help2man turns into the manual page:
    // an option's text in the second column (on a line of its own after a long option), and
    // each further part under a heading of its own.
    constexpr std::size_t kTextColumn = 30;
    constexpr std::size_t kLineWidth = 79;
    std::string text =
        "Usage: zelvaron-host [OPTION]...\n"
        "Loads an analytics plug-in library and drives it as the video-management server\n"
        "does: creates its engine and one device agent per camera, delivers settings and\n"
        "video frames, and writes one JSON line per metadata packet received.\n"
        "\n"
        "Options:\n";
    for (const OptionDefinition& definition: hostOptionDefinitions())
    {
        std::string left = "  " + definition.name;
        if (!definition.valueName.empty())
            left += " " + definition.valueName;
        // At least two blanks must separate the columns. "  --fps N" is 9 characters and shares
        // its line with the text; "  --device-setting NAME=VALUE" is 29, and 29 + 2 exceeds 30, so
        // it gets a line of its own.
        if (left.size() + 2 > kTextColumn)
        {
            text += left + "\n";
            left.clear();
        }
        // Pads to the second column; after the clear above, this gives a line of 30 blanks.
        left.resize(kTextColumn, ' ');
        // Wrapped at the width of a terminal, each further line in the second column.
        std::string line = left;
        std::size_t start = 0;
        while (start < definition.help.size())
        {
            std::size_t end = definition.help.find(' ', start);
            if (end == std::string::npos)
                end = definition.help.size();
            const std::string word = definition.help.substr(start, end - start);
            // A line longer than the column already holds a word. Only then can it wrap or need a
            // blank, so a word too long for any line is written whole instead of wrapping forever.
            // A line of 70 still takes a word of 8 (70 + 1 + 8 = 79), but not one of 9.
            if (line.size() > kTextColumn && line.size() + 1 + word.size() > kLineWidth)
            {
                text += line + "\n";
                line.assign(kTextColumn, ' ');
            }
            else if (line.size() > kTextColumn)
            {
                line += ' ';
            }
            line += word;
            // Steps over the blank; after the last word this lands beyond the text and ends the
            // loop.
            start = end + 1;
        }
        // The loop writes a line only when the next word overflows it, so the last one is still
        // pending here.
        text += line + "\n";
    }
    // Unlike the option list, these parts are fixed text: a change to the behaviour or exit codes
    // they describe has to be carried over by hand.
    text += "\n"
            "Replay:\n"
            "  With --replay the host publishes the recording's messages to the engine's\n"
            "  service port itself, once the plug-in listens there, creates one device agent\n"
            "  per camera the recording names (unless --camera is given), shows a live view\n"
            "  on standard error, and ends a moment after the last message with a summary\n"
            "  per camera. Every packet is checked as the server would check it; each fault\n"
            "  is reported, and so is a camera that was sent messages but got nothing from\n"
            "  the plug-in.\n"
            "  With --pace recorded, a capture of zelvaron-capture is published at the times\n"
            "  its messages arrived (2x: twice as fast), so that its gaps and bursts reach the\n"
            "  plug-in as they came; a plain recording has no times and is played at --rate.\n"
            "\n"
            "Report:\n"
            "  --report writes one self-contained page (open it from disk in any browser):\n"
            "  per camera a timeline of events, objects and gaps, the boxes at any moment\n"
            "  with their tracks' paths, the summary, the faults with their packets and the\n"
            "  plug-in's exception lines. A long run is thinned for drawing; its counts stay\n"
            "  exact.\n"
            "\n"
            "Cameras that come and go:\n"
            "  Cameras come and go while the host runs as they do on a server: --add-cameras\n"
            "  COUNT@SECONDS adds COUNT cameras (ids {5A3C1E00-0000-4000-8000-000000000001}\n"
            "  and on) SECONDS into the run, and --commands FILE takes lines as they are\n"
            "  written to FILE: \"add {UUID}\" makes an agent for that camera with the\n"
            "  settings the others got, \"remove {UUID}\" releases that camera's agents,\n"
            "  \"add-cameras COUNT\" adds COUNT of the host's own ids; each is reported on\n"
            "  standard error as it is done.\n"
            "\n"
            "Checks:\n"
            "  --check and --manifests load the library in a scratch folder, never in the\n"
            "  working directory, where a server's log would be rotated by it. --check tells\n"
            "  each library or symbol version the library lacks on this system, prints the\n"
            "  plug-in's name, version and engine settings, gives them to an engine and\n"
            "  tells what it says against them, and whether the service port is free where\n"
            "  the engine would listen (--engine-setting ServicePort=N, ServiceAddress=A or\n"
            "  AllowedPublishers=L to check the server's values).\n"
            "\n"
            "Exit status:\n"
            "  0   the run ended (by --duration, a signal or the end of a replay)\n"
            "  1   the plug-in could not be loaded or driven, a file could not be read or\n"
            "      written, the replay failed, or --check found a problem\n"
            "  2   a bad command line\n"
            "  3   with --strict: a packet broke one of the server's rules, or a camera was\n"
            "      sent messages and got nothing\n"
            "  4   the packets' output is incomplete (a write failed, or a stop did not wait\n"
            "      for a reader that stopped reading: the summary counts the packets not\n"
            "      written), whatever else went wrong\n";
    return text;
}

} // namespace zelvaron::host
