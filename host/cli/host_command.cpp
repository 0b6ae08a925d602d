#include "host/cli/host_command.h"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <sstream>

#include <nlohmann/json.hpp>

#include "host/call_outcome.h"
#include "host/cli/frame_schedule.h"
#include "host/cli/host_options.h"
#include "host/cli/installation_check.h"
#include "host/cli/live_view.h"
#include "host/cli/plugin_log.h"
#include "host/cli/replay_publisher.h"
#include "host/cli/run_report.h"
#include "host/cli/run_summary.h"
#include "host/cli/scratch_directory.h"
#include "host/declared_types.h"
#include "host/line_sink.h"
#include "host/output_file.h"
#include "host/packet_checker.h"
#include "host/plugin_host.h"
#include "keys/curve_keys.h"
#include "product/constants.h"
#include "tools/publisher.h"

namespace zelvaron::host {

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
using nx::vms_server_plugins::analytics::sample::CurveKeyPair;
using nx::vms_server_plugins::analytics::sample::KeyFileResult;
using nx::vms_server_plugins::analytics::sample::publicTwinPath;
using nx::vms_server_plugins::analytics::sample::readKeyFile;
using nx::vms_server_plugins::analytics::sample::writeNewKeyFile;

constexpr const char* kProgram = "zelvaron-host: ";

constexpr double kDefaultReplayRate = 10;
// The relay binds some 5 s after the engine starts; this leaves room for a loaded machine.
constexpr std::chrono::milliseconds kRelaySubscriptionTimeout = 30s;
// After the last message: the relay's and the agent's hops, and the agent's handling.
constexpr Clock::duration kReplayDrain = 2s;
// How soon the run notices that a replay has ended, whatever the frame rate.
constexpr Clock::duration kReplayCheckPeriod = 100ms;

constexpr int kExitStrictViolations = 3;
constexpr int kExitOutputIncomplete = 4;
// How long a stopping run still waits for the reader of its --output: the rest is counted.
constexpr std::chrono::milliseconds kOutputStopGrace = 500ms;

std::int64_t nowUs()
{
    return std::chrono::duration_cast<std::chrono::microseconds>(
        std::chrono::system_clock::now().time_since_epoch())
        .count();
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

    out << manifests.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) << '\n';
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
    return servicePortOf(
        mergeSettings(settingDefaults(memberOrNull(host.pluginManifest(), "engineSettingsModel")),
            options.engineSettings)
            .values);
}

/** What a run does besides frames; both may be empty. */
struct RunHooks
{
    /** Ends the run when true; asked at least every kReplayCheckPeriod. */
    std::function<bool()> done;
    /** Called once a second with the timestamp of the latest frame delivered, if any. */
    std::function<void(std::int64_t latestFrameTimestampUs)> everySecond;
    /** Called after every frame and at least every kReplayCheckPeriod. */
    std::function<void(std::optional<std::int64_t> latestFrameTimestampUs)> often;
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
    const std::int64_t frameCount = options.durationUs ? schedule.framesWithin(*options.durationUs)
                                                       : std::numeric_limits<std::int64_t>::max();
    const auto end = options.durationUs ? start + std::chrono::microseconds(*options.durationUs)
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
            if (hooks.often)
                hooks.often(latestFrameUs);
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
        if (hooks.often)
            hooks.often(latestFrameUs);
        if (hooks.done || hooks.often)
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
    const JsonLineWriter& writer, const std::optional<std::string>& log, const ReplayPlan* plan,
    std::uint64_t sent)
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
            // A plug-in that writes no statistics lines at all counts nothing to compare.
            if (log->find("threadFuncZeromqLoop statistics ") != std::string::npos
                || log->find("threadFuncZeromqProcess statistics ") != std::string::npos)
            {
                std::istringstream again(*log);
                camera.plugin = pluginCameraCounts(again, camera.camera);
            }
        }
        camera.violations = checker.violationCount(camera.camera);
    }
    figures.messagesForNoAgent = sent - publishedToAgents;
    figures.packetsNotWritten = writer.packetsNotWritten();
    return figures;
}

/** One run's parts that every phase shares, from the command line to the exit status. */
struct HostRun
{
    HostRun(std::ostream& standardOut, std::ostream& standardErr, StopSignal& stopSignal):
        out(standardOut),
        errLines(standardErr),
        stop(stopSignal)
    {}

    void report(const std::string& message) { errLines.write(kProgram + message); }

    HostReporter reporter()
    {
        return [this](const std::string& message)
        {
            report(message);
        };
    }

