#include "host/settings_model.h"

#include <algorithm>

namespace zelvaron::host {

namespace {

void setValue(SettingValues& values, const std::string& name, std::string value, bool* added)
{
    const auto found = std::find_if(values.begin(), values.end(),
        [&name](const auto& entry) { return entry.first == name; });
    if (found != values.end())
    {
        found->second = std::move(value);
        *added = false;
        return;
    }
    values.emplace_back(name, std::move(value));
    *added = true;
}

void collectDefaults(const nlohmann::ordered_json& item, SettingValues& values)
{
    if (!item.is_object())
        return;

    const auto name = item.find("name");
    const auto defaultValue = item.find("defaultValue");
    if (name != item.end() && name->is_string() && defaultValue != item.end())
    {
        bool added = false;
        setValue(values, name->get<std::string>(), settingValueText(*defaultValue), &added);
    }

    for (const char* const container: {"items", "sections"})
    {
        const auto children = item.find(container);
        if (children == item.end() || !children->is_array())
            continue;
        for (const nlohmann::ordered_json& child: *children)
            collectDefaults(child, values);
    }
}

} // namespace

std::string settingValueText(const nlohmann::ordered_json& value)
{
    if (value.is_string())
        return value.get<std::string>();
    if (value.is_boolean())
        return value.get<bool>() ? "true" : "false";
    return value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

SettingValues settingDefaults(const nlohmann::ordered_json& model)
{
    SettingValues values;
    collectDefaults(model, values);
    return values;
}

MergedSettings mergeSettings(SettingValues defaults, const SettingValues& overrides)
{
    MergedSettings merged{std::move(defaults), {}};
    for (const auto& [name, value]: overrides)
    {
        bool added = false;
        setValue(merged.values, name, value, &added);
        const bool known = std::find(merged.undeclared.begin(), merged.undeclared.end(), name)
            != merged.undeclared.end();
        if (added && !known)
            merged.undeclared.push_back(name);
    }
    return merged;
}

std::string settingsText(const SettingValues& values)
{
    std::string text;
    for (const auto& [name, value]: values)
    {
        if (!text.empty())
            text += ';';
        text += name + "=" + value;
    }
    return text;
}

const nlohmann::ordered_json& memberOrNull(const nlohmann::ordered_json& object, const char* name)
{
    static const nlohmann::ordered_json kNull;
    if (!object.is_object())
        return kNull;
    const auto found = object.find(name);
    return found == object.end() ? kNull : *found;
}

} // namespace zelvaron::host
