#include "host/engine_handler.h"

namespace zelvaron::host {

EngineHandler::EngineHandler(
    LiveObjectCounter counter, std::shared_ptr<PacketDispatcher> dispatcher):
    HostObject(std::move(counter)), m_dispatcher(std::move(dispatcher))
{
}

void EngineHandler::handlePluginDiagnosticEvent(const char* caption, const char* description)
{
    try
    {
        m_dispatcher->dispatchDiagnosticEvent(caption ? caption : "", description ? description : "");
    }
    catch (...)
    {
        // Out of memory while building the texts; the plug-in's thread must not see it.
    }
}

} // namespace zelvaron::host
