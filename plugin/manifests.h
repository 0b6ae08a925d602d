#pragma once

#include <string>

namespace nx::vms_server_plugins::analytics::sample {

/** The plug-in manifest: identity and the engine's settings page with its one setting. */
const std::string& pluginManifest();

/** The engine manifest: the data each device agent needs and the camera settings page. */
const std::string& engineManifest();

} // namespace nx::vms_server_plugins::analytics::sample
