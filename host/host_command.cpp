/*
 * Carries out one run of the program, from arguments to exit status. Options are parsed and the
 * output opened before the plug-in is loaded, so mistakes there end the run without touching it.
 * Then either the manifests are printed, or the writer is attached as an observer, the session
 * started and frames pushed on schedule until something ends the run. Frames leave on the calling
 * thread, while packets reach the writer from the plug-in's threads, so the writer has to outlive
 * the host.
 */
#include "host/host_command.h"

#include <chrono>
#include <cstring>
#include <fstream>
#include <limits>
#include <optional>

#include <nlohmann/json.hpp>

#include "host/frame_schedule.h"
#include "host/host_error.h"
#include "host/host_options.h"
#include "host/json_line_writer.h"
#include "host/plugin_host.h"

namespace zelvaron::host {

namespace {

constexpr const char* kProgram = "zelvaron-host: ";

std::int64_t nowUs()
{
    return std::chrono::duration_cast<std::chrono::microseconds>(
        std::chrono::system_clock::now().time_since_epoch()).count();
}

int printManifests(PluginHost& host, const HostOptions& options, std::ostream& out)
{
    // Each manifest can be asked for only once its object exists, hence the alternation of
    // creating and reading.
    host.createPlugin();
    nlohmann::ordered_json manifests;
    manifests["plugin"] = host.pluginManifest();
    host.createEngine();
    manifests["engine"] = host.engineManifest();
    const std::string camera =
        options.cameraIds.empty() ? PluginHost::kDefaultCameraId : options.cameraIds.front();
    manifests["deviceAgent"] = host.addDeviceAgent(camera, "Camera 1").manifest();
    host.release();

    // With the replace handler, invalid UTF-8 in a manifest comes out as replacement characters;
    // the default handler would throw.
    out << manifests.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace)
        << '\n';
    out.flush();
    return 0;
}

/** Delivers the frames until the duration has passed, a stop is requested or output fails. */
void runFrames(
    PluginHost& host, const HostOptions& options, StopSignal& stop, const JsonLineWriter& writer)
{
    // Timestamps start from the wall clock unless one was given, but pacing uses the steady clock,
    // so a change of system time does not disturb when frames are sent.
    const FrameSchedule schedule(options.firstTimestampUs.value_or(nowUs()), options.fps);
    const auto start = std::chrono::steady_clock::now();
    // Without a duration the count is practically endless, and only a stop or failed output ends
    // the loop.
    const std::int64_t frameCount = options.durationUs
        ? schedule.framesWithin(*options.durationUs)
        : std::numeric_limits<std::int64_t>::max();

    // Each frame is due at its own time from the start: a late frame is sent at once and the
    // next ones keep their times, so the count for a duration never depends on the load.
    for (std::int64_t i = 0; i < frameCount; ++i)
    {
        if (stop.waitUntil(start + std::chrono::microseconds(schedule.offsetUs(i))))
            return;
        if (writer.failed())
            return;
        host.pushFrameToAll(schedule.timestampUs(i));
    }
    // The last frame may be due before the duration is over; the rest is waited out, still open to
    // a stop, while the plug-in can go on delivering packets.
    if (options.durationUs)
        stop.waitUntil(start + std::chrono::microseconds(*options.durationUs));
}

} // namespace

int runHostCommand(
    const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err,
    StopSignal& stop)
{
    HostOptions options;
    if (const std::string error = parseHostOptions(arguments, options); !error.empty())
    {
        err << kProgram << error << " (see --help)" << std::endl;
        return 2;
    }
    if (options.help)
    {
        out << hostUsage();
        out.flush();
        return 0;
    }

    std::ofstream file;
    std::ostream* output = &out;
    if (!options.outputPath.empty())
    {
        // An existing file is emptied here, before the plug-in is loaded.
        file.open(options.outputPath, std::ios::out | std::ios::trunc);
        if (!file)
        {
            err << kProgram << "cannot open the output file " << options.outputPath << ": "
                << std::strerror(errno) << std::endl;
            return 1;
        }
        output = &file;
    }

    // Declared before the session: the plug-in's threads write through it until released.
    JsonLineWriter writer(*output);
    const std::string pluginPath =
        options.pluginPath.empty() ? defaultPluginPath() : options.pluginPath;
    try
    {
        PluginHost host(pluginPath,
            [&err](const std::string& message) { err << kProgram << message << std::endl; });
        host.report("loaded " + pluginPath + " (SDK " + host.library().sdkVersion() + ")");

        if (options.manifests)
            return printManifests(host, options, out);

        // Attached before start, so that packets sent while the agents are being set up are
        // written too.
        host.addObserver(&writer);
        StartupOptions startup;
        startup.cameraIds = options.cameraIds;
        startup.deliverSettings = !options.noSettings;
        startup.engineSettingOverrides = options.engineSettings;
        startup.deviceSettingOverrides = options.deviceSettings;
        host.start(startup);

        runFrames(host, options, stop, writer);
        // Released before the last check of the writer, so that a failure on packets arriving
        // during the release still gives status 1.
        host.release();
        if (writer.failed())
        {
            err << kProgram << "cannot write the packets' output" << std::endl;
            return 1;
        }
        return 0;
    }
    catch (const std::exception& e)
    {
        // Unwinding has already destroyed the host by this point, while the writer and its stream
        // still exist, so the plug-in's late packets had somewhere to go.
        err << kProgram << e.what() << std::endl;
        return 1;
    }
}

} // namespace zelvaron::host
