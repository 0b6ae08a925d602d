#include "plugin/plugin.h"

#include <nx/sdk/result_helpers.h>

#include "plugin/engine.h"
#include "plugin/manifests.h"

namespace nx::vms_server_plugins::analytics::sample {

using namespace nx::sdk;

Result<nx::sdk::analytics::IEngine*> Plugin::doObtainEngine()
{
    // Memory, or no thread for the relay: the host is told, and nothing is left running.
    return makeCreated<nx::sdk::analytics::IEngine>("engine",
        []()
        {
            return makePtr<Engine>();
        });
}

std::string Plugin::manifestString() const
{
    return pluginManifest();
}

} // namespace nx::vms_server_plugins::analytics::sample
