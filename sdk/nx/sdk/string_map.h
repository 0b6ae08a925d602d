/*
 * Keeps string pairs that can be read by position or by key through the ref-countable map
 * interface. Both positional reads go through at(), which turns an index out of range into end(),
 * and the readers turn end() into null. Returned pointers point into the map's own strings.
 */
#pragma once

#include <iterator>
#include <map>
#include <string>

#include <nx/sdk/i_string_map.h>
#include <nx/sdk/ref_countable.h>

namespace nx::sdk {

/** Keys are unique and kept in byte order; setting a key again replaces its value. */
class StringMap: public RefCountable<IStringMap>
{
public:
    StringMap() = default;
    explicit StringMap(std::map<std::string, std::string> items): m_items(std::move(items)) {}

    // Replacing a value or clearing the map invalidates pointers handed out for it earlier.
    void setItem(const std::string& key, const std::string& value) { m_items[key] = value; }
    void clear() { m_items.clear(); }
    const std::map<std::string, std::string>& items() const { return m_items; }

    int count() const override { return (int) m_items.size(); }

    const char* key(int index) const override
    {
        const auto it = at(index);
        return it == m_items.end() ? nullptr : it->first.c_str();
    }

    const char* value(int index) const override
    {
        const auto it = at(index);
        return it == m_items.end() ? nullptr : it->second.c_str();
    }

    const char* value(const char* key) const override
    {
        if (!key)
            return nullptr;
        const auto it = m_items.find(key);
        return it == m_items.end() ? nullptr : it->second.c_str();
    }

private:
    std::map<std::string, std::string>::const_iterator at(int index) const
    {
        if (index < 0 || index >= count())
            return m_items.end();
        // Map iterators step one by one, so reading by index costs time linear in the index.
        return std::next(m_items.begin(), index);
    }

private:
    std::map<std::string, std::string> m_items;
};

} // namespace nx::sdk
