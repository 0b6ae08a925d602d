/*
 * Runs fromString() and sourceFilePrintPrefix() over tables of inputs and compares each answer
 * with the expected one. The conversion table checks the stored value as well as the returned
 * flag, and a separate test passes a null target. Each table row's failure message carries its
 * input, so the failing row can be found.
 */
#include <string>

#include <gtest/gtest.h>

#include <nx/kit/utils.h>

namespace nx::kit::utils {
namespace {

struct Conversion
{
    std::string text;
    bool ok;
    int value; //< Expected value after the call; the previous value on failure.
};

TEST(FromString, convertsAsStrtolWithBaseZeroAndStoresOnlyOnSuccess)
{
    // Differs from the value of each successful row, so a failing call that stored something would
    // show.
    constexpr int kPrevious = 1234;
    // The lowest value is written as -2147483647 - 1 because 2147483648 does not fit an int. "0x"
    // fails since strtol() converts the 0 and leaves the x.
    const Conversion cases[] = {
        {"-200", true, -200},
        {"+15", true, 15},
        {" 7", true, 7},
        {"\t7", true, 7},
        {"0x10", true, 16},
        {"0X1f", true, 31},
        {"010", true, 8},
        {"0", true, 0},
        {"2147483647", true, 2147483647},
        {"-2147483648", true, -2147483647 - 1},
        {"7 ", false, kPrevious},
        {"12ms", false, kPrevious},
        {"abc", false, kPrevious},
        {"-", false, kPrevious},
        {"", false, kPrevious},
        {" ", false, kPrevious},
        {"09", false, kPrevious}, //< Not an octal digit: left over.
        {"0x", false, kPrevious},
        {"2147483648", false, kPrevious},
        {"-2147483649", false, kPrevious},
        {"3000000000", false, kPrevious},
        {"99999999999999999999", false, kPrevious},
        {std::string("7\0", 2), false, kPrevious},
    };
    for (const Conversion& c: cases)
    {
        int value = kPrevious;
        EXPECT_EQ(fromString(c.text, &value), c.ok) << '"' << c.text << '"';
        EXPECT_EQ(value, c.value) << '"' << c.text << '"';
    }
}

TEST(FromString, nullTargetFails)
{
    EXPECT_FALSE(fromString("5", nullptr));
}

TEST(SourceFilePrintPrefix, isTheFileNameWithoutDirectoriesAndExtension)
{
    // The only dot in "dir.d/makefile" is in a directory; cutting the directories first keeps the
    // name whole.
    const struct
    {
        const char* path;
        const char* prefix;
    } cases[] = {
        {"/work/main/sdk/nx/sdk/analytics/plugin.cpp", "[plugin] "},
        {"plugin.cpp", "[plugin] "},
        {"C:\\sdk\\src\\lib_context.cpp", "[lib_context] "},
        {"dir/archive.tar.gz", "[archive.tar] "},
        {"dir.d/makefile", "[makefile] "},
        {"", "[] "},
    };
    for (const auto& c: cases)
        EXPECT_EQ(sourceFilePrintPrefix(c.path), c.prefix) << c.path;
}

} // namespace
} // namespace nx::kit::utils
