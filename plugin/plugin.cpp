#include "plugin.h"

#include <exception>

#include <nx/sdk/result_helpers.h>

#include "engine.h"
#include "manifests.h"

namespace nx::vms_server_plugins::analytics::sample {

using namespace nx::sdk;

Result<nx::sdk::analytics::IEngine*> Plugin::doObtainEngine()
{
    try
    {
        return makeResult<nx::sdk::analytics::IEngine*>(makePtr<Engine>().releasePtr());
    }
    catch (const std::exception& e)
    {
        // Memory, or no thread for the relay: the host is told, and nothing is left running.
        return makeError<nx::sdk::analytics::IEngine*>(
            ErrorCode::otherError, std::string("Unable to create the engine: ") + e.what());
    }
}

std::string Plugin::manifestString() const
{
    return pluginManifest();
}

} // namespace nx::vms_server_plugins::analytics::sample
