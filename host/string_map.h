/*
 * Presents a fixed list of name and text pairs through the SDK's string map interface, by position
 * or by name. The entries are moved in on construction and never change, so a returned pointer
 * stays good for as long as the map object lives, and reads need no lock.
 */
#pragma once

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include <nx/sdk/i_string_map.h>

#include "host/host_object.h"

namespace zelvaron::host {

/** Texts by name, in the order given; immutable, so the plug-in may read it from any thread. */
class StringMap: public HostObject<nx::sdk::IStringMap>
{
public:
    using Entries = std::vector<std::pair<std::string, std::string>>;

    StringMap(LiveObjectCounter counter, Entries entries):
        HostObject(std::move(counter)), m_entries(std::move(entries))
    {
    }

    int count() const override { return static_cast<int>(m_entries.size()); }

    const char* key(int index) const override
    {
        // With two entries, indexes 0 and 1 give texts, while -1 and 2 give null.
        return inRange(index) ? m_entries[static_cast<std::size_t>(index)].first.c_str() : nullptr;
    }

    const char* value(int index) const override
    {
        return inRange(index) ? m_entries[static_cast<std::size_t>(index)].second.c_str() : nullptr;
    }

    const char* value(const char* key) const override
    {
        // Comparing a std::string with a null pointer is undefined, so this test must come before
        // the loop.
        if (!key)
            return nullptr;
        // A linear search in which the first match wins: if a name is listed twice, the later text
        // can be reached by index only.
        for (const auto& [name, text]: m_entries)
        {
            if (name == key)
                return text.c_str();
        }
        return nullptr;
    }

private:
    bool inRange(int index) const
    {
        return index >= 0 && static_cast<std::size_t>(index) < m_entries.size();
    }

private:
    const Entries m_entries;
};

} // namespace zelvaron::host
