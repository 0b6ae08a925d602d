/*
 * Compares the appended JSON text with what the nlohmann library's dump() gives for the same
 * value, so the library decides what is right and few expected texts are spelled out. Small
 * helpers produce both sides as strings. Strings and doubles each go through hand-picked edge
 * cases and then 20000 random rounds; the generators have fixed seeds, so a failure repeats on the
 * next run.
 */
#include "host/json_text.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace zelvaron::host {
namespace {

std::string libraryText(const nlohmann::json& value)
{
    // Compact, with UTF-8 left unescaped; without the replace handler dump() would throw on the
    // malformed cases.
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string ourString(std::string_view text)
{
    // Text already present puts the string at a nonzero offset, so cutting a rejected sequence
    // back to the wrong place would show.
    std::string out = "x";
    appendJsonString(out, text);
    return out.substr(1);
}

std::string ourNumber(double value)
{
    std::string out;
    appendJsonNumber(out, value);
    return out;
}

TEST(JsonText, StringsAreWrittenAsTheLibraryWritesThem)
{
    using namespace std::string_literals;
    const std::string cases[] = {
        "", "plain text", "quote \" backslash \\ slash /", "\b\t\n\f\r"s, "\x01\x1f\x7f"s,
        std::string(1, '\0') + "after zero"s,
        "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", //< Two, three and four bytes.
        "\x80", "\xBF\xBF", "a\xC3", "\xE2\x82", "\xF0\x9F\x98", //< Stray and cut short.
        "\xC0\x80", "\xC1\xBF", "\xE0\x80\x80", "\xF0\x80\x80\x80", //< Overlong.
        "\xED\xA0\x80", "\xED\xBF\xBF", //< Surrogates.
        "\xF4\x90\x80\x80", "\xF5\x80", "\xFF\xFE", //< Beyond U+10FFFF, never valid.
        "\xE2\x28\xA1", "\xE2\x82\x28", "\xF0\x28\x8C\x28", "x\xC3\x28y", //< Broken off.
        "\xC3\xA9\x80\xC3", std::string(600, '\xE9'), //< Longer than the library's buffer.
    };
    for (const std::string& text: cases)
        EXPECT_EQ(ourString(text), libraryText(text)) << ::testing::PrintToString(text);
}

TEST(JsonText, AnyBytesAreWrittenAsTheLibraryWritesThem)
{
    std::mt19937 random(20240514);
    // Mostly bytes that begin, continue or break UTF-8 sequences.
    const unsigned char alphabet[] = {'a', '"', '\\', 0x00, 0x1F, 0x7F, 0x80, 0x9F, 0xA0, 0xBF,
        0xC0, 0xC2, 0xDF, 0xE0, 0xE1, 0xED, 0xEF, 0xF0, 0xF1, 0xF4, 0xF5, 0xFF};
    for (int round = 0; round < 20000; ++round)
    {
        // Zero to eleven bytes, so empty texts and sequences cut off by the end both occur.
        std::string text(random() % 12, ' ');
        for (char& c: text)
        {
            c = static_cast<char>(
                random() % 3 == 0 ? random() % 256 : alphabet[random() % sizeof(alphabet)]);
        }
        ASSERT_EQ(ourString(text), libraryText(text)) << ::testing::PrintToString(text);
    }
}

TEST(JsonText, NumbersAreWrittenAsTheLibraryWritesThem)
{
    const double cases[] = {0.0, -0.0, 1.0, -1.0, 0.1, 1e-5, 1e-4, 123456789012345.0, 1e15, 1e16,
        1e20, 1e-300, 5e-324, std::numeric_limits<double>::max(),
        std::numeric_limits<double>::min(), 0.30000001192092896, 16777216.0};
    for (const double value: cases)
        EXPECT_EQ(ourNumber(value), libraryText(value)) << value;
    for (const double value: {std::nan(""), HUGE_VAL, -HUGE_VAL})
        EXPECT_EQ(ourNumber(value), "null");

    std::mt19937_64 random(7);
    for (int round = 0; round < 20000; ++round)
    {
        // Random bits rather than random values can reach every exponent, subnormals included;
        // patterns that are NaN or infinite are skipped.
        const std::uint64_t bits = random();
        double value = 0;
        std::memcpy(&value, &bits, sizeof(value));
        if (std::isfinite(value))
        {
            ASSERT_EQ(ourNumber(value), libraryText(value)) << bits;
        }
    }

    // The minimum, -9223372036854775808, is the longest at 20 characters and must fit the writer's
    // 24-byte buffer.
    for (const std::int64_t value: {std::int64_t{0}, std::int64_t{-1}, std::int64_t{42},
             std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max()})
    {
        std::string out;
        appendJsonNumber(out, value);
        EXPECT_EQ(out, libraryText(value));
    }
}

} // namespace
} // namespace zelvaron::host
