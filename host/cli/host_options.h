#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "host/cli/camera_commands.h"
#include "host/settings_model.h"

namespace zelvaron::host {

/** The command line of zelvaron-host, parsed. */
struct HostOptions
{
    /** Empty: the plug-in library beside the executable (defaultPluginPath()). */
    std::string pluginPath;
    /** Braced UUID texts, in the order given; empty: one agent for the session's fixed id. */
    std::vector<std::string> cameraIds;
    SettingValues engineSettings;
    SettingValues deviceSettings;
    bool noSettings = false;
    double fps = 10;
    /** Unset: the current time when the run starts. */
    std::optional<std::int64_t> firstTimestampUs;
    /** Unset: until SIGINT or SIGTERM. */
    std::optional<std::int64_t> durationUs;
    /** Empty: standard output. */
    std::string outputPath;
    /** Non-empty: replay this recording into the plug-in's service port (see runHostCommand). */
    std::string replayPath;
    /** Messages per second of a replay; unset: 10, the pace the bundled recordings were made at. */
    std::optional<double> rate;
    /**
     * --pace recorded or Nx: a replay of a capture at its own times, sped up this many times;
     * a recording without times falls back to the rate. Unset: at the rate.
     */
    std::optional<double> recordedPace;
    /** No live view of a replay on the standard error. */
    bool quiet = false;
    /** Non-empty: the run's summary figures are written here as JSON. */
    std::string summaryJsonPath;
    /** Non-empty: an HTML report of the run is written here (RunReport, reportHtml). */
    std::string reportPath;
    /** Any packet the server would refuse makes the exit status 3. */
    bool strict = false;
    bool manifests = false;
    /** Look at the installed library instead of running it (runInstallationCheck). */
    bool check = false;
    /** Non-empty: write a new CURVE key pair to this file, print its public key and exit. */
    std::string curveKeygenPath;
    /**
     * The replay publishes with CURVE to this server public key. Empty: with the engine
     * setting CurveSecretKeyFile, the public key of that file; without it, NULL.
     */
    std::string curveServerKey;
    /** The replay's own key pair (a key file); empty: a new pair. */
    std::string curveSecretKeyFile;
    /** Non-empty: camera commands are read from here while the run goes (CommandLineSource). */
    std::string commandsPath;
    /** Cameras added at times into the run (--add-cameras), in the order given. */
    std::vector<ScheduledCameras> scheduledCameras;
    bool help = false;
};

/**
 * One option of the command line. Options that take a value accept both "--name VALUE" and
 * "--name=VALUE"; apply checks the value and returns an error text, empty when it is good.
 * New options are added as a field of HostOptions and an entry of hostOptionDefinitions().
 */
struct OptionDefinition
{
    std::string name; //< With its dashes: "--fps".
    std::string valueName; //< Empty for a flag.
    std::string help;
    std::function<std::string(HostOptions& options, const std::string& value)> apply;
};

/** Every option, in the order the usage text lists them. */
const std::vector<OptionDefinition>& hostOptionDefinitions();

/**
 * Parses the arguments that follow the program name into options (left at their defaults
 * first). Returns an empty text on success, or one line saying what is wrong (without the
 * program's name), leaving options partly filled. Repeated single-value options: the last wins.
 * Options that belong to a replay (--rate) are refused without --replay; --check goes with
 * neither --replay nor --manifests.
 */
std::string parseHostOptions(const std::vector<std::string>& arguments, HostOptions& options);

/** The usage text, several lines ending in a newline. */
std::string hostUsage();

} // namespace zelvaron::host
