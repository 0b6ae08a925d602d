#include "track_identity.h"

#include <cmath>
#include <cstdio>

#include <nx/sdk/uuid_helper.h>

namespace nx::vms_server_plugins::analytics::sample {

namespace {

constexpr double kTwoToThe32 = 4294967296.0;

// Written out instead of a cast: converting an out-of-range unsigned value to a signed type
// is implementation-defined before C++20.
std::int32_t fromLow32Bits(std::uint32_t bits)
{
    if (bits <= static_cast<std::uint32_t>(INT32_MAX))
        return static_cast<std::int32_t>(bits);
    return static_cast<std::int32_t>(static_cast<std::int64_t>(bits) - (std::int64_t{1} << 32));
}

std::int32_t fromFloatingPoint(double value)
{
    if (!std::isfinite(value))
        return 0;
    // fmod is exact for every finite double, and the truncated value is an integer, so the
    // remainder is an integer of magnitude below 2^32: the conversion below is in range.
    double low = std::fmod(std::trunc(value), kTwoToThe32);
    if (low < 0)
        low += kTwoToThe32;
    return fromLow32Bits(static_cast<std::uint32_t>(low));
}

} // namespace

std::int32_t trackNumberFrom(const nlohmann::json& value)
{
    switch (value.type())
    {
        case nlohmann::json::value_t::number_unsigned:
            return fromLow32Bits(
                static_cast<std::uint32_t>(value.get<std::uint64_t>() & 0xFFFFFFFFu));
        case nlohmann::json::value_t::number_integer:
            return fromLow32Bits(static_cast<std::uint32_t>(
                static_cast<std::uint64_t>(value.get<std::int64_t>()) & 0xFFFFFFFFu));
        case nlohmann::json::value_t::number_float:
            return fromFloatingPoint(value.get<double>());
        case nlohmann::json::value_t::boolean:
            return value.get<bool>() ? 1 : 0;
        default:
            // The library's own conversion raises its type error for every remaining type,
            // so the text in the log is the one the library writes.
            return value.get<int>();
    }
}

nx::sdk::Uuid trackUuidFor(const std::string& trackBaseUuidText, std::int32_t trackNumber)
{
    char text[256];
    std::snprintf(
        text,
        sizeof(text),
        "%29.29s%08x}",
        trackBaseUuidText.c_str(),
        static_cast<unsigned int>(static_cast<std::uint32_t>(trackNumber)));
    return nx::sdk::UuidHelper::fromStdString(text);
}

} // namespace nx::vms_server_plugins::analytics::sample
