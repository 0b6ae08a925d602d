#include "host/metadata_handler.h"

namespace zelvaron::host {

MetadataHandler::MetadataHandler(LiveObjectCounter counter, std::string camera,
    std::shared_ptr<PacketDispatcher> dispatcher):
    HostObject(std::move(counter)), m_camera(std::move(camera)), m_dispatcher(std::move(dispatcher))
{
}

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

} // namespace zelvaron::host