    std::ostream& out;
    LineSink errLines;
    StopSignal& stop;
    HostOptions options;
    std::string pluginPath;
    std::optional<ReplayPlan> plan;
    std::unique_ptr<IByteOutput> packets;
    std::ofstream summaryFile;
    std::ofstream reportFile;
};

/**
 * What watches a session's packets. Made before the session: the plug-in's threads reach the
 * observers until it is released, and the log's state must be noted before the plug-in rotates it.
 */
struct RunObservers
{
    explicit RunObservers(HostRun& run):
        writer(*run.packets),
        checker(run.reporter()),
        liveViewOn(run.plan && !run.options.quiet),
        liveView(
            [&run](const std::string& line)
            {
                run.errLines.write(line);
            })
    {
        if (!run.options.reportPath.empty())
            report = std::make_unique<RunReport>();
    }

    JsonLineWriter writer;
    PacketChecker checker;
    RunSummary summary;
    const bool liveViewOn;
    LiveView liveView;
    const PluginLogFile pluginLog;
    /** With --report: the run's picture, and the log lines placed in its time as they come. */
    std::unique_ptr<RunReport> report;
    PluginLogFollower logFollower;
    std::optional<std::int64_t> latestFrameUs;
    Clock::time_point nextLogRead;
};

/** How a replay ended: how many of its messages went out, and what went wrong. */
struct ReplayEnd
{
    std::uint64_t sent = 0;
    std::string error;
};

/** Parses the command line, reads the recording and opens the outputs; an exit status ends it. */
std::optional<int> prepare(HostRun& run, const std::vector<std::string>& arguments)
{
    if (const std::string error = parseHostOptions(arguments, run.options); !error.empty())
    {
        run.report(error + " (see --help)");
        return 2;
    }
    if (run.options.help)
    {
        run.out << hostUsage();
        run.out.flush();
        return 0;
    }
    run.pluginPath = run.options.pluginPath.empty() ? defaultPluginPath() : run.options.pluginPath;
    if (!run.options.replayPath.empty())
    {
        try
        {
            run.plan = planReplayOf(tools::readRecordingFileWithTimes(run.options.replayPath));
        }
        catch (const std::exception& e)
        {
            run.report(e.what());
            return 1;
        }
    }
    std::string error;
    if (run.options.outputPath.empty())
        run.packets = std::make_unique<StreamOutput>(run.out);
    else if (!(run.packets = OutputFile::open(
                   run.options.outputPath, run.stop.fd(), kOutputStopGrace, error)))
        error = "cannot open the output file " + error;
    if (error.empty() && !run.options.summaryJsonPath.empty())
        error = openOutput(run.summaryFile, run.options.summaryJsonPath, "summary file");
    if (error.empty() && !run.options.reportPath.empty())
        error = openOutput(run.reportFile, run.options.reportPath, "report file");
    if (error.empty())
        return std::nullopt;
    run.report(error);
    return 1;
}

/** --curve-keygen: a new key pair in new files; its public key on the standard output. */
int writeCurveKeyPair(HostRun& run)
{
    try
    {
        const CurveKeyPair keys = writeNewKeyFile(run.options.curveKeygenPath);
        run.out << keys.publicKey << "\n";
        run.out.flush();
        run.report("wrote a new CURVE key pair to " + run.options.curveKeygenPath
            + " (a secret certificate, mode 0600) and its public certificate to "
            + publicTwinPath(run.options.curveKeygenPath)
            + "; the line above is its public key, for the publishers");
        return 0;
    }
    catch (const std::exception& e)
    {
        run.report(e.what());
        return 1;
    }
}

/** Loads the library into a session and says so. */
std::unique_ptr<PluginHost> load(HostRun& run)
{
    auto host = std::make_unique<PluginHost>(run.pluginPath, run.reporter());
    host->report("loaded " + run.pluginPath + " (SDK " + host->library().sdkVersion() + ")");
    return host;
}

/**
 * --manifests, in a scratch folder: it is only a look at the library, and its log, rotated as it
 * loads, must not be the server's.
 */
int showManifests(HostRun& run)
{
    run.pluginPath = absolutePath(run.pluginPath);
    const ScratchDirectory scratch;
    const std::unique_ptr<PluginHost> host = load(run);
    return printManifests(*host, run.options, run.out);
}

/** Tells the observers what the camera's agent declares. */
void announceCamera(PluginHost& host, RunObservers& observers, const DeviceAgentConnection& agent)
{
    const DeclaredTypes types = declaredTypesOf(host, agent);
    observers.checker.setDeclaredTypes(agent.deviceId(), types);
    observers.summary.addCamera(agent.deviceId(), types);
    observers.liveView.addCamera(agent.deviceId(), types);
    if (observers.report)
        observers.report->addCamera(agent.deviceId(), types);
}

