#pragma once

#include <string>

#include <nx/sdk/uuid.h>

namespace zelvaron::host {

/**
 * The server's text form of a UUID: braces, upper-case hexadecimal pairs in storage order and
 * hyphens after the 4th, 6th, 8th and 10th byte; always 38 characters.
 */
std::string uuidText(const nx::sdk::Uuid& uuid);

/** uuidText() appended to a text. */
void appendUuidText(std::string& out, const nx::sdk::Uuid& uuid);

/**
 * Whether the text is a braced UUID of that form; either case of hexadecimal digits is accepted,
 * since camera ids typed on a command line are not always upper-case.
 */
bool isBracedUuidText(const std::string& text);

} // namespace zelvaron::host
