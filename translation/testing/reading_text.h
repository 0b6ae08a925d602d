#pragma once

#include <string>
#include <string_view>

#include "translation/message_reading.h"

namespace zelvaron::testing {

/**
 * Everything a reading holds, one item a line: texts and errors as they are, floats as their
 * bits, so that two readings are the same exactly when their texts are.
 */
std::string readingText(const nx::vms_server_plugins::analytics::sample::MessageReading& reading);

/**
 * Where the fast path takes the text, its reading and the reference's reading of the text,
 * as readingText() writes them; empty where the fast path does not take it.
 */
struct Readings
{
    bool fast = false;
    std::string fastText;
    std::string referenceText;
};
Readings readingsOf(std::string_view text);

} // namespace zelvaron::testing
