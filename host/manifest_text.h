#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include <nx/sdk/i_string.h>
#include <nx/sdk/result.h>

namespace zelvaron::host {

/**
 * Parses a manifest result and releases its references. Throws HostError naming whose manifest
 * it was when the call failed, gave no text or gave text that is not JSON.
 */
nlohmann::ordered_json takeManifest(nx::sdk::Result<const nx::sdk::IString*>& result, const std::string& whose);

} // namespace zelvaron::host
