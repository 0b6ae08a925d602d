/*
 * Ties the relay thread, the fan-out threads, the device agents and the metrics endpoint into one
 * engine. The constructor completes the two configurations, starts the fan-out and then the relay;
 * the destructor stops them in an order that keeps whatever a thread still uses alive. Settings
 * arrive in settingsReceived(), which stores the relay's part in shared members and passes the
 * metrics part to the endpoint. Each new agent gets its own copy of the intake configuration,
 * pointed at its camera's fan-out lane. The metrics page is put together on request, from counts
 * the relay and the agents keep.
 */
#include "plugin/engine.h"

#include <algorithm>
#include <ctime>
#include <memory>

#include <zmq.hpp>

#include <nx/sdk/result_helpers.h>
#include <nx/sdk/settings_response.h>

#include "device_agent/device_agent.h"
#include "diagnostics/log.h"
#include "metrics/metrics_text.h"
#include "plugin/manifests.h"
#include "product/secret_text.h"
#include "routing/agent_fan_out.h"
#include "translation/message_format.h"

namespace nx::vms_server_plugins::analytics::sample {

using namespace nx::sdk;
using zelvaron::diagnostics::LogLine;

namespace {

// Fills the gaps of a configuration before anything is derived from it: a given context or
// endpoint is kept, and a lane count of 0 or less becomes 1.
RelayConfig withContext(RelayConfig config)
{
    if (!config.context)
        config.context = newEngineContext(config.ioThreads);
    if (config.privateEndpoint.empty())
        config.privateEndpoint = kAgentsEndpoint;
    // Every agent connects to one of them: there is at least one.
    config.fanOutLanes = std::max(config.fanOutLanes, 1);
    return config;
}

/** The agents subscribe in the relay's context: over an in-process endpoint only; they read
 * the relay's frame count and register their counters with the engine. */
IntakeConfig connectedTo(IntakeConfig config, const RelayConfig& relay,
    const std::shared_ptr<RelayStatistics>& relayStatistics,
    const std::shared_ptr<AgentRegistry>& agentRegistry,
    const std::shared_ptr<SubscriptionRegistry>& agentSubscriptions)
{
    config.relayEndpoint = relay.privateEndpoint;
    config.context = relay.context;
    // Points at the one counter but shares ownership of the whole RelayStatistics, so the counter
    // stays valid for as long as an agent holds this pointer, even past the engine.
    config.relayFramesReceived = std::shared_ptr<const std::atomic<std::uint64_t>>(
        relayStatistics, &relayStatistics->framesReceived);
    config.agentRegistry = agentRegistry;
    config.subscriptions = agentSubscriptions;
    return config;
}

/** An agent subscribes at the fan-out thread its camera belongs to (a missing id is the
 * empty one, as the agent reads it). */
IntakeConfig forCamera(IntakeConfig config, const char* deviceId, int lanes)
{
    // The lane follows from the subscription prefix, so two agents of one camera land on the same
    // lane. `lanes` must be the number AgentFanOut was built with, or an agent could connect where
    // no thread serves it.
    const std::string prefix = subscriptionPrefixFor(deviceId ? deviceId : "");
    config.relayEndpoint = fanOutLaneEndpoint(config.relayEndpoint, fanOutLaneFor(prefix, lanes));
    return config;
}

/** The version the plug-in manifest gives, which the package's build checks against. */
const std::string& pluginVersion()
{
    // Worked out once, at the first call; the language makes that initialisation thread-safe, and
    // later calls return the same string.
    static const std::string version = []()
    {
        const std::string& manifest = pluginManifest();
        // Has to match the manifest's spelling exactly, with one space after the colon. The text
        // up to the next double quote is the version; without a match it is "unknown".
        const std::string key = "\"version\": \"";
        const std::size_t start = manifest.find(key);
        if (start == std::string::npos)
            return std::string("unknown");
        const std::size_t from = start + key.size();
        return manifest.substr(from, manifest.find('"', from) - from);
    }();
    return version;
}

double wallClockSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return (double) now.tv_sec + (double) now.tv_nsec / 1e9;
}

} // namespace

Engine::Engine(): Engine(RelayConfig(), IntakeConfig()) {}

// Members are initialised in the order the class declares them, not in the order written here.
// m_relayStatistics, the registries and m_relayConfig must stay declared ahead of
// m_deviceAgentConfig, which is built from them. The metrics callback may capture `this` this
// early because serving is first asked for in settingsReceived().
Engine::Engine(RelayConfig relayConfig, IntakeConfig deviceAgentConfig):
    nx::sdk::analytics::Engine(/*enableOutput*/ true),
    m_relayStatistics(std::make_shared<RelayStatistics>()),
    m_agentRegistry(std::make_shared<AgentRegistry>()),
    m_agentSubscriptions(std::make_shared<SubscriptionRegistry>()),
    m_relayConfig(withContext(std::move(relayConfig))),
    m_deviceAgentConfig(connectedTo(std::move(deviceAgentConfig), m_relayConfig, m_relayStatistics,
        m_agentRegistry, m_agentSubscriptions)),
    m_metricsEndpoint(
        [this]()
        {
            return metricsText();
        })
{
    // Before the relay, whose agents' endpoint they connect to; a failure here
    // (std::system_error) leaves no engine and nothing running.
    m_fanOut = std::make_unique<AgentFanOut>(
        m_relayConfig.context, m_relayConfig.privateEndpoint, m_relayConfig.fanOutLanes,
        [this]()
        {
            return printPrefix();
        },
        m_relayStatistics, m_relayConfig.noticePeriod);
    // Last, so that the relay sees a fully built engine.
    m_relayThread = std::thread(
        [this]()
        {
            threadFuncZeromqLoop();
        });
}

