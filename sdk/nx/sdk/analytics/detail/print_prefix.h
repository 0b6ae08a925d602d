#pragma once

#include <string>
#include <string_view>

namespace nx::sdk::analytics::detail {

/**
 * "[<kind>" + the first 10 characters of "_" + id + "..}] ": enough of a braced UUID to tell
 * objects apart in the log ("[device_{1A2B3C4D..}] "). A null id (an engine that has not yet
 * been told who it is) leaves the id part empty: "[engine..}] ". A shorter id is taken whole.
 */
std::string objectPrintPrefix(std::string_view kind, const char* id);

} // namespace nx::sdk::analytics::detail
