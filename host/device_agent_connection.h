#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include <nx/sdk/analytics/i_device_agent.h>
#include <nx/sdk/ptr.h>

#include "host/call_outcome.h"
#include "host/handlers.h"
#include "host/session_context.h"
#include "host/settings_model.h"

namespace zelvaron::host {

/**
 * The host's side of one device agent: the agent, the handler installed on it and the camera it
 * was created for. Made by PluginHost::addDeviceAgent, owned by the session and released by it.
 *
 * Frames and settings may be delivered from any host thread, as the server does; calls after
 * the session has released the agent throw HostError.
 */
class DeviceAgentConnection
{
public:
    DeviceAgentConnection(std::shared_ptr<SessionContext> context, std::string deviceId,
        nx::sdk::Ptr<nx::sdk::analytics::IConsumingDeviceAgent> agent,
        nx::sdk::Ptr<MetadataHandler> handler);

    DeviceAgentConnection(const DeviceAgentConnection&) = delete;
    DeviceAgentConnection& operator=(const DeviceAgentConnection&) = delete;

    const std::string& deviceId() const { return m_deviceId; }

    /** The agent itself, for calls the connection does not wrap; null once released. */
    nx::sdk::analytics::IConsumingDeviceAgent* agent() const { return m_agent.get(); }

    /** Throws HostError when the agent gives no manifest or not JSON. */
    nlohmann::ordered_json manifest() const;

    /** One settings delivery; an error result and per-setting errors are reported. */
    SettingsOutcome deliverSettings(const SettingValues& values);

    /**
     * Delivers one compressed frame ("h264", a few bytes) with the timestamp. A refusal is
     * returned, and reported when it is the first of its kind in the session.
     */
    CallOutcome pushFrame(std::int64_t timestampUs);

    /** Delivers any data packet, with the same reporting; the caller keeps its reference. */
    CallOutcome pushDataPacket(nx::sdk::analytics::IDataPacket* packet);

    std::uint64_t framesAccepted() const { return m_framesAccepted.load(); }
    std::uint64_t framesRefused() const { return m_framesRefused.load(); }

    /** Releases the agent, then the host's reference to its handler. Idempotent. */
    void release();

private:
    nx::sdk::analytics::IConsumingDeviceAgent& liveAgent() const;

private:
    const std::shared_ptr<SessionContext> m_context;
    const std::string m_deviceId;
    nx::sdk::Ptr<nx::sdk::analytics::IConsumingDeviceAgent> m_agent;
    nx::sdk::Ptr<MetadataHandler> m_handler;
    std::atomic<std::uint64_t> m_framesAccepted{0};
    std::atomic<std::uint64_t> m_framesRefused{0};
};

/** Reports a settings outcome's error and per-setting errors, naming whose settings they were. */
void reportSettingsProblems(
    PacketDispatcher& dispatcher, const std::string& whose, const SettingsOutcome& outcome);

} // namespace zelvaron::host
