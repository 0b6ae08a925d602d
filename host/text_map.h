#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace zelvaron::host {

/**
 * The standard hash of a text, as a hasher of its own. The standard library looks texts up in
 * a table of up to twenty by comparing them one after the other instead of hashing; the ids
 * the host looks up for every item of every packet ("zelvaron.plugin.obj_...", camera ids
 * in braces) share long beginnings, and one hash costs less than that row of comparisons.
 */
struct TextHash
{
    std::size_t operator()(const std::string& text) const noexcept
    {
        return std::hash<std::string_view>{}(text);
    }
};

/** A table by text for look-ups on every packet. */
template <class Value>
using TextMap = std::unordered_map<std::string, Value, TextHash>;

} // namespace zelvaron::host
