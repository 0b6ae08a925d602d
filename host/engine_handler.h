#pragma once

#include <memory>

#include <nx/sdk/analytics/i_engine.h>

#include "host/host_object.h"
#include "host/packet_dispatcher.h"

namespace zelvaron::host {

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
