#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace zelvaron::host {

/**
 * Pieces of compact JSON appended to a text under construction, byte for byte as the JSON
 * library's dump() writes the same values (no indentation, UTF-8 kept as it is, the library's
 * "replace" handling of bad bytes), so that a line can be written without building a JSON
 * value first. Safe on any thread; they allocate only as the text grows.
 */

/**
 * A string in quotes: '"' and '\' escaped, control characters as \b \t \n \f \r or \u00xx;
 * each byte that is not part of well-formed UTF-8 (stray continuation bytes, overlong forms,
 * surrogates, beyond U+10FFFF, a sequence cut short) becomes U+FFFD.
 */
void appendJsonString(std::string& out, std::string_view text);

/** The shortest digits that read back as the same double; "null" for NaN and infinities. */
void appendJsonNumber(std::string& out, double value);

void appendJsonNumber(std::string& out, std::int64_t value);

} // namespace zelvaron::host
