#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <thread>

#include <nx/sdk/analytics/engine.h>

#include "product/constants.h"
#include "worker/stop_flag.h"

#include "device_agent/agent_statistics.h"
#include "device_agent/intake_loop.h"
#include "gate/service_access.h"
#include "metrics/metrics_endpoint.h"
#include "metrics/relay_statistics.h"
#include "plugin/engine_settings.h"
#include "relay/relay.h"

namespace nx::vms_server_plugins::analytics::sample {

class AgentFanOut;

/**
 * The engine: declares the camera settings page, takes the service settings, creates one
 * device agent per camera it is asked for, and owns the relay thread, which runs from the end
 * of the constructor until the destructor. The relay and the agents share one ZeroMQ context,
 * in which the agents receive from the relay's in-process endpoint, whatever becomes of the
 * loopback port.
 */
class Engine: public nx::sdk::analytics::Engine
{
public:
    /** The production engine: the relay and the agents use the fixed constants. */
    Engine();

    /**
     * Internal: an engine whose relay, and the agents it creates, use other constants, so
     * that tests run on free ports without the start-up delay. Not reachable from the host.
     * The context is the engine's own in any case (relayConfig.context when given, a new one
     * otherwise), and the agents connect to relayConfig.privateEndpoint in it, through
     * relayConfig.fanOutLanes fan-out threads.
     */
    Engine(RelayConfig relayConfig, IntakeConfig deviceAgentConfig);

    /** Wakes and joins the relay: at once, in its start-up delay too. */
    ~Engine() override;

    /** The port the relay binds next; for diagnostics and tests. */
    int servicePort() const { return m_servicePort.load(); }

    /** Where this engine's agents connect; for tests. */
    const std::string& privateRelayEndpoint() const { return m_relayConfig.privateEndpoint; }

    /** What the relay counts; any thread may read it. */
    const RelayStatistics& relayStatistics() const { return *m_relayStatistics; }

    /** The metrics page as a scrape would get it now; for tests. */
    std::string metricsText() const;

    /** Whether the metrics endpoint serves now; for tests. */
    bool metricsServed() const { return m_metricsEndpoint.serving(); }

protected:
    std::string manifestString() const override;

    /**
     * Reads the settings as readEngineSettings() does, hands the relay its part, logs the
     * port and each setting that changed (settingChanges()), and serves the metrics endpoint
     * that "MetricsPort" and "MetricsAddress" ask for when they changed.
     */
    nx::sdk::Result<const nx::sdk::ISettingsResponse*> settingsReceived() override;

    /** CurveSecretKeyFile as keyFileSettingText() shows it; any other value as it is. */
    std::string loggedSettingValue(
        const std::string& name, const std::string& value) const override;

    /** A new DeviceAgent for every call, also for a camera that already has one. */
    void doObtainDeviceAgent(nx::sdk::Result<nx::sdk::analytics::IDeviceAgent*>* outResult,
        const nx::sdk::IDeviceInfo* deviceInfo) override;

private:
    void threadFuncZeromqLoop();
    /** Stops or serves the endpoint as asked; what came of it, as the end of its line. */
    std::string serveMetrics(const MetricsSettings& settings);

private:
    /** Between the relay and the agents; made before the relay thread, gone after it. */
    std::unique_ptr<AgentFanOut> m_fanOut;
    std::thread m_relayThread;
    zelvaron::worker::StopFlag m_terminated;
    std::atomic<int> m_servicePort{zelvaron::product::kInitialServicePort};
    SharedServiceAccess m_serviceAccess;
    std::atomic<bool> m_receiveOnlyOwnCameras{false};
    /** Written by the relay alone; the agents read its frame count, the endpoint all. */
    const std::shared_ptr<RelayStatistics> m_relayStatistics;
    const std::shared_ptr<AgentRegistry> m_agentRegistry;
    /** The agents' subscriptions, which the relay checks what it heard against. */
    const std::shared_ptr<SubscriptionRegistry> m_agentSubscriptions;
    const RelayConfig m_relayConfig;
    const IntakeConfig m_deviceAgentConfig;
    /** The settings last delivered; the host's settings thread alone reads and writes it. */
    EngineSettings m_settings;
    MetricsEndpoint m_metricsEndpoint;
};

} // namespace nx::vms_server_plugins::analytics::sample