Engine::~Engine()
{
    // First: its thread reads the engine's counts.
    m_metricsEndpoint.stop();
    // Has to come before the join, which would otherwise wait for a loop that nobody told to end.
    m_terminated.raise();
    if (m_relayThread.joinable())
        m_relayThread.join();
    // Done by hand because m_fanOut is declared first and would otherwise be destroyed last, after
    // the configurations and the registries.
    m_fanOut.reset();
}

std::string Engine::manifestString() const
{
    return engineManifest();
}

Result<const ISettingsResponse*> Engine::settingsReceived()
{
    auto response = makePtr<SettingsResponse>();
    const EngineSettings settings = readEngineSettings(
        [this](const std::string& name)
        {
            return settingValue(name);
        });
    // Compared while m_settings still holds the previous delivery; the first delivery is compared
    // with a default EngineSettings. The list steers only the log and the metrics endpoint: the
    // stores below happen at every delivery.
    const std::vector<SettingChange> changes = settingChanges(m_settings, settings);
    m_servicePort.store(settings.servicePort);
    m_serviceAccess.store(settings.access);
    m_receiveOnlyOwnCameras.store(settings.receiveOnlyOwnCameras);
    for (const SettingChange& change: changes)
    {
        LogLine line(printPrefix(), "settingsReceived");
        line << change.text;
        // Only a change serves anew, so that a bad value is logged once, however often the
        // host delivers it again.
        if (change.setting == SettingChange::Setting::metrics)
            line << serveMetrics(settings.metrics);
    }
    // Replaced even when serving the metrics failed. The same values delivered again then count as
    // unchanged, so the endpoint is not tried again until its settings differ.
    m_settings = settings;
    return makeResult<const ISettingsResponse*>(response.releasePtr());
}

std::string Engine::loggedSettingValue(const std::string& name, const std::string& value) const
{
    // Other names pass unaltered, so a new setting whose text may hold a secret needs its own case
    // here.
    return name == "CurveSecretKeyFile" ? keyFileSettingText(value) : value;
}

// The returned text starts with a space because it continues the line of the metrics change; it is
// empty when there is nothing to add.
std::string Engine::serveMetrics(const MetricsSettings& settings)
{
    if (!settings.error.empty())
    {
        // Ends what an earlier delivery started, so that the old address is not served on under
        // settings that no longer ask for it.
        m_metricsEndpoint.stop();
        return " (metrics not served: " + settings.error + ")";
    }
    const std::string failure = m_metricsEndpoint.serve(settings.address, settings.port);
    if (!failure.empty())
    {
        return " (metrics not served: " + settings.address + " port "
            + std::to_string(settings.port) + ": " + failure + ")";
    }
    // Port 0 asks for no endpoint, so there is no address to report.
    if (settings.port == 0)
        return {};
    // An IPv6 address needs brackets to keep its colons apart from the port's: ::1 with port 9100
    // is shown as [::1]:9100.
    const bool ipv6 = settings.address.find(':') != std::string::npos;
    return " (metrics served at http://" + (ipv6 ? "[" + settings.address + "]" : settings.address)
        + ":" + std::to_string(settings.port) + "/metrics)";
}

std::string Engine::metricsText() const
{
    // The qualifier is needed: inside the class the member of the same name hides the free
    // function. Both clocks are read for the same call, since the page subtracts an age on the one
    // from the time on the other.
    return sample::metricsText(*m_relayStatistics, m_agentRegistry->read(), pluginVersion(),
        coarseMonotonicNs(), wallClockSeconds());
}

void Engine::doObtainDeviceAgent(
    Result<nx::sdk::analytics::IDeviceAgent*>* outResult, const IDeviceInfo* deviceInfo)
{
    callGuarded(outResult, "doObtainDeviceAgent",
        [&]()
        {
            // Answered before the creation below, which calls deviceInfo->id().
            if (!deviceInfo)
            {
                *outResult = makeError<nx::sdk::analytics::IDeviceAgent*>(
                    ErrorCode::invalidParams, "No device information supplied");
                return;
            }
            *outResult = makeCreated<nx::sdk::analytics::IDeviceAgent>("device agent",
                [&]()
                {
                    return makePtr<DeviceAgent>(deviceInfo,
                        forCamera(
                            m_deviceAgentConfig, deviceInfo->id(), m_relayConfig.fanOutLanes));
                });
        });
}

void Engine::threadFuncZeromqLoop()
{
    // The raw pointers stay valid because the engine holds their owners, and its destructor joins
    // this thread before any member is destroyed.
    const RelayInputs inputs{m_servicePort, m_serviceAccess, m_terminated,
        [this]()
        {
            return printPrefix();
        },
        m_relayStatistics.get(), &m_receiveOnlyOwnCameras, m_agentSubscriptions.get()};
    runRelayLoop(m_relayConfig, inputs);
}

} // namespace nx::vms_server_plugins::analytics::sample
