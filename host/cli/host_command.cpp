#include "host/cli/host_command.h"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <sstream>

#include <nlohmann/json.hpp>

#include "host/declared_types.h"
#include "host/cli/frame_schedule.h"
#include "host/call_outcome.h"
#include "host/cli/host_options.h"
#include "host/cli/installation_check.h"
#include "host/line_sink.h"
#include "host/cli/live_view.h"
#include "host/packet_checker.h"
#include "host/plugin_host.h"
#include "host/cli/plugin_log.h"
#include "host/cli/replay_publisher.h"
#include "host/cli/scratch_directory.h"
#include "host/cli/silent_cameras.h"
#include "host/cli/run_summary.h"
#include "product/constants.h"
#include "tools/publisher.h"

namespace zelvaron::host {

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr const char* kProgram = "zelvaron-host: ";

constexpr double kDefaultReplayRate = 10;
// The relay binds some 5 s after the engine starts; this leaves room for a loaded machine.
constexpr std::chrono::milliseconds kRelaySubscriptionTimeout = 30s;
// After the last message: the relay's and the agent's hops, and the agent's handling.
constexpr Clock::duration kReplayDrain = 2s;
// How soon the run notices that a replay has ended, whatever the frame rate.
constexpr Clock::duration kReplayCheckPeriod = 100ms;

constexpr int kExitStrictViolations = 3;

std::int64_t nowUs()
{
    return std::chrono::duration_cast<std::chrono::microseconds>(
        std::chrono::system_clock::now().time_since_epoch()).count();
}

const nlohmann::ordered_json& memberOrNull(const nlohmann::ordered_json& object, const char* name)
{
    static const nlohmann::ordered_json kNull;
    if (!object.is_object())
        return kNull;
    const auto found = object.find(name);
    return found == object.end() ? kNull : *found;
}

int printManifests(PluginHost& host, const HostOptions& options, std::ostream& out)
{
    host.createPlugin();
    nlohmann::ordered_json manifests;
    manifests["plugin"] = host.pluginManifest();
    host.createEngine();
    manifests["engine"] = host.engineManifest();
    const std::string camera =
        options.cameraIds.empty() ? PluginHost::kDefaultCameraId : options.cameraIds.front();
    manifests["deviceAgent"] = host.addDeviceAgent(camera, "Camera 1").manifest();
    host.release();

    out << manifests.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace)
        << '\n';
    out.flush();
    return 0;
}

/**
 * The port the engine's relay listens on, from what the host delivered (servicePortOf); without
 * any settings delivery the engine keeps its initial port.
 */
int deliveredServicePort(const PluginHost& host, const HostOptions& options)
{
    if (options.noSettings)
        return zelvaron::product::kInitialServicePort;
    return servicePortOf(mergeSettings(
        settingDefaults(memberOrNull(host.pluginManifest(), "engineSettingsModel")),
        options.engineSettings).values);
}

/** What a run does besides frames; both may be empty. */
struct RunHooks
{
    /** Ends the run when true; asked at least every kReplayCheckPeriod. */
    std::function<bool()> done;
    /** Called once a second with the timestamp of the latest frame delivered, if any. */
    std::function<void(std::int64_t latestFrameTimestampUs)> everySecond;
};

/**
 * Delivers the frames until the duration has passed, a stop is requested, output fails or the
 * hooks say the run is done.
 */
void runFrames(PluginHost& host, const HostOptions& options, StopSignal& stop,
    const JsonLineWriter& writer, const RunHooks& hooks)
{
    const FrameSchedule schedule(options.firstTimestampUs.value_or(nowUs()), options.fps);
    const auto start = Clock::now();
    const std::int64_t frameCount = options.durationUs
        ? schedule.framesWithin(*options.durationUs)
        : std::numeric_limits<std::int64_t>::max();
    const auto end = options.durationUs
        ? start + std::chrono::microseconds(*options.durationUs)
        : Clock::time_point::max();
    const auto frameDue = [&](std::int64_t i)
    {
        return start + std::chrono::microseconds(schedule.offsetUs(i));
    };

    std::optional<std::int64_t> latestFrameUs;
    auto nextSecond = start + 1s;
    std::int64_t next = 0;
    // Each frame is due at its own time from the start: a late frame is sent at once and the
    // next ones keep their times, so the count for a duration never depends on the load.
    for (;;)
    {
        if (writer.failed() || (hooks.done && hooks.done()))
            return;
        const auto now = Clock::now();
        if (next < frameCount && frameDue(next) <= now)
        {
            latestFrameUs = schedule.timestampUs(next);
            host.pushFrameToAll(*latestFrameUs);
            ++next;
            continue;
        }
        if (hooks.everySecond && nextSecond <= now)
        {
            if (latestFrameUs)
                hooks.everySecond(*latestFrameUs);
            nextSecond += 1s;
            if (nextSecond <= now)
                nextSecond = now + 1s;
        }
        if (next >= frameCount && end <= now)
            return;

        auto wake = next < frameCount ? frameDue(next) : end;
        if (hooks.everySecond)
            wake = std::min(wake, nextSecond);
        if (hooks.done)
            wake = std::min(wake, now + kReplayCheckPeriod);
        if (stop.waitUntil(wake))
            return;
    }
}

