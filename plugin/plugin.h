#pragma once

#include <string>

#include <nx/sdk/analytics/plugin.h>

namespace nx::vms_server_plugins::analytics::sample {

/** The library's plug-in object: its manifest and a factory of engines; no state of its own. */
class Plugin: public nx::sdk::analytics::Plugin
{
protected:
    /** A new Engine whose relay thread is already running; -100 when it cannot be made. */
    nx::sdk::Result<nx::sdk::analytics::IEngine*> doObtainEngine() override;

    std::string manifestString() const override;
};

} // namespace nx::vms_server_plugins::analytics::sample
