#pragma once

#include <memory>
#include <string>

#include <nx/sdk/analytics/i_device_agent.h>
#include <nx/sdk/analytics/i_engine.h>

#include "host/host_object.h"
#include "host/packet_dispatcher.h"

namespace zelvaron::host {

/**
 * The handler installed on one device agent: tags each packet with the agent's device id and
 * passes it to the session's dispatcher. Called on the agent's threads; never throws.
 */
class MetadataHandler: public HostObject<nx::sdk::analytics::IDeviceAgent::IHandler>
{
public:
    MetadataHandler(LiveObjectCounter counter, std::string camera,
        std::shared_ptr<PacketDispatcher> dispatcher);

    void handleMetadata(nx::sdk::analytics::IMetadataPacket* metadataPacket) override;

private:
    const std::string m_camera;
    const std::shared_ptr<PacketDispatcher> m_dispatcher;
};

/** The handler installed on the engine: its diagnostic events go to the reporter and observers. */
class EngineHandler: public HostObject<nx::sdk::analytics::IEngine::IHandler>
{
public:
    EngineHandler(LiveObjectCounter counter, std::shared_ptr<PacketDispatcher> dispatcher);

    /** From any thread; null texts read as empty. */
    void handlePluginDiagnosticEvent(const char* caption, const char* description) override;

private:
    const std::shared_ptr<PacketDispatcher> m_dispatcher;
};

} // namespace zelvaron::host
