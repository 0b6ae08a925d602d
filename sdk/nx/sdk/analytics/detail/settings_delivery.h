#pragma once

#include <functional>
#include <map>
#include <string>

#include <nx/sdk/i_string_map.h>

namespace nx::sdk::analytics::detail {

using SettingsMap = std::map<std::string, std::string>;

/**
 * Copies the host's map. Fails, leaving *outSettings untouched, when the map is null, reports
 * a negative count, or gives a null key or value for an index below its count: such a map
 * cannot be told apart from a host fault, so none of it is taken.
 */
bool readStringMap(const IStringMap* map, SettingsMap* outSettings);

/**
 * The one-line form of a settings delivery written to the log:
 * "Received settings: {"key": "value", ...}". Quotes, backslashes and control characters are
 * escaped so that a value never breaks the line. `shown`, when given, gives the text written for
 * a value (name, value), so that a value that must not be logged is not.
 */
std::string receivedSettingsText(const SettingsMap& settings,
    const std::function<std::string(const std::string&, const std::string&)>& shown = {});

} // namespace nx::sdk::analytics::detail
