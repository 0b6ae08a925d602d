#pragma once

#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace zelvaron::host {

/** Setting values by name, as texts, in the order they are delivered. */
using SettingValues = std::vector<std::pair<std::string, std::string>>;

/**
 * The values a settings page starts with: every item of the model, however deeply nested in
 * "items" and "sections", that has a "name" and a "defaultValue" gives name and default as text.
 * Booleans become "true"/"false", numbers their decimal text, strings stay as they are, anything
 * else its compact JSON text. A repeater's template is not walked: its names are placeholders.
 * Items without both members, and models that are not objects, add nothing. A name that comes
 * twice keeps its first place and the later default.
 */
SettingValues settingDefaults(const nlohmann::ordered_json& model);

/**
 * The items of a settings model that have a "name", depth first through "items" and "sections"
 * (a repeater's template is not walked), without recursion: a manifest is the plug-in's text
 * and may nest deeper than the stack would take.
 */
std::vector<const nlohmann::ordered_json*> namedSettingItems(const nlohmann::ordered_json& model);

/** The text a setting's JSON value is delivered as (see settingDefaults). */
std::string settingValueText(const nlohmann::ordered_json& value);

struct MergedSettings
{
    SettingValues values;
    /** Override names the model does not declare, in the order given; delivered all the same. */
    std::vector<std::string> undeclared;
};

/**
 * The defaults with each override applied in turn: a declared name takes the override's value
 * in its place, an undeclared one is appended (and listed in undeclared).
 */
MergedSettings mergeSettings(SettingValues defaults, const SettingValues& overrides);

/**
 * The member of a manifest object, or null when it is missing or the manifest is no object: a
 * manifest is the plug-in's text, and a malformed one must read as "nothing given".
 */
const nlohmann::ordered_json& memberOrNull(const nlohmann::ordered_json& object, const char* name);

/** "name=value;name=value", for messages and logs. */
std::string settingsText(const SettingValues& values);

} // namespace zelvaron::host
