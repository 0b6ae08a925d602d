/*
 * Checks generated UUIDs and the text form in both directions. One helper verifies the shape of a
 * text character by character, and the fixed examples pin the byte order, the accepted spellings
 * and the rejected ones.
 */
#include <cctype>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include <nx/sdk/uuid_helper.h>

namespace nx::sdk {
namespace {

void expectTextForm(const std::string& text)
{
    ASSERT_EQ(text.size(), 38U) << text;
    EXPECT_EQ(text.front(), '{') << text;
    EXPECT_EQ(text.back(), '}') << text;
    for (size_t i = 1; i < 37; ++i)
    {
        // The brace takes index 0 and the first four bytes 1 to 8, so the first hyphen is at 9;
        // groups of four digits put the others at 14, 19 and 24.
        if (i == 9 || i == 14 || i == 19 || i == 24)
            EXPECT_EQ(text[i], '-') << text << " at " << i;
        else
            EXPECT_TRUE(std::isdigit((unsigned char) text[i]) || (text[i] >= 'A' && text[i] <= 'F'))
                << text << " at " << i;
    }
}

TEST(UuidHelper, randomUuidsAreDistinctVersionFourInTheTextForm)
{
    std::set<Uuid> seen;
    for (int i = 0; i < 100; ++i)
    {
        const Uuid uuid = UuidHelper::randomUuid();
        EXPECT_EQ(uuid.bytes[6] >> 4, 4);
        // The top two bits must be 10 in binary, which is 2.
        EXPECT_EQ(uuid.bytes[8] >> 6, 2);
        expectTextForm(UuidHelper::toStdString(uuid));
        seen.insert(uuid);
    }
    EXPECT_EQ(seen.size(), 100U);
}

TEST(UuidHelper, textShowsTheBytesInStorageOrderAndReadsBack)
{
    Uuid uuid;
    // Gives 0A, 1B, 2C and so on, all different, so swapped bytes would show. The last is 0x109,
    // cut to 09.
    for (size_t i = 0; i < uuid.bytes.size(); ++i)
        uuid.bytes[i] = (std::uint8_t)(i * 0x11 + 0x0A);

    const std::string text = UuidHelper::toStdString(uuid);
    EXPECT_EQ(text, "{0A1B2C3D-4E5F-7081-92A3-B4C5D6E7F809}");
    EXPECT_EQ(UuidHelper::fromStdString(text), uuid);
    EXPECT_EQ(UuidHelper::fromStdString("{0a1b2c3d-4e5f-7081-92a3-b4c5d6e7f809}"), uuid);
    EXPECT_EQ(UuidHelper::fromStdString("0A1B2C3D4E5F708192A3B4C5D6E7F809"), uuid);
}

TEST(UuidHelper, malformedTextGivesTheNullUuid)
{
    for (const char* text: {
             "",
             "{}",
             "{0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F}", //< 31 digits.
             "{0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F90}", //< 33 digits.
             "{0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8FG}",
             "{0A1B2C3D 4E5F-6071-8293-A4B5C6D7E8F9}",
             " {0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9}",
         })
    {
        EXPECT_TRUE(UuidHelper::fromStdString(text).isNull()) << '"' << text << '"';
    }
}

} // namespace
} // namespace nx::sdk
