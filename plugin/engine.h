#pragma once

#include <atomic>
#include <string>
#include <thread>

#include <nx/sdk/analytics/engine.h>

#include "device_agent/intake_loop.h"
#include "relay.h"

namespace nx::vms_server_plugins::analytics::sample {

/**
 * The engine: declares the camera settings page, takes the service port, creates one device
 * agent per camera it is asked for, and owns the relay thread, which runs from the end of the
 * constructor until the destructor.
 */
class Engine: public nx::sdk::analytics::Engine
{
public:
    /** The production engine: the relay and the agents use the fixed constants. */
    Engine();

    /**
     * Internal: an engine whose relay, and the agents it creates, use other constants, so
     * that tests run on free ports without the start-up delay. Not reachable from the host.
     */
    Engine(RelayConfig relayConfig, IntakeConfig deviceAgentConfig);

    /** Raises the stop flag and joins the relay: about one poll period, or the rest of the
     * start-up delay when the relay has not bound yet. */
    ~Engine() override;

    /** The port the relay binds next; for diagnostics and tests. */
    int servicePort() const { return m_servicePort.load(); }

protected:
    std::string manifestString() const override;

    /** Takes "ServicePort" with atoi semantics (no range check) and logs it. */
    nx::sdk::Result<const nx::sdk::ISettingsResponse*> settingsReceived() override;

    /** A new DeviceAgent for every call, also for a camera that already has one. */
    void doObtainDeviceAgent(
        nx::sdk::Result<nx::sdk::analytics::IDeviceAgent*>* outResult,
        const nx::sdk::IDeviceInfo* deviceInfo) override;

private:
    void threadFuncZeromqLoop();

private:
    std::thread m_relayThread;
    std::atomic<bool> m_terminated{false};
    std::atomic<int> m_servicePort{9011};
    const RelayConfig m_relayConfig;
    const IntakeConfig m_deviceAgentConfig;
};

} // namespace nx::vms_server_plugins::analytics::sample
