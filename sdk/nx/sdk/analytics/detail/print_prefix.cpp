/*
 * Builds the bracketed prefix piece by piece, treating a null id (no id part) differently from an
 * empty one ("_").
 */
#include <nx/sdk/analytics/detail/print_prefix.h>

namespace nx::sdk::analytics::detail {

std::string objectPrintPrefix(std::string_view kind, const char* id)
{
    static constexpr size_t kIdPartLength = 10;

    std::string prefix = "[";
    prefix += kind;
    if (id)
        prefix += ("_" + std::string(id)).substr(0, kIdPartLength);
    prefix += "..}] ";
    return prefix;
}

} // namespace nx::sdk::analytics::detail
