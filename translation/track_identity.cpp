#include "translation/track_identity.h"

#include <cmath>
#include <cstring>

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

} // namespace

std::int32_t trackNumberFromFloatingPoint(double value)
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

std::int32_t trackNumberFromInteger(std::uint64_t bits)
{
    return fromLow32Bits(static_cast<std::uint32_t>(bits & 0xFFFFFFFFu));
}

std::int32_t trackNumberFrom(const nlohmann::json& value)
{
    switch (value.type())
    {
        case nlohmann::json::value_t::number_unsigned:
            return trackNumberFromInteger(value.get<std::uint64_t>());
        case nlohmann::json::value_t::number_integer:
            return trackNumberFromInteger(static_cast<std::uint64_t>(value.get<std::int64_t>()));
        case nlohmann::json::value_t::number_float:
            return trackNumberFromFloatingPoint(value.get<double>());
        case nlohmann::json::value_t::boolean: return value.get<bool>() ? 1 : 0;
        default:
            // The library's own conversion raises its type error for every remaining type,
            // so the text in the log is the one the library writes.
            return value.get<int>();
    }
}

nx::sdk::Uuid trackUuidFor(const std::string& trackBaseUuidText, std::int32_t trackNumber)
{
    return TrackUuidBase(trackBaseUuidText).uuidFor(trackNumber);
}

TrackUuidBase::TrackUuidBase(const std::string& trackBaseUuidText)
{
    // The bytes that formatting "%29.29s%08x}" and reading the text back as a UUID would
    // give, without the text: the base's first 29 characters (up to a zero byte, as the C
    // text ends there) must hold 24 hexadecimal digits among braces and hyphens, and the
    // 8 digits of the number follow. A shorter base would be padded with blanks, which no
    // UUID text holds.
    constexpr std::size_t kBaseCharacters = 29;
    if (std::strlen(trackBaseUuidText.c_str()) < kBaseCharacters)
        return;

    std::size_t digitCount = 0;
    for (std::size_t i = 0; i < kBaseCharacters; ++i)
    {
        const char c = trackBaseUuidText[i];
        if (c == '{' || c == '}' || c == '-')
            continue;
        const int value = nx::sdk::UuidHelper::hexDigitValue(c);
        if (value < 0 || digitCount >= 24)
        {
            m_base = nx::sdk::Uuid();
            return;
        }
        std::uint8_t& byte = m_base.bytes[digitCount / 2];
        byte = static_cast<std::uint8_t>(digitCount % 2 == 0 ? value << 4 : byte | value);
        ++digitCount;
    }
    if (digitCount != 24)
    {
        m_base = nx::sdk::Uuid();
        return;
    }
    m_valid = true;
}

nx::sdk::Uuid TrackUuidBase::uuidFor(std::int32_t trackNumber) const
{
    if (!m_valid)
        return nx::sdk::Uuid();
    nx::sdk::Uuid uuid = m_base;
    const auto bits = static_cast<std::uint32_t>(trackNumber);
    uuid.bytes[12] = static_cast<std::uint8_t>(bits >> 24);
    uuid.bytes[13] = static_cast<std::uint8_t>(bits >> 16);
    uuid.bytes[14] = static_cast<std::uint8_t>(bits >> 8);
    uuid.bytes[15] = static_cast<std::uint8_t>(bits);
    return uuid;
}

const TrackUuidBase& CachedTrackUuidBase::baseFor(const std::string& text)
{
    if (text != m_text)
    {
        m_text = text; //< First, so that a failure leaves the two in step.
        m_base = TrackUuidBase(m_text);
    }
    return m_base;
}

} // namespace nx::vms_server_plugins::analytics::sample
