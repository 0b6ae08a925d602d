#pragma once

#include <cstddef>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace nx::vms_server_plugins::analytics::sample {

/**
 * Look-ups in a read-only message. The JSON library's const operator[] must not be used on a
 * missing member or element (it asserts), so these read a missing one as null and otherwise
 * fail exactly where, and with the text with which, the library fails. None of them copies a
 * value or allocates on the way to a value that is there.
 */

/**
 * The member `name` of `value`, or a null value when an object has no such member. A value
 * that is not an object (null included) throws the library's type error 305, "cannot use
 * operator[] with a string argument with <type>". The reference lives as long as `value`.
 */
const nlohmann::json& memberOf(const nlohmann::json& value, std::string_view name);

/**
 * The text of a string value, without a copy. Anything else throws the library's type error
 * 302, "type must be string, but is <type>", as get<std::string>() does.
 */
const std::string& textOf(const nlohmann::json& value);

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

/** valueAt() with the pointer's reference tokens split beforehand, for a pointer used often. */
const nlohmann::json& valueAt(const nlohmann::json& value, const std::vector<std::string>& tokens);

/** The reference tokens of a pointer, unescaped, in order. */
std::vector<std::string> referenceTokens(const nlohmann::json::json_pointer& pointer);

/**
 * A member of one entry of a list, read as the library's non-const operator[] reads it on a
 * copy of the entry (the builders' reading), yet without the copy: a null entry reads as an
 * empty object, a missing member as null, and an entry that is neither null nor an object
 * throws type error 305 as above. The reference lives as long as `entry`.
 */
const nlohmann::json& entryMember(const nlohmann::json& entry, std::string_view name);

/**
 * One corner of an entry's box, "/bbox/<token>", read as a float as the library's non-const
 * pointer access on a copy of the entry, followed by get<float>(), reads it: a number is
 * converted to single precision and true and false give 1 and 0. Whatever the library makes
 * of anything else (null members and elements added on the way, a failure) is what this
 * gives, with the library's own error: for those rare entries it does work on a copy.
 */
class BoxCorner
{
public:
    /** token: the member name (an event entry's "x0") or the index (an annotation's "0"). */
    explicit BoxCorner(std::string_view token);

    float of(const nlohmann::json& entry) const;

    /**
     * of() without its cost on a failing entry: the corner, or null for the library's error,
     * which is then `error`. What fails depends on nothing but the types on the way (the
     * entry's, its box's and the corner's, or their absence), so the error of each such shape
     * is raised once, on an entry of that shape made for it, and kept for the process: a list
     * of failing entries costs no exception each. Safe from any thread.
     */
    bool read(const nlohmann::json& entry, float& corner, const std::string*& error) const;

private:
    /** The corner of a box, if it has one: a member of an object, an element of an array. */
    const nlohmann::json* cornerOf(const nlohmann::json& box) const;

    std::string m_token;
    /** The token as an array index, or npos when the library does not read it as one. */
    std::size_t m_index;
    nlohmann::json::json_pointer m_pointer;
    mutable std::mutex m_mutex;
    /** By shape: the library's error, or none where an entry of the shape is read. */
    mutable std::map<unsigned, std::optional<std::string>> m_errorsByShape;
};

/** The four corners of a box, in the order the builders read them. */
struct BoxCorners
{
    BoxCorner x0;
    BoxCorner y0;
    BoxCorner x1;
    BoxCorner y1;
};

} // namespace nx::vms_server_plugins::analytics::sample
