#include "host/handlers.h"

namespace zelvaron::host {

MetadataHandler::MetadataHandler(
    LiveObjectCounter counter, std::string camera, std::shared_ptr<PacketDispatcher> dispatcher):
    HostObject(std::move(counter)),
    m_camera(std::move(camera)),
    m_dispatcher(std::move(dispatcher))
{}

void MetadataHandler::handleMetadata(nx::sdk::analytics::IMetadataPacket* metadataPacket)
{
    try
    {
        m_dispatcher->dispatchMetadata(m_camera, metadataPacket);
    }
    catch (...)
    {
        // The dispatcher reports what it can; nothing may reach the plug-in's thread.
    }
}

EngineHandler::EngineHandler(
    LiveObjectCounter counter, std::shared_ptr<PacketDispatcher> dispatcher):
    HostObject(std::move(counter)),
    m_dispatcher(std::move(dispatcher))
{}

void EngineHandler::handlePluginDiagnosticEvent(const char* caption, const char* description)
{
    try
    {
        m_dispatcher->dispatchDiagnosticEvent(
            caption ? caption : "", description ? description : "");
    }
    catch (...)
    {
        // Out of memory while building the texts; the plug-in's thread must not see it.
    }
}

} // namespace zelvaron::host