/** The manifest's types, or none when the agent gives no readable manifest (reported). */
DeclaredTypes declaredTypesOf(PluginHost& host, const DeviceAgentConnection& agent)
{
    try
    {
        return DeclaredTypes(agent.manifest());
    }
    catch (const std::exception& e)
    {
        host.report("camera " + agent.deviceId() + ": " + e.what()
            + "; every type id it sends counts as undeclared");
        return DeclaredTypes();
    }
}

/** Opens a file for one of the run's outputs; an error line, or empty text. */
std::string openOutput(std::ofstream& file, const std::string& path, const char* what)
{
    file.open(path, std::ios::out | std::ios::trunc);
    if (file)
        return {};
    return std::string("cannot open the ") + what + " " + path + ": " + std::strerror(errno);
}

/** The figures of the run, with what the packets cannot tell filled in. */
RunFigures gatherFigures(const RunSummary& summary, const PacketChecker& checker,
    const std::optional<std::string>& log, const ReplayPlan* plan, std::uint64_t sent)
{
    RunFigures figures;
    figures.cameras = summary.figures();

    std::uint64_t publishedToAgents = 0;
    for (CameraFigures& camera: figures.cameras)
    {
        if (plan)
        {
            for (std::uint64_t i = 0; i < sent && i < plan->cameraOfMessage.size(); ++i)
            {
                if (plan->cameraOfMessage[i] == camera.camera)
                    ++camera.messagesPublished;
            }
            publishedToAgents += camera.messagesPublished;
        }
        if (log)
        {
            std::istringstream lines(*log);
            camera.exceptionLines = countExceptionLines(lines, deviceLogPrefix(camera.camera));
        }
        camera.violations = checker.violationCount(camera.camera);
    }
    figures.messagesForNoAgent = sent - publishedToAgents;
    return figures;
}

} // namespace

