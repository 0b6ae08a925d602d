#include "plugin/engine.h"

#include <cctype>
#include <climits>
#include <cstdlib>
#include <ctime>
#include <memory>

#include <zmq.hpp>

#include <nx/sdk/result_helpers.h>
#include <nx/sdk/settings_response.h>

#include "device_agent/device_agent.h"
#include "diagnostics/log.h"
#include "metrics/metrics_text.h"
#include "plugin/manifests.h"
#include "product/setting_text.h"
#include "routing/agent_fan_out.h"

namespace nx::vms_server_plugins::analytics::sample {

using namespace nx::sdk;
using zelvaron::diagnostics::LogLine;

namespace {

/**
 * atoi() as the settings page expects it (leading white space and sign, the leading digits,
 * anything after them ignored, 0 for no digits), without atoi()'s undefined behaviour for a
 * number beyond int: such a value is held at the nearest end of the range, which no bind
 * accepts.
 */
int portFromText(const std::string& text)
{
    const long value = std::strtol(text.c_str(), nullptr, 10);
    if (value > INT_MAX)
        return INT_MAX;
    if (value < INT_MIN)
        return INT_MIN;
    return (int) value;
}

RelayConfig withContext(RelayConfig config)
{
    if (!config.context)
        config.context = newEngineContext(config.ioThreads);
    if (config.privateEndpoint.empty())
        config.privateEndpoint = kAgentsEndpoint;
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
    // A test may ask for fewer, to give each more agents than it would have in production.
    if (config.fanOutLanes <= 0)
        config.fanOutLanes = zelvaron::product::kAgentFanOutLanes;
    config.context = relay.context;
    config.relayFramesReceived = std::shared_ptr<const std::atomic<std::uint64_t>>(
        relayStatistics, &relayStatistics->framesReceived);
    config.agentRegistry = agentRegistry;
    config.subscriptions = agentSubscriptions;
    return config;
}

/** A check box's value as the host delivers it. */
bool isOn(const std::string& value);

/** The version the plug-in manifest gives, which the package's build checks against. */
const std::string& pluginVersion()
{
    static const std::string version = []()
    {
        const std::string& manifest = pluginManifest();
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

bool isOn(const std::string& value)
{
    std::string text(trimmed(value));
    for (char& c: text)
        c = (char) std::tolower((unsigned char) c);
    return text == "true" || text == "1";
}

} // namespace

Engine::Engine(): Engine(RelayConfig(), IntakeConfig()) {}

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
        m_relayConfig.context, m_relayConfig.privateEndpoint, m_deviceAgentConfig.fanOutLanes,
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
    m_terminated.raise();
    if (m_relayThread.joinable())
        m_relayThread.join();
    m_fanOut.reset();
}

std::string Engine::manifestString() const
{
    return engineManifest();
}

Result<const ISettingsResponse*> Engine::settingsReceived()
{
    auto response = makePtr<SettingsResponse>();
    m_servicePort.store(portFromText(settingValue("ServicePort")));
    LogLine(printPrefix()) << "settingsReceived"
                           << " m_servicePort:" << m_servicePort.load();

    // Lines only for what changed, so that a delivery of the defaults logs the port alone.
    const std::shared_ptr<const ServiceAccess> before = m_serviceAccess.load();
    auto access = std::make_shared<ServiceAccess>();
    access->address = trimmed(settingValue("ServiceAddress"));
    if (access->address.empty())
        access->address = "*";
    access->allowedPublishers = settingValue("AllowedPublishers");
    access->publishers = PublisherFilter::parse(access->allowedPublishers);
    if (access->address != before->address)
        LogLine(printPrefix()) << "settingsReceived"
                               << " m_serviceAddress:" << access->address;
    if (access->allowedPublishers != before->allowedPublishers)
    {
        LogLine line(printPrefix(), "settingsReceived");
        line << " m_allowedPublishers:" << access->allowedPublishers;
        if (!access->publishers.error().empty())
        {
            line << " (malformed, every publisher is refused: " << access->publishers.error()
                 << ")";
        }
    }
    access->curveSecretKeyFile = trimmed(settingValue("CurveSecretKeyFile"));
    access->allowedPublisherKeys = settingValue("AllowedPublisherKeys");
    access->publisherKeys = PublisherKeyFilter::parse(access->allowedPublisherKeys);
    // The path and the public keys only: the secret stays in its file, which the relay reads.
    if (access->curveSecretKeyFile != before->curveSecretKeyFile)
    {
        LogLine(printPrefix()) << "settingsReceived"
                               << " m_curveSecretKeyFile:" << access->curveSecretKeyFile;
    }
    if (access->allowedPublisherKeys != before->allowedPublisherKeys)
    {
        LogLine line(printPrefix(), "settingsReceived");
        line << " m_allowedPublisherKeys:" << access->allowedPublisherKeys;
        if (!access->publisherKeys.error().empty())
        {
            line << " (malformed, every publisher key is refused: " << access->publisherKeys.error()
                 << ")";
        }
    }
    m_serviceAccess.store(std::move(access));
    applyMetricsSettings();

    const bool ownCamerasOnly = isOn(settingValue("ReceiveOnlyOwnCameras"));
    if (m_receiveOnlyOwnCameras.exchange(ownCamerasOnly) != ownCamerasOnly)
    {
        LogLine(printPrefix()) << "settingsReceived"
                               << " m_receiveOnlyOwnCameras:"
                               << (ownCamerasOnly ? "true" : "false");
    }
    return makeResult<const ISettingsResponse*>(response.releasePtr());
}

void Engine::applyMetricsSettings()
{
    // Only a change does anything, so that the defaults' delivery logs nothing new and a bad
    // value is logged once, however often the host delivers it again.
    const MetricsSettings settings =
        MetricsSettings::parse(settingValue("MetricsPort"), settingValue("MetricsAddress"));
    if (settings == m_metricsSettings)
        return;
    m_metricsSettings = settings;
    LogLine line(printPrefix(), "settingsReceived");
    line << " m_metricsPort:" << settings.port << " m_metricsAddress:" << settings.address;
    if (!settings.error.empty())
    {
        m_metricsEndpoint.stop();
        line << " (metrics not served: " << settings.error << ")";
        return;
    }
    const std::string failure = m_metricsEndpoint.serve(settings.address, settings.port);
    if (!failure.empty())
    {
        line << " (metrics not served: " << settings.address << " port " << settings.port << ": "
             << failure << ")";
    }
    else if (settings.port != 0)
    {
        line << " (metrics served at http://"
             << (settings.address.find(':') != std::string::npos ? "[" + settings.address + "]"
                                                                 : settings.address)
             << ":" << settings.port << "/metrics)";
    }
}

std::string Engine::metricsText() const
{
    return sample::metricsText(*m_relayStatistics, m_agentRegistry->read(), pluginVersion(),
        coarseMonotonicNs(), wallClockSeconds());
}

void Engine::doObtainDeviceAgent(
    Result<nx::sdk::analytics::IDeviceAgent*>* outResult, const IDeviceInfo* deviceInfo)
{
    callGuarded(outResult, "doObtainDeviceAgent",
        [&]()
        {
            if (!deviceInfo)
            {
                *outResult = makeError<nx::sdk::analytics::IDeviceAgent*>(
                    ErrorCode::invalidParams, "No device information supplied");
                return;
            }
            *outResult = makeCreated<nx::sdk::analytics::IDeviceAgent>("device agent",
                [&]()
                {
                    return makePtr<DeviceAgent>(deviceInfo, m_deviceAgentConfig);
                });
        });
}

void Engine::threadFuncZeromqLoop()
{
    const RelayInputs inputs{m_servicePort, m_serviceAccess, m_terminated,
        [this]()
        {
            return printPrefix();
        },
        m_relayStatistics.get(), &m_receiveOnlyOwnCameras, m_agentSubscriptions.get()};
    runRelayLoop(m_relayConfig, inputs);
}

} // namespace nx::vms_server_plugins::analytics::sample
