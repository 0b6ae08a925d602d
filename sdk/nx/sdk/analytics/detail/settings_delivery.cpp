/*
 * Copies a host string map into a std::map and renders such a map as one log line. readStringMap()
 * validates while it copies; receivedSettingsText() passes keys and values through appendQuoted().
 * No state is kept between calls, and entries appear in key order because the map is sorted.
 */
#include <nx/sdk/analytics/detail/settings_delivery.h>

#include <cstdio>

namespace nx::sdk::analytics::detail {

namespace {

void appendQuoted(std::string* out, const std::string& text)
{
    *out += '"';
    for (const char c: text)
    {
        switch (c)
        {
            case '"': *out += "\\\""; break;
            case '\\': *out += "\\\\"; break;
            case '\n': *out += "\\n"; break;
            case '\r': *out += "\\r"; break;
            case '\t': *out += "\\t"; break;
            default:
                // The cast matters where char is signed: byte 0xC3 of a UTF-8 letter would be -61
                // there and be escaped as a control character.
                if ((unsigned char) c < 0x20)
                {
                    char escaped[8];
                    std::snprintf(escaped, sizeof(escaped), "\\u%04x", (unsigned) c);
                    *out += escaped;
                }
                else
                {
                    *out += c;
                }
        }
    }
    *out += '"';
}

} // namespace

bool readStringMap(const IStringMap* map, SettingsMap* outSettings)
{
    if (!map)
        return false;
    const int count = map->count();
    if (count < 0)
        return false;

    // Filled apart from *outSettings, so a null at a later index discards the entries already
    // read.
    SettingsMap settings;
    for (int i = 0; i < count; ++i)
    {
        const char* const key = map->key(i);
        const char* const value = map->value(i);
        if (!key || !value)
            return false;
        // A key that occurs twice keeps the value with the higher index.
        settings[key] = value;
    }
    *outSettings = std::move(settings);
    return true;
}

std::string receivedSettingsText(const SettingsMap& settings,
    const std::function<std::string(const std::string&, const std::string&)>& shown)
{
    std::string text = "Received settings: {";
    bool first = true;
    for (const auto& [key, value]: settings)
    {
        if (!first)
            text += ", ";
        first = false;
        appendQuoted(&text, key);
        text += ": ";
        appendQuoted(&text, shown ? shown(key, value) : value);
    }
    text += '}';
    return text;
}

} // namespace nx::sdk::analytics::detail