int runHostCommand(
    const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err,
    StopSignal& stop)
{
    LineSink errLines(err);
    const auto report = [&errLines](const std::string& message)
    {
        errLines.write(kProgram + message);
    };

    HostOptions options;
    if (const std::string error = parseHostOptions(arguments, options); !error.empty())
    {
        report(error + " (see --help)");
        return 2;
    }
    if (options.help)
    {
        out << hostUsage();
        out.flush();
        return 0;
    }

    std::optional<ReplayPlan> plan;
    if (!options.replayPath.empty())
    {
        try
        {
            plan = planReplay(
                nx::vms_server_plugins::analytics::sample::readRecordingFile(options.replayPath));
        }
        catch (const std::exception& e)
        {
            report(e.what());
            return 1;
        }
    }

    std::ofstream file;
    std::ostream* output = &out;
    if (!options.outputPath.empty())
    {
        if (const std::string error = openOutput(file, options.outputPath, "output file");
            !error.empty())
        {
            report(error);
            return 1;
        }
        output = &file;
    }
    std::ofstream summaryFile;
    if (!options.summaryJsonPath.empty())
    {
        if (const std::string error =
                openOutput(summaryFile, options.summaryJsonPath, "summary file");
            !error.empty())
        {
            report(error);
            return 1;
        }
    }

    // Declared before the session: the plug-in's threads reach them until it is released.
    JsonLineWriter writer(*output);
    PacketChecker checker(report);
    RunSummary summary;
    const bool liveViewOn = plan && !options.quiet;
    LiveView liveView([&errLines](const std::string& line) { errLines.write(line); });
    const PluginLogFile pluginLog;

    std::string pluginPath =
        options.pluginPath.empty() ? defaultPluginPath() : options.pluginPath;
    if (options.check)
    {
        try
        {
            return runInstallationCheck(pluginPath, options.engineSettings, out) == 0 ? 0 : 1;
        }
        catch (const std::exception& e)
        {
            report(e.what());
            return 1;
        }
    }
    try
    {
        // Only a look at the library: its log, rotated as it loads, must not be the server's.
        std::optional<ScratchDirectory> scratch;
        if (options.manifests)
        {
            pluginPath = absolutePath(pluginPath);
            scratch.emplace();
        }
        PluginHost host(pluginPath, report);
        host.report("loaded " + pluginPath + " (SDK " + host.library().sdkVersion() + ")");

        if (options.manifests)
            return printManifests(host, options, out);

        host.addObserver(&writer);
        host.addObserver(&checker);
        host.addObserver(&summary);
        if (liveViewOn)
            host.addObserver(&liveView);

        StartupOptions startup;
        startup.cameraIds = options.cameraIds.empty() && plan ? plan->cameras : options.cameraIds;
        startup.deliverSettings = !options.noSettings;
        startup.engineSettingOverrides = options.engineSettings;
        startup.deviceSettingOverrides = options.deviceSettings;
        host.start(startup);

        // Before the first frame: no agent has anything to push yet.
        for (const auto& agent: host.deviceAgents())
        {
            const DeclaredTypes types = declaredTypesOf(host, *agent);
            checker.setDeclaredTypes(agent->deviceId(), types);
            summary.addCamera(agent->deviceId(), types);
            liveView.addCamera(agent->deviceId(), types);
        }

        std::unique_ptr<ReplayPublisher> publisher;
        RunHooks hooks;
        if (plan)
        {
            if (plan->unroutedMessages > 0)
            {
                host.report(std::to_string(plan->unroutedMessages) + " messages of "
                    + options.replayPath + " begin with no routing prefix (the first on line "
                    + std::to_string(plan->firstUnroutedLine) + "); they reach no agent");
            }
            const std::string endpoint =
                "tcp://127.0.0.1:" + std::to_string(deliveredServicePort(host, options));
            LineWriter notes;
            if (liveViewOn)
                notes = report;
            publisher = std::make_unique<ReplayPublisher>(endpoint, plan->messages,
                options.rate.value_or(kDefaultReplayRate), kRelaySubscriptionTimeout, notes);
            if (liveViewOn)
                host.report("waiting for the plug-in to listen at " + endpoint);
            publisher->start();
            hooks.done = [&publisher]() { return publisher->finishedFor(kReplayDrain); };
            if (liveViewOn)
                hooks.everySecond = [&liveView](std::int64_t t) { liveView.showTracks(t); };
        }

        runFrames(host, options, stop, writer, hooks);
        std::uint64_t sent = 0;
        std::string replayError;
        if (publisher)
        {
            publisher->stop();
            sent = publisher->sent();
            replayError = publisher->error();
        }
        host.release();

        const std::optional<std::string> log = pluginLog.textOfThisRun();
        if (log)
        {
            // A replay whose relay could not bind its ports publishes into the void: say why.
            std::istringstream lines(*log);
            for (const std::string& line: engineExceptionLines(lines))
                report("the plug-in's log has: " + line);
        }
        const RunFigures figures =
            gatherFigures(summary, checker, log, plan ? &*plan : nullptr, sent);
        if (plan)
        {
            std::string table = summaryTable(figures);
            if (!table.empty() && table.back() == '\n')
                table.pop_back();
            errLines.write(table);
        }

        int status = 0;
        if (summaryFile.is_open())
        {
            summaryFile << summaryJson(figures).dump(
                2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) << '\n';
            summaryFile.flush();
            if (!summaryFile)
            {
                report("cannot write the summary file " + options.summaryJsonPath);
                status = 1;
            }
        }
        if (!replayError.empty())
        {
            report(replayError);
            status = 1;
        }
        if (writer.failed())
        {
            report("cannot write the packets' output");
            status = 1;
        }
        const std::vector<std::string> silentCameras =
            plan ? silentCameraFaults(figures, log) : std::vector<std::string>();
        for (const std::string& fault: silentCameras)
            report(fault);
        if (status == 0 && options.strict && checker.violationCount() > 0)
        {
            report("--strict: " + std::to_string(checker.violationCount())
                + " faults the server would refuse");
            status = kExitStrictViolations;
        }
        if (status == 0 && options.strict && !silentCameras.empty())
        {
            report("--strict: " + std::to_string(silentCameras.size())
                + " cameras were sent messages and got nothing");
            status = kExitStrictViolations;
        }
        return status;
    }
    catch (const std::exception& e)
    {
        report(e.what());
        return 1;
    }
}

} // namespace zelvaron::host
