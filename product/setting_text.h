#pragma once

#include <cstddef>
#include <string_view>

namespace nx::vms_server_plugins::analytics::sample {

/** The blanks an operator may leave around a setting's value or one of its items. */
inline constexpr char kSettingBlanks[] = " \t\r\n";

/** The text without the blanks around it. */
inline std::string_view trimmed(std::string_view text)
{
    const std::size_t first = text.find_first_not_of(kSettingBlanks);
    if (first == std::string_view::npos)
        return {};
    return text.substr(first, text.find_last_not_of(kSettingBlanks) - first + 1);
}

/**
 * Hands the items of a comma-separated list, each trimmed, to `take(item, position)`
 * (position from 1) until it refuses one by returning false: whether it took them all. A list
 * with nothing but blanks is no list: callers tell it apart with trimmed() first. Every comma
 * separates two items, so "a,,b" has an empty second one.
 */
template <class Take>
bool takeListItems(std::string_view text, Take&& take)
{
    for (int position = 1;; ++position)
    {
        const std::size_t comma = text.find(',');
        if (!take(trimmed(text.substr(0, comma)), position))
            return false;
        if (comma == std::string_view::npos)
            return true;
        text.remove_prefix(comma + 1);
    }
}

} // namespace nx::vms_server_plugins::analytics::sample
