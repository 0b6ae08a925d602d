#include "engine.h"

#include <climits>
#include <cstdlib>
#include <exception>

#include <nx/sdk/result_helpers.h>
#include <nx/sdk/settings_response.h>

#include "device_agent/device_agent.h"
#include "diagnostics/log.h"
#include "manifests.h"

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

} // namespace

Engine::Engine(): Engine(RelayConfig(), IntakeConfig())
{
}

Engine::Engine(RelayConfig relayConfig, IntakeConfig deviceAgentConfig):
    nx::sdk::analytics::Engine(/*enableOutput*/ true),
    m_relayConfig(std::move(relayConfig)),
    m_deviceAgentConfig(std::move(deviceAgentConfig))
{
    // Last, so that the relay sees a fully built engine; a failure here (std::system_error)
    // leaves no engine and nothing running.
    m_relayThread = std::thread([this]() { threadFuncZeromqLoop(); });
}

Engine::~Engine()
{
    m_terminated.store(true);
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
    LogLine(printPrefix()) << "settingsReceived" << " m_servicePort:" << m_servicePort.load();
    return makeResult<const ISettingsResponse*>(response.releasePtr());
}

void Engine::doObtainDeviceAgent(
    Result<nx::sdk::analytics::IDeviceAgent*>* outResult, const IDeviceInfo* deviceInfo)
{
    if (!outResult)
        return;
    if (!deviceInfo)
    {
        *outResult = makeError<nx::sdk::analytics::IDeviceAgent*>(
            ErrorCode::invalidParams, "No device information supplied");
        return;
    }
    try
    {
        *outResult = makeResult<nx::sdk::analytics::IDeviceAgent*>(
            new DeviceAgent(deviceInfo, m_deviceAgentConfig));
    }
    catch (const std::exception& e)
    {
        *outResult = makeError<nx::sdk::analytics::IDeviceAgent*>(
            ErrorCode::otherError, std::string("Unable to create the device agent: ") + e.what());
    }
}

void Engine::threadFuncZeromqLoop()
{
    runRelayLoop(m_relayConfig, m_servicePort, m_terminated, [this]() { return printPrefix(); });
}

} // namespace nx::vms_server_plugins::analytics::sample
