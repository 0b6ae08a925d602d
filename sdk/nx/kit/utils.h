#pragma once

#include <string>
#include <string_view>

namespace nx::kit::utils {

/**
 * Integer conversion as strtol() with base 0 does it (leading white space, optional sign,
 * "0x"/"0X" hex, leading 0 octal), failing on empty text, on a value outside the signed 32-bit
 * range and on any character left over (trailing spaces included). Stores only on success.
 */
bool fromString(const std::string& text, int* value);

/** The print prefix of SDK code that has none of its own: "[" + file stem + "] ", where the
 * stem is the file name without directories and without its extension (from the last dot). */
std::string sourceFilePrintPrefix(std::string_view sourceFilePath);

} // namespace nx::kit::utils