/** Starts the plug-in with every camera and tells the observers what each camera declares. */
void startSession(HostRun& run, PluginHost& host, RunObservers& observers)
{
    host.addObserver(&observers.writer);
    host.addObserver(&observers.checker);
    host.addObserver(&observers.summary);
    if (observers.liveViewOn)
        host.addObserver(&observers.liveView);
    if (observers.report)
        host.addObserver(observers.report.get());

    StartupOptions startup;
    startup.cameraIds =
        run.options.cameraIds.empty() && run.plan ? run.plan->cameras : run.options.cameraIds;
    startup.deliverSettings = !run.options.noSettings;
    startup.engineSettingOverrides = run.options.engineSettings;
    startup.deviceSettingOverrides = run.options.deviceSettings;
    host.start(startup);

    // Before the first frame: no agent has anything to push yet.
    for (const auto& agent: host.deviceAgents())
        announceCamera(host, observers, *agent);
}

/**
 * The cameras that come and go while the run goes (--add-cameras, --commands), changed on the
 * run's own thread between frames; each change is reported as it is made.
 */
class CameraChanges
{
public:
    CameraChanges(HostRun& run, PluginHost& host, RunObservers& observers):
        m_run(run),
        m_host(host),
        m_observers(observers),
        m_start(Clock::now()),
        m_scheduled(run.options.scheduledCameras)
    {
        if (!run.options.commandsPath.empty())
            m_source.emplace(run.options.commandsPath);
    }

    bool active() const { return m_source || !m_scheduled.empty(); }

    void apply()
    {
        std::vector<CameraCommand> commands;
        const auto now = Clock::now();
        for (auto it = m_scheduled.begin(); it != m_scheduled.end();)
        {
            if (now - m_start < it->after)
            {
                ++it;
                continue;
            }
            for (std::uint64_t i = 0; i < it->count; ++i)
                commands.push_back({CameraCommand::Kind::add, cameraIdOfNumber(m_nextNumber++)});
            it = m_scheduled.erase(it);
        }
        if (m_source)
        {
            for (const std::string& line: m_source->newLines())
            {
                const std::string error = parseCameraCommandLine(line, commands, m_nextNumber);
                if (!error.empty())
                    m_run.report("--commands: " + error);
            }
        }
        for (const CameraCommand& command: commands)
            carryOut(command);
    }

private:
    void carryOut(const CameraCommand& command)
    {
        if (command.kind == CameraCommand::Kind::remove)
        {
            const std::size_t removed = m_host.removeCamera(command.cameraId);
            m_run.report(removed == 0 ? "no camera " + command.cameraId + " to remove"
                                      : "camera " + command.cameraId + " removed");
            return;
        }
        try
        {
            announceCamera(m_host, m_observers, m_host.addCamera(command.cameraId));
            m_run.report("camera " + command.cameraId + " added");
        }
        catch (const HostError& e)
        {
            m_run.report(e.what());
        }
    }

    HostRun& m_run;
    PluginHost& m_host;
    RunObservers& m_observers;
    const Clock::time_point m_start;
    std::vector<ScheduledCameras> m_scheduled;
    std::optional<CommandLineSource> m_source;
    std::uint64_t m_nextNumber = 1;
};

/**
 * The replay's CURVE keys: the server key given, or else the public key of the key file the
 * engine is given (so that a secured path is tried with one setting); none without either.
 */
tools::Publisher::Options replayPublisherOptions(const HostOptions& options)
{
    tools::Publisher::Options publisherOptions;
    publisherOptions.curveServerKey = options.curveServerKey;
    publisherOptions.curveSecretKeyFile = options.curveSecretKeyFile;
    std::string keyFile;
    for (const auto& [name, value]: options.engineSettings)
    {
        if (name == "CurveSecretKeyFile")
            keyFile = value;
    }
    if (publisherOptions.curveServerKey.empty() && !keyFile.empty())
    {
        const KeyFileResult read = readKeyFile(keyFile);
        // An unfit file leaves the key empty: the plug-in's log says why, and the replay
        // then finds no relay listening, as a real publisher would.
        if (read.keys)
            publisherOptions.curveServerKey = read.keys->publicKey;
    }
    return publisherOptions;
}

/** How the replay is paced: the recorded times where asked for and the recording has them. */
ReplayPace replayPace(const HostRun& run)
{
    ReplayPace pace;
    pace.rate = run.options.rate.value_or(kDefaultReplayRate);
    if (run.options.recordedPace)
    {
        pace.recorded = run.plan->timed;
        pace.fellBack = !pace.recorded;
        pace.multiple = *run.options.recordedPace;
    }
    return pace;
}

