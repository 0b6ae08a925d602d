#include "plugin/engine.h"

#include <cctype>
#include <climits>
#include <cstdlib>
#include <memory>

#include <zmq.hpp>

#include <nx/sdk/result_helpers.h>
#include <nx/sdk/settings_response.h>

#include "device_agent/device_agent.h"
#include "diagnostics/log.h"
#include "plugin/manifests.h"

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

/** The agents subscribe in the relay's context: over an in-process endpoint only. */
IntakeConfig connectedTo(IntakeConfig config, const RelayConfig& relay)
{
    config.relayEndpoint = relay.privateEndpoint;
    config.context = relay.context;
    return config;
}

/** A check box's value as the host delivers it. */
bool isOn(const std::string& value);

std::string trimmed(const std::string& text)
{
    const std::size_t first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos)
        return {};
    return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

bool isOn(const std::string& value)
{
    std::string text = trimmed(value);
    for (char& c: text)
        c = (char) std::tolower((unsigned char) c);
    return text == "true" || text == "1";
}

} // namespace

Engine::Engine(): Engine(RelayConfig(), IntakeConfig()) {}

Engine::Engine(RelayConfig relayConfig, IntakeConfig deviceAgentConfig):
    nx::sdk::analytics::Engine(/*enableOutput*/ true),
    m_relayConfig(withContext(std::move(relayConfig))),
    m_deviceAgentConfig(connectedTo(std::move(deviceAgentConfig), m_relayConfig))
{
    // Last, so that the relay sees a fully built engine; a failure here (std::system_error)
    // leaves no engine and nothing running.
    m_relayThread = std::thread(
        [this]()
        {
            threadFuncZeromqLoop();
        });
}

Engine::~Engine()
{
    m_terminated.raise();
    if (m_relayThread.joinable())
        m_relayThread.join();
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
    m_serviceAccess.store(std::move(access));

    const bool ownCamerasOnly = isOn(settingValue("ReceiveOnlyOwnCameras"));
    if (m_receiveOnlyOwnCameras.exchange(ownCamerasOnly) != ownCamerasOnly)
    {
        LogLine(printPrefix()) << "settingsReceived"
                               << " m_receiveOnlyOwnCameras:"
                               << (ownCamerasOnly ? "true" : "false");
    }
    return makeResult<const ISettingsResponse*>(response.releasePtr());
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
        &m_relayStatistics, &m_receiveOnlyOwnCameras};
    runRelayLoop(m_relayConfig, inputs);
}

} // namespace nx::vms_server_plugins::analytics::sample
