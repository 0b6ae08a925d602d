#pragma once

// What the tests of the host's reports (live view, summary) build their packets from.

#include <cstdint>
#include <string>

#include <nx/sdk/uuid.h>

namespace zelvaron::testing {

inline const std::string kCameraA = "{6F1C2A9E-3B4D-4E8A-9C21-5A7D0B3E8F14}";
inline const std::string kCameraB = "{A4E93B07-8C15-4D62-B7F0-2E6C9D418A53}";

/** A track id told apart by its last byte. */
inline nx::sdk::Uuid trackId(std::uint8_t last)
{
    nx::sdk::Uuid uuid;
    uuid.bytes[0] = 0x11;
    uuid.bytes[15] = last;
    return uuid;
}

} // namespace zelvaron::testing