/** Starts publishing the recording to the engine's service port; the hooks end the run after it. */
std::unique_ptr<ReplayPublisher> startReplay(
    HostRun& run, PluginHost& host, RunObservers& observers, RunHooks& hooks)
{
    const ReplayPlan& plan = *run.plan;
    if (plan.unroutedMessages > 0)
    {
        host.report(std::to_string(plan.unroutedMessages) + " messages of " + run.options.replayPath
            + " begin with no routing prefix (the first on line "
            + std::to_string(plan.firstUnroutedLine) + "); they reach no agent");
    }
    const std::string endpoint =
        "tcp://127.0.0.1:" + std::to_string(deliveredServicePort(host, run.options));
    LineWriter notes;
    if (observers.liveViewOn)
        notes = run.reporter();
    if (plan.captureEnd && plan.captureEnd->framesLost > 0)
    {
        host.report("the capture " + run.options.replayPath + " lost "
            + std::to_string(plan.captureEnd->framesLost) + " frames as it was made ("
            + std::to_string(plan.captureEnd->bytesLost)
            + " bytes): the server received more than this replay plays");
    }
    auto publisher = std::make_unique<ReplayPublisher>(endpoint, plan.messages,
        run.options.rate.value_or(kDefaultReplayRate), kRelaySubscriptionTimeout, notes,
        replayPublisherOptions(run.options));
    const ReplayPace pace = replayPace(run);
    if (pace.recorded)
        publisher->useRecordedPace(plan.offsetsUs, pace.multiple);
    else if (pace.fellBack)
        host.report(run.options.replayPath + " has no times (it is not a capture): played at "
            + paceText(pace));
    if (observers.liveViewOn)
        host.report("waiting for the plug-in to listen at " + endpoint);
    publisher->start();
    ReplayPublisher* const playing = publisher.get();
    hooks.done = [playing]()
    {
        return playing->finishedFor(kReplayDrain);
    };
    if (observers.liveViewOn)
    {
        LiveView* const liveView = &observers.liveView;
        hooks.everySecond = [liveView](std::int64_t t)
        {
            liveView->showTracks(t);
        };
    }
    return publisher;
}

/** The plug-in's new log lines into the report, at the latest frame time. */
void followLog(RunObservers& observers)
{
    for (const std::string& line: observers.logFollower.newLines())
        observers.report->addLogLine(line, observers.latestFrameUs);
}

/** Runs the frames (and the replay, if any) to the end, then releases the session. */
ReplayEnd play(HostRun& run, PluginHost& host, RunObservers& observers)
{
    // Opened first: a commands file that cannot be read ends the run before it starts.
    CameraChanges changes(run, host, observers);
    startSession(run, host, observers);
    RunHooks hooks;
    std::unique_ptr<ReplayPublisher> publisher;
    if (run.plan)
        publisher = startReplay(run, host, observers, hooks);
    if (observers.report)
    {
        hooks.often = [&observers](std::optional<std::int64_t> latestFrameUs)
        {
            if (latestFrameUs && latestFrameUs != observers.latestFrameUs)
                observers.report->noteFrameTime(*latestFrameUs);
            observers.latestFrameUs = latestFrameUs;
            // A look at the file, not a read of it, every time; at a high frame rate not even that.
            const auto now = Clock::now();
            if (now < observers.nextLogRead)
                return;
            observers.nextLogRead = now + kReplayCheckPeriod;
            followLog(observers);
        };
    }

    if (changes.active())
    {
        hooks.often = [&changes, reportHook = std::move(hooks.often)](
                          std::optional<std::int64_t> latestFrameUs)
        {
            if (reportHook)
                reportHook(latestFrameUs);
            changes.apply();
        };
    }
    runFrames(host, run.options, run.stop, observers.writer, hooks);
    ReplayEnd end;
    if (publisher)
    {
        publisher->stop();
        end.sent = publisher->sent();
        end.error = publisher->error();
    }
    host.release();
    // What the agents and the engine wrote as they stopped.
    if (observers.report)
        followLog(observers);
    return end;
}

/** Writes the summary file; false when it could not be written (reported). */
bool writeSummaryFile(HostRun& run, const RunFigures& figures)
{
    if (!run.summaryFile.is_open())
        return true;
    run.summaryFile << summaryJson(figures).dump(
        2, ' ', false, nlohmann::ordered_json::error_handler_t::replace)
                    << '\n';
    run.summaryFile.flush();
    if (run.summaryFile)
        return true;
    run.report("cannot write the summary file " + run.options.summaryJsonPath);
    return false;
}

