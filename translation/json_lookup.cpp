#include "json_lookup.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <limits>
#include <string_view>
#include <vector>

namespace nx::vms_server_plugins::analytics::sample {

namespace {

const nlohmann::json& nullValue()
{
    static const nlohmann::json value;
    return value;
}

// Whether the library reads the token as an array index: "0", or digits without a leading
// zero, within the range of its size type. Every other token makes it throw.
bool isArrayIndex(const std::string& token)
{
    if (token.empty() || (token.size() > 1 && token[0] == '0'))
        return false;
    for (const char c: token)
    {
        if (c < '0' || c > '9')
            return false;
    }
    errno = 0;
    const unsigned long long index = std::strtoull(token.c_str(), nullptr, 10);
    return errno != ERANGE && index < std::numeric_limits<std::size_t>::max();
}

nlohmann::json::json_pointer singleTokenPointer(std::string_view token)
{
    std::string text = "/";
    for (const char c: token)
    {
        if (c == '~')
            text += "~0";
        else if (c == '/')
            text += "~1";
        else
            text += c;
    }
    return nlohmann::json::json_pointer(text);
}

} // namespace

const nlohmann::json& memberOf(const nlohmann::json& value, const std::string& name)
{
    if (!value.is_object())
        return value[name]; //< For a non-object the library's const operator[] throws.

    const auto it = value.find(name);
    return it == value.end() ? nullValue() : *it;
}

const nlohmann::json& valueAt(
    const nlohmann::json& value, const nlohmann::json::json_pointer& pointer)
{
    std::vector<std::string> tokens;
    for (nlohmann::json::json_pointer rest = pointer; !rest.empty(); rest.pop_back())
        tokens.push_back(rest.back());
    std::reverse(tokens.begin(), tokens.end());

    const nlohmann::json* current = &value;
    for (const std::string& token: tokens)
    {
        const nlohmann::json::json_pointer step = singleTokenPointer(token);
        if (current->contains(step))
        {
            current = &(*current)[step];
            continue;
        }
        if (current->is_object() || (current->is_array() && isArrayIndex(token)))
            return nullValue();

        // What remains is a value the library cannot step into with this token; its const
        // pointer access throws the error that names the token.
        return (*current)[step];
    }
    return *current;
}

} // namespace nx::vms_server_plugins::analytics::sample
