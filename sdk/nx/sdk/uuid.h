#pragma once

#include <array>
#include <cstdint>

namespace nx::sdk {

/** 16 bytes in storage order; a plain value that crosses the library boundary as it is. */
struct Uuid
{
    std::array<std::uint8_t, 16> bytes{};

    bool isNull() const
    {
        for (const std::uint8_t b: bytes)
        {
            if (b != 0)
                return false;
        }
        return true;
    }

    bool operator==(const Uuid& other) const { return bytes == other.bytes; }
    bool operator!=(const Uuid& other) const { return bytes != other.bytes; }
    bool operator<(const Uuid& other) const { return bytes < other.bytes; }
};

} // namespace nx::sdk
