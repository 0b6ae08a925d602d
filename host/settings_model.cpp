/*
 * Turns a JSON settings model into an ordered list of names and text values, then lays overrides
 * over it. settingDefaults() walks the model through namedSettingItems() and converts each default
 * with settingValueText(); mergeSettings() takes such a list and notes the names it did not
 * contain. Both store through setValue(), which keeps names unique.
 */
#include "host/settings_model.h"

#include <algorithm>

namespace zelvaron::host {

namespace {

// Replacing a value keeps the entry's position, so the list stays in order of first appearance.
void setValue(SettingValues& values, const std::string& name, std::string value, bool* added)
{
    const auto found = std::find_if(values.begin(), values.end(),
        [&name](const auto& entry)
        {
            return entry.first == name;
        });
    if (found != values.end())
    {
        found->second = std::move(value);
        *added = false;
        return;
    }
    values.emplace_back(name, std::move(value));
    *added = true;
}

} // namespace

// Strings lose their JSON quotes, so the string "5" and the number 5 give the same text.
std::string settingValueText(const nlohmann::ordered_json& value)
{
    if (value.is_string())
        return value.get<std::string>();
    if (value.is_boolean())
        return value.get<bool>() ? "true" : "false";
    // Writes compact, single-line JSON; invalid UTF-8 is replaced, where the default handler would
    // throw.
    return value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

// Walks depth first with its own stack. The pointers lead into the model, which must outlive the
// result and stay unchanged.
std::vector<const nlohmann::ordered_json*> namedSettingItems(const nlohmann::ordered_json& model)
{
    std::vector<const nlohmann::ordered_json*> items;
    std::vector<const nlohmann::ordered_json*> pending = {&model};
    while (!pending.empty())
    {
        const nlohmann::ordered_json* const node = pending.back();
        pending.pop_back();
        if (!node->is_object())
            continue;
        // A named node is still searched for children, so groups with names do not hide their
        // contents.
        if (node->contains("name"))
            items.push_back(node);
        std::vector<const nlohmann::ordered_json*> children;
        for (const char* const list: {"items", "sections"})
        {
            const auto found = node->find(list);
            if (found == node->end() || !found->is_array())
                continue;
            for (const auto& child: *found)
                children.push_back(&child);
        }
        // Pushed in reverse because the stack pops from the back: of children A and B, A and its
        // whole subtree come out before B.
        pending.insert(pending.end(), children.rbegin(), children.rend());
    }
    return items;
}

// Items without a string name or a default are left out. If a name repeats, the later default
// wins.
SettingValues settingDefaults(const nlohmann::ordered_json& model)
{
    SettingValues values;
    for (const nlohmann::ordered_json* const item: namedSettingItems(model))
    {
        const auto& name = (*item)["name"];
        const auto defaultValue = item->find("defaultValue");
        if (!name.is_string() || defaultValue == item->end())
            continue;
        bool added = false;
        setValue(values, name.get<std::string>(), settingValueText(*defaultValue), &added);
    }
    return values;
}

// Defaults a=1 with overrides a=2, b=3 give a=2, b=3 and list b as undeclared. A second override
// of b replaces its value without listing it again.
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
    // Static, so the reference returned for a missing member stays valid. A found member is a
    // reference into the object and lives only as long as that does.
    static const nlohmann::ordered_json kNull;
    if (!object.is_object())
        return kNull;
    const auto found = object.find(name);
    return found == object.end() ? kNull : *found;
}

} // namespace zelvaron::host
