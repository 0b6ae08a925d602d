#pragma once

#include <string>

#include <nx/sdk/uuid.h>

namespace nx::sdk::UuidHelper {

/** A new random version-4 UUID. Thread-safe. */
Uuid randomUuid();

/** The 38-character form: braces, upper-case hex digit pairs in storage order, hyphens after
 * the 4th, 6th, 8th and 10th byte. */
std::string toStdString(const Uuid& uuid);

/**
 * Reads 32 hex digits (either case) as 16 bytes in order, skipping braces and hyphens. Any
 * other character, or a count of digits other than 32, gives the null UUID.
 */
Uuid fromStdString(const std::string& text);

/** The value of a hex digit of either case; -1 for any other character. */
int hexDigitValue(char c);

} // namespace nx::sdk::UuidHelper
