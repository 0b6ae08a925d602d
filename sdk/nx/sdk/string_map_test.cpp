/*
 * Checks the map's two ways of reading, by position and by key, and that null means missing in
 * both.
 */
#include <gtest/gtest.h>

#include <nx/sdk/ptr.h>
#include <nx/sdk/string_map.h>

namespace nx::sdk {
namespace {

TEST(StringMap, indexesKeysInByteOrderAndAnswersNullOutsideIt)
{
    const Ptr<StringMap> map = makePtr<StringMap>();
    map->setItem("b", "2");
    map->setItem("a", "1");
    // Sets "b" again: the count must stay 2 and the later value must win.
    map->setItem("b", "two");

    ASSERT_EQ(map->count(), 2);
    EXPECT_STREQ(map->key(0), "a");
    EXPECT_STREQ(map->value(0), "1");
    EXPECT_STREQ(map->key(1), "b");
    EXPECT_STREQ(map->value(1), "two");
    EXPECT_STREQ(map->value("b"), "two");

    // With two items, -1 and 2 are the nearest indexes outside the range.
    EXPECT_EQ(map->key(-1), nullptr);
    EXPECT_EQ(map->key(2), nullptr);
    EXPECT_EQ(map->value(2), nullptr);
    EXPECT_EQ(map->value("c"), nullptr);
    EXPECT_EQ(map->value(static_cast<const char*>(nullptr)), nullptr);
}

TEST(StringMap, anEmptyValueIsPresentNotMissing)
{
    const Ptr<StringMap> map = makePtr<StringMap>();
    map->setItem("empty", "");
    ASSERT_NE(map->value("empty"), nullptr);
    EXPECT_STREQ(map->value("empty"), "");
}

} // namespace
} // namespace nx::sdk
