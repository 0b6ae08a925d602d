#pragma once

#include <cstddef>
#include <string_view>

namespace nx::vms_server_plugins::analytics::sample {

/**
 * Whether arrays and objects in the text nest deeper than `levels`, found without parsing
 * and without recursion. Brackets inside strings (escapes included) do not count. For a text
 * that is not JSON the answer is only as good as a guess, which is all that a parser that
 * refuses the text anyway needs. Any bytes; any thread.
 */
bool nestsDeeperThan(std::string_view text, std::size_t levels);

} // namespace nx::vms_server_plugins::analytics::sample
