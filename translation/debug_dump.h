#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace nx::vms_server_plugins::analytics::sample {

/**
 * The debug dump line of a parsed message, which the reference reading writes while an agent's
 * dump is on: the print prefix, "threadFuncZeromqProcess recv_msg: " and debugDumpText() with
 * kMaxDebugDumpBytes. Throws what writing the line throws (memory).
 */
void logDebugDump(std::string_view printPrefix, const nlohmann::json& message);

/**
 * The value written as the debug dump shows it (two spaces per level, members sorted, UTF-8
 * as it is), cut after `maxBytes` at a character boundary and then followed by a marker that
 * says how many bytes were left out. No more than `maxBytes` of it is ever held in memory.
 * The value must keep to kMaxNestingDepth: the writer recurses once per level.
 */
std::string debugDumpText(const nlohmann::json& message, std::size_t maxBytes);

} // namespace nx::vms_server_plugins::analytics::sample
