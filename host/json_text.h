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

/**
 * The double nearest to the float correctly rounded to the fewest significant digits that
 * read back as the float: the double whose shortest text is the float's shortest text
 * (0.1F gives 0.1, not 0.100000001). NaN and infinities stay as they are.
 */
double shortestDecimalDouble(float value);

/**
 * appendJsonNumber(shortestDecimalDouble(value)), with integers (confidences are mostly 1)
 * written without the double's digit search.
 */
void appendJsonFloat(std::string& out, float value);

void appendJsonNumber(std::string& out, std::int64_t value);

} // namespace zelvaron::host
