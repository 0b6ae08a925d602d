#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include <nx/sdk/analytics/i_engine.h>
#include <nx/sdk/analytics/i_plugin.h>
#include <nx/sdk/ptr.h>

#include "host/device_agent_connection.h"
#include "host/handlers.h"
#include "host/host_object.h"
#include "host/packet_dispatcher.h"
#include "host/plugin_library.h"
#include "host/session_context.h"
#include "host/settings_model.h"

namespace zelvaron::host {

/** What the server does when it takes a plug-in into service; see PluginHost::start. */
struct StartupOptions
{
    /** One agent per id, in this order; none means one agent for kDefaultCameraId. */
    std::vector<std::string> cameraIds;
    /** Whether the engine and each agent get their one settings delivery. */
    bool deliverSettings = true;
    /** Applied over the plug-in manifest's "engineSettingsModel" defaults. */
    SettingValues engineSettingOverrides;
    /** Applied over the engine manifest's "deviceAgentSettingsModel" defaults. */
    SettingValues deviceSettingOverrides;
};

/**
 * One plug-in library driven as the server drives it: loaded, its plug-in and engine created,
 * one device agent per camera, settings delivered, frames pushed, packets observed, and every
 * object released again in the server's order.
 *
 * The steps may be taken one by one (createPlugin, createEngine, addDeviceAgent, ...) or all at
 * once with start(). Call the session from one thread at a time; packets arrive on the plug-in's
 * threads and go to the observers (IPacketObserver), warnings to the reporter. A step that
 * cannot be taken throws HostError; what is created by then is still released by release().
 *
 * Release order, as the server does it: each device agent (the host's handler reference only
 * after the agent, so that packets an agent's thread is still pushing find a handler), then the
 * engine and its handler and information, then the plug-in and the utility provider, and last
 * the library. Handlers are not reset to null first: an agent must be able to finish a push
 * while it stops.
 */
class PluginHost
{
public:
    static constexpr const char* kDefaultCameraId = "{5A3C1E00-2B4D-4F60-8A7B-9C0D1E2F3A4B}";
    static constexpr const char* kDefaultEngineId = "{E1A2B3C4-D5E6-4F70-8192-A3B4C5D6E7F8}";

    /** Loads the library (PluginLibrary); throws HostError when it cannot. */
    explicit PluginHost(const std::string& libraryPath, HostReporter reporter = {});

    /** release(). */
    ~PluginHost();

    PluginHost(const PluginHost&) = delete;
    PluginHost& operator=(const PluginHost&) = delete;

    const PluginLibrary& library() const { return *m_library; }

    /** See IPacketObserver; the observer is not owned and must outlive the session's release. */
    void addObserver(IPacketObserver* observer);
    void removeObserver(IPacketObserver* observer);

    /** Reports a line through the session's reporter, serialised with the plug-in's reports. */
    void report(const std::string& message);

    /** createNxPlugin(), the analytics interface, then a utility provider of the host's own. */
    void createPlugin();
    nx::sdk::analytics::IPlugin* plugin() const { return m_plugin.get(); }
    nlohmann::ordered_json pluginManifest() const;

    /** Asks the plug-in for its engine, gives it its information and installs the handler. */
    void createEngine(const std::string& engineId = kDefaultEngineId);
    nx::sdk::analytics::IEngine* engine() const { return m_engine.get(); }
    nlohmann::ordered_json engineManifest() const;

    /** One delivery; an error result and per-setting errors are reported. */
    SettingsOutcome deliverEngineSettings(const SettingValues& values);

    /**
     * Asks the engine for an agent, queries its consuming interface and installs a handler that
     * tags its packets with deviceId. Another agent for the same id is allowed, as on the server.
     */
    DeviceAgentConnection& addDeviceAgent(
        const std::string& deviceId, const std::string& name = {});
    const std::vector<std::unique_ptr<DeviceAgentConnection>>& deviceAgents() const
    {
        return m_agents;
    }

    /**
     * The server's start-up: plug-in, engine, engine settings (unless switched off), then for
     * each camera an agent and its settings. Override names a model does not declare are
     * delivered and reported.
     */
    void start(const StartupOptions& options);

    /**
     * A camera added while the session runs, as the server adds one: an agent for the id
     * (addDeviceAgent) and, when start() delivered settings, the same camera settings as the
     * cameras of the start. Throws HostError as addDeviceAgent does.
     */
    DeviceAgentConnection& addCamera(const std::string& deviceId);

    /**
     * A camera taken away while the session runs, as the server takes one: each agent of the
     * id released (the agent first, then its handler) and forgotten. How many there were.
     */
    std::size_t removeCamera(const std::string& deviceId);

    /** One frame with the timestamp to every agent, in the order they were added. */
    void pushFrameToAll(std::int64_t timestampUs);

    /** Refused frames of the whole session, by kind. */
    const FrameRefusals& frameRefusals() const { return m_context->refusals; }

    /** Packets observed so far. */
    std::uint64_t packetCount() const { return m_context->dispatcher->packetCount(); }

    /**
     * Releases everything in the order described above and unloads the library. Then reports
     * host objects the plug-in still holds and plug-in objects the library still counts alive
     * (the library then stays loaded). Idempotent.
     */
    void release();

    /** After release(): host objects (handlers, infos, frames, maps) the plug-in did not let go. */
    int hostObjectsAlive() const { return m_context->hostObjects->load(); }

private:
    nx::sdk::analytics::IPlugin& livePlugin() const;
    nx::sdk::analytics::IEngine& liveEngine() const;

private:
    const std::shared_ptr<SessionContext> m_context;
    std::unique_ptr<PluginLibrary> m_library;
    nx::sdk::Ptr<UtilityProvider> m_utilityProvider;
    nx::sdk::Ptr<nx::sdk::analytics::IPlugin> m_plugin;
    nx::sdk::Ptr<EngineInfo> m_engineInfo;
    nx::sdk::Ptr<EngineHandler> m_engineHandler;
    nx::sdk::Ptr<nx::sdk::analytics::IEngine> m_engine;
    std::vector<std::unique_ptr<DeviceAgentConnection>> m_agents;
    /** What start() delivered to each camera, for the cameras added later. */
    std::optional<SettingValues> m_deviceSettings;
    bool m_released = false;
};

} // namespace zelvaron::host
