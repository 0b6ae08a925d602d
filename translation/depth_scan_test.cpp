#include "translation/depth_scan.h"

#include <random>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

namespace nx::vms_server_plugins::analytics::sample {
namespace {

TEST(DepthScan, NestingIsCountedLikeTheParserCountsIt)
{
    struct Case
    {
        std::string text;
        std::size_t depth;
    };
    const Case cases[] = {
        {"1", 0},
        {"[]", 1},
        {"{\"a\":[{}]}", 3},
        {"[[],[[]],[]]", 3},
        {"[\"]]]]\",[\"[[[[\"]]", 2},
        {"[\"\\\\\",[[]]]", 3},
        {"[\"\\\"[[\"]", 1},
        // Not JSON: a guess is good enough, and the parser refuses it anyway.
        {"]]]][[", 2},
        {"[\"unterminated [[[[", 1},
    };
    for (const Case& c: cases)
    {
        EXPECT_FALSE(nestsDeeperThan(c.text, c.depth)) << c.text;
        if (c.depth > 0)
        {
            EXPECT_TRUE(nestsDeeperThan(c.text, c.depth - 1)) << c.text;
        }
    }
}

// The rule read byte by byte, as plainly as it can be: what the scan must answer for any text,
// however it takes the bytes.
bool nestsDeeperByteByByte(std::string_view text, std::size_t levels)
{
    std::size_t depth = 0;
    for (std::size_t i = 0; i < text.size(); ++i)
    {
        const char c = text[i];
        if (c == '"')
        {
            for (++i; i < text.size() && text[i] != '"'; ++i)
                i += text[i] == '\\' ? 1 : 0;
        }
        else if ((c == '[' || c == '{') && ++depth > levels)
            return true;
        else if ((c == ']' || c == '}') && depth > 0)
            --depth;
    }
    return false;
}

TEST(DepthScan, LongTextsAreScannedAsIfByteByByte)
{
    // Brackets, quotes and backslashes at every place of the chunks the scan reads, beside
    // bytes that differ from them in one bit only; texts with and without backslashes (which
    // the scan takes apart), and bracket-heavy ones that nest deep.
    const std::string alphabets[] = {
        "[]{}\"\\\\|~z^Z;\x02\xa2\xdb\xfd a",
        "[]{}\"|~z^Z;\x02\xa2\xdb\xfd a",
        "[[[{{]}\"a",
    };
    std::mt19937 random(5);
    for (int round = 0; round < 30000; ++round)
    {
        const std::string& alphabet = alphabets[round % 3];
        std::string text(random() % 300, ' ');
        for (char& c: text)
            c = alphabet[random() % alphabet.size()];
        for (const std::size_t levels: {0, 1, 2, 3, 5, 8, 16, 40})
        {
            ASSERT_EQ(nestsDeeperThan(text, levels), nestsDeeperByteByByte(text, levels))
                << testing::PrintToString(text) << " " << levels;
        }
    }
}

} // namespace
} // namespace nx::vms_server_plugins::analytics::sample
