#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace nx::vms_server_plugins::analytics::sample {

/**
 * Look-ups in a read-only message. The JSON library's const operator[] must not be used on a
 * missing member or element (it asserts), so these read a missing one as null and otherwise
 * fail exactly where, and with the text with which, the library fails.
 */

/**
 * The member `name` of `value`, or a null value when an object has no such member. A value
 * that is not an object (null included) throws the library's type error 305, "cannot use
 * operator[] with a string argument with <type>". The reference lives as long as `value`.
 */
const nlohmann::json& memberOf(const nlohmann::json& value, const std::string& name);

/**
 * Resolves the pointer on `value`, one reference token after the other:
 * - an object's member, or an array's element given by a decimal index, goes one step on;
 * - a missing member, or an index past the end, ends the walk with a null value;
 * - a null, string, number or boolean that still has a token to resolve throws the library's
 *   out-of-range error 404, "unresolved reference token '<token>'";
 * - an array with a token that is no index throws the library's error for it (for example
 *   parse error 109 "array index '<token>' is not a number", 106 for a leading zero,
 *   out-of-range 402 for "-").
 * The reference lives as long as `value`.
 */
const nlohmann::json& valueAt(
    const nlohmann::json& value, const nlohmann::json::json_pointer& pointer);

} // namespace nx::vms_server_plugins::analytics::sample
