/*
 * Checks how track numbers are read from JSON and how they are placed in track UUIDs. The number
 * tests feed parsed or directly built JSON values to trackNumberFrom(), covering wrapping,
 * truncation, non-finite values and type errors. The UUID tests compare full texts for a fixed
 * base, then single bytes for two random ones.
 */
#include "translation/track_identity.h"

#include <cmath>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include <nx/sdk/uuid_helper.h>

namespace nx::vms_server_plugins::analytics::sample {
namespace {

using nlohmann::json;

// Parsing the text lets the JSON library choose the type, so "13003" takes an integer branch and
// "13003.0" the floating-point one. For 2147483648 the low bits are 0x80000000, hence INT32_MIN.
// For -4294967297.5, truncation and fmod leave -1, adding 2^32 gives 4294967295, and that reads as
// -1.
TEST(TrackNumberFrom, KeepsLow32BitsTruncatesFloatsAndCountsBooleans)
{
    const struct
    {
        const char* text;
        std::int32_t expected;
    } cases[] = {
        {"0", 0},
        {"13003", 13003},
        {"-1", -1},
        {"2147483647", 2147483647},
        {"2147483648", INT32_MIN},
        {"-2147483649", 2147483647},
        {"4294967295", -1},
        {"4294967297", 1},
        {"18446744073709551615", -1},
        {"-9223372036854775808", 0},
        {"12.9", 12},
        {"-3.7", -3},
        {"-0.9", 0},
        {"13003.0", 13003},
        {"13003.9", 13003},
        {"1.3003e4", 13003},
        // Beyond the 32-bit range a float wraps as the integer it truncates to would.
        {"4294967297.5", 1},
        {"-4294967297.5", -1},
        {"2147483648.0", INT32_MIN},
        {"1e19", -1981284352}, //< 10^19 mod 2^32 = 2313682944.
        {"true", 1},
        {"false", 0},
    };
    for (const auto& c: cases)
    {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(trackNumberFrom(json::parse(c.text)), c.expected);
    }
}

// These values are built directly because JSON text has no spelling for infinity or NaN.
TEST(TrackNumberFrom, GivesZeroForNonFiniteNumbers)
{
    EXPECT_EQ(trackNumberFrom(json(std::numeric_limits<double>::infinity())), 0);
    EXPECT_EQ(trackNumberFrom(json(-std::numeric_limits<double>::infinity())), 0);
    EXPECT_EQ(trackNumberFrom(json(std::nan(""))), 0);
}

TEST(TrackNumberFrom, RaisesTheLibrarysTypeErrorForNonNumbers)
{
    const struct
    {
        const char* text;
        const char* typeName;
    } cases[] = {
        {"null", "null"},
        {"\"7\"", "string"},
        {"[7]", "array"},
        {"{\"tid\":7}", "object"},
    };
    for (const auto& c: cases)
    {
        SCOPED_TRACE(c.text);
        try
        {
            // The call has to throw; returning normally reaches the failure on the next line.
            trackNumberFrom(json::parse(c.text));
            ADD_FAILURE() << "no exception";
        }
        catch (const json::type_error& e)
        {
            EXPECT_EQ(e.id, 302);
            EXPECT_EQ(std::string(e.what()),
                std::string("[json.exception.type_error.302] type must be number, but is ")
                    + c.typeName);
        }
    }
}

// 13003 is 0x32CB, so the base's last four bytes, CCDDEEFF, become 000032CB while AABB before them
// stays. The negative cases show the number entering as its two's-complement bits.
TEST(TrackUuidFor, KeepsTwelveBaseBytesAndAppendsTheNumberBigEndian)
{
    const std::string base = "{00112233-4455-6677-8899-AABBCCDDEEFF}";
    const struct
    {
        std::int32_t trackNumber;
        const char* expectedText;
    } cases[] = {
        {13003, "{00112233-4455-6677-8899-AABB000032CB}"},
        {-1, "{00112233-4455-6677-8899-AABBFFFFFFFF}"},
        {0, "{00112233-4455-6677-8899-AABB00000000}"},
        {255, "{00112233-4455-6677-8899-AABB000000FF}"},
        {INT32_MIN, "{00112233-4455-6677-8899-AABB80000000}"},
    };
    for (const auto& c: cases)
    {
        SCOPED_TRACE(c.trackNumber);
        EXPECT_EQ(
            nx::sdk::UuidHelper::toStdString(trackUuidFor(base, c.trackNumber)), c.expectedText);
    }
}

// The number's four bytes all differ, so a swapped byte order would show in the checks of bytes 12
// and 15.
TEST(TrackUuidFor, SeparatesAgentsAndFollowsARenewedBase)
{
    const nx::sdk::Uuid firstBase = nx::sdk::UuidHelper::randomUuid();
    const nx::sdk::Uuid secondBase = nx::sdk::UuidHelper::randomUuid();
    const nx::sdk::Uuid first =
        trackUuidFor(nx::sdk::UuidHelper::toStdString(firstBase), 0x01020304);
    const nx::sdk::Uuid second =
        trackUuidFor(nx::sdk::UuidHelper::toStdString(secondBase), 0x01020304);

    for (size_t i = 0; i < 12; ++i)
    {
        EXPECT_EQ(first.bytes[i], firstBase.bytes[i]) << i;
        EXPECT_EQ(second.bytes[i], secondBase.bytes[i]) << i;
    }
    // The last four bytes depend on the number alone, so both UUIDs share them and differ only
    // through their bases.
    for (size_t i = 12; i < 16; ++i)
        EXPECT_EQ(first.bytes[i], second.bytes[i]) << i;
    EXPECT_EQ(first.bytes[12], 0x01);
    EXPECT_EQ(first.bytes[15], 0x04);
    EXPECT_NE(first, second);
}

} // namespace
} // namespace nx::vms_server_plugins::analytics::sample
