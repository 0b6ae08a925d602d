#include "lru_cache.h"

#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

namespace nx::vms_server_plugins::analytics::sample {
namespace {

// Keys 1..128 inserted in this order: key 1 is the least recently used.
void fill(LruCache& cache)
{
    for (std::int32_t key = 1; key <= 128; ++key)
        cache.insertOrAssign(key, "text" + std::to_string(key));
}

class FullCache: public ::testing::Test
{
protected:
    FullCache() { fill(m_cache); }

    LruCache m_cache{kTrackCacheCapacity};
};

TEST_F(FullCache, EvictsTheLeastRecentlyUsedKey)
{
    EXPECT_TRUE(m_cache.insertOrAssign(129, "new"));
    EXPECT_EQ(m_cache.size(), 128U);
    EXPECT_FALSE(m_cache.check(1));
    EXPECT_TRUE(m_cache.check(2));
    EXPECT_TRUE(m_cache.check(129));
}

TEST(LruCache, EveryUseThatFindsTheKeyRenewsIt)
{
    const struct
    {
        const char* use;
        void (*apply)(LruCache&);
    } uses[] = {
        {"check", [](LruCache& cache) { EXPECT_TRUE(cache.check(1)); }},
        {"get", [](LruCache& cache) { EXPECT_EQ(cache.get(1), "text1"); }},
        {"insertOrAssign", [](LruCache& cache) { EXPECT_FALSE(cache.insertOrAssign(1, "x")); }},
    };
    for (const auto& use: uses)
    {
        SCOPED_TRACE(use.use);
        LruCache cache(kTrackCacheCapacity);
        fill(cache);
        use.apply(cache);
        cache.insertOrAssign(129, "new");
        EXPECT_TRUE(cache.check(1));
        EXPECT_FALSE(cache.check(2)); //< Now the least recently used.
        EXPECT_EQ(cache.size(), 128U);
    }
}

TEST_F(FullCache, UsesThatMissChangeNothing)
{
    EXPECT_FALSE(m_cache.check(500));
    EXPECT_THROW(m_cache.get(-1), std::runtime_error);
    m_cache.insertOrAssign(129, "new");
    EXPECT_FALSE(m_cache.check(1)); //< The same entry as without the misses.
    EXPECT_TRUE(m_cache.check(2));
}

TEST_F(FullCache, ReplacingAValueEvictsNothing)
{
    EXPECT_FALSE(m_cache.insertOrAssign(64, "replaced"));
    EXPECT_EQ(m_cache.size(), 128U);
    for (std::int32_t key = 1; key <= 128; ++key)
        EXPECT_TRUE(m_cache.check(key)) << key;
    EXPECT_EQ(m_cache.get(64), "replaced");
}

TEST(LruCache, GetOfAMissingKeyThrowsWithTheCacheText)
{
    LruCache cache(4);
    try
    {
        cache.get(7);
        ADD_FAILURE() << "no exception";
    }
    catch (const std::runtime_error& e)
    {
        EXPECT_STREQ(e.what(), "Key is not in cache");
    }
}

TEST(LruCache, StoresEmptyTextsAndTellsSignedKeysApart)
{
    LruCache cache(3);
    EXPECT_TRUE(cache.insertOrAssign(-1, ""));
    EXPECT_TRUE(cache.insertOrAssign(INT32_MIN, "min"));
    EXPECT_TRUE(cache.insertOrAssign(INT32_MAX, "max"));
    EXPECT_TRUE(cache.check(-1));
    EXPECT_EQ(cache.get(-1), "");
    EXPECT_EQ(cache.get(INT32_MIN), "min");
    EXPECT_EQ(cache.get(INT32_MAX), "max");
    EXPECT_FALSE(cache.check(1));
}

TEST(LruCache, CapacityOneKeepsOnlyTheLatestKey)
{
    LruCache cache(1);
    cache.insertOrAssign(1, "a");
    cache.insertOrAssign(2, "b");
    EXPECT_FALSE(cache.check(1));
    EXPECT_EQ(cache.get(2), "b");
    EXPECT_EQ(cache.size(), 1U);
}

TEST(LruCache, RefusesCapacityZero)
{
    EXPECT_THROW(LruCache(0), std::invalid_argument);
}

} // namespace
} // namespace nx::vms_server_plugins::analytics::sample