/** Writes the report page; false when it could not be written (reported). */
bool writeReportFile(HostRun& run, const RunObservers& observers, const RunFigures& figures)
{
    if (!observers.report)
        return true;
    RunReport::Header header;
    header.recording = run.options.replayPath;
    header.title = run.plan
        ? "Replay of " + std::filesystem::path(run.options.replayPath).filename().string()
        : std::string("A live run");
    header.figures = figures;
    run.reportFile << reportHtml(observers.report->data(header));
    run.reportFile.flush();
    if (run.reportFile)
        return true;
    run.report("cannot write the report file " + run.options.reportPath);
    return false;
}

/** The exit status for what went wrong; --strict also fails on violations and silent cameras. */
int exitStatus(HostRun& run, const RunObservers& observers, const RunFigures& figures,
    const std::optional<std::string>& log, const ReplayEnd& end)
{
    int status = writeSummaryFile(run, figures) ? 0 : 1;
    if (!writeReportFile(run, observers, figures))
        status = 1;
    if (!end.error.empty())
    {
        run.report(end.error);
        status = 1;
    }
    const std::vector<std::string> silentCameras =
        run.plan ? silentCameraFaults(figures, log) : std::vector<std::string>();
    for (const std::string& fault: silentCameras)
        run.report(fault);
    const std::uint64_t violations = observers.checker.violationCount();
    if (status == 0 && run.options.strict && violations > 0)
    {
        run.report("--strict: " + std::to_string(violations) + " faults the server would refuse");
        status = kExitStrictViolations;
    }
    const std::vector<std::string> disagreements =
        countDisagreements(figures, run.plan.has_value());
    for (const std::string& disagreement: disagreements)
        run.report(disagreement);
    if (status == 0 && run.options.strict && !disagreements.empty())
    {
        run.report("--strict: the plug-in's counts and the host's disagree "
            + std::to_string(disagreements.size()) + " times");
        status = kExitStrictViolations;
    }
    if (status == 0 && run.options.strict && !silentCameras.empty())
    {
        run.report("--strict: " + std::to_string(silentCameras.size())
            + " cameras were sent messages and got nothing");
        status = kExitStrictViolations;
    }
    // Last, so that it holds whatever else went wrong: a reader of the output must know.
    if (observers.writer.failed())
    {
        const std::string why = observers.writer.failure();
        run.report("cannot write the packets' output" + (why.empty() ? "" : ": " + why) + "; "
            + std::to_string(figures.packetsNotWritten) + " packets not written");
        status = kExitOutputIncomplete;
    }
    return status;
}

/** After the release: the plug-in's engine failures, the summary, and the exit status. */
int report(HostRun& run, const RunObservers& observers, const ReplayEnd& end)
{
    const std::optional<std::string> log = observers.pluginLog.textOfThisRun();
    if (log)
    {
        // A replay whose relay could not bind its ports publishes into the void: say why.
        std::istringstream lines(*log);
        for (const std::string& line: engineExceptionLines(lines))
            run.report("the plug-in's log has: " + line);
    }
    RunFigures figures = gatherFigures(observers.summary, observers.checker, observers.writer, log,
        run.plan ? &*run.plan : nullptr, end.sent);
    if (run.plan)
        figures.pace = replayPace(run);
    if (run.plan)
    {
        std::string table = summaryTable(figures);
        if (!table.empty() && table.back() == '\n')
            table.pop_back();
        run.errLines.write(table);
    }
    return exitStatus(run, observers, figures, log, end);
}

} // namespace

int runHostCommand(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err,
    StopSignal& stop)
{
    HostRun hostRun(out, err, stop);
    if (const std::optional<int> status = prepare(hostRun, arguments))
        return *status;
    try
    {
        if (!hostRun.options.curveKeygenPath.empty())
            return writeCurveKeyPair(hostRun);
        if (hostRun.options.check)
        {
            const int problems =
                runInstallationCheck(hostRun.pluginPath, hostRun.options.engineSettings, out);
            return problems == 0 ? 0 : 1;
        }
        if (hostRun.options.manifests)
            return showManifests(hostRun);
        RunObservers observers(hostRun);
        const std::unique_ptr<PluginHost> host = load(hostRun);
        const ReplayEnd end = play(hostRun, *host, observers);
        return report(hostRun, observers, end);
    }
    catch (const std::exception& e)
    {
        hostRun.report(e.what());
        return 1;
    }
}

} // namespace zelvaron::host
