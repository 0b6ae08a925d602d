/*
 * Checks the recency order, eviction and stored texts of LruCache, first in small cases with known
 * outcomes, then in long random runs. Several small cases fill the cache with keys 1 to 128 and
 * insert key 129, so that the key that disappears shows which was least recently used. The random
 * runs apply the same operations to the cache and to a list-based model and require equal results
 * at every step.
 */
#include "translation/lru_cache.h"

#include <algorithm>
#include <list>
#include <random>
#include <stdexcept>
#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "product/constants.h"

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
    // m_cache is built by its own initializer before this body runs, although it is declared
    // below.
    FullCache() { fill(m_cache); }

    // The tests count on the 128 keys of fill() reaching this capacity exactly; with a larger one,
    // key 129 would evict nothing.
    LruCache m_cache{zelvaron::product::kTrackCacheCapacity};
};

TEST_F(FullCache, EvictsTheLeastRecentlyUsedKey)
{
    EXPECT_TRUE(m_cache.insertOrAssign(129, "new"));
    EXPECT_EQ(m_cache.size(), 128U);
    // Checked only after the insertion: finding key 1 before it would renew that key and make key
    // 2 the one evicted.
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
        {"check",
            [](LruCache& cache)
            {
                EXPECT_TRUE(cache.check(1));
            }},
        {"get",
            [](LruCache& cache)
            {
                EXPECT_EQ(cache.get(1), "text1");
            }},
        {"insertOrAssign",
            [](LruCache& cache)
            {
                // The false shows that key 1 was still present, so this is a renewal and not a
                // re-insertion.
                EXPECT_FALSE(cache.insertOrAssign(1, "x"));
            }},
    };
    for (const auto& use: uses)
    {
        SCOPED_TRACE(use.use);
        LruCache cache(zelvaron::product::kTrackCacheCapacity);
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
    // A miss that stored its key would already have evicted key 1, and key 129 would then take the
    // place of key 2.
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
    // Three entries fit exactly, so nothing is evicted. An empty text still counts as present:
    // get(-1) returns it instead of throwing.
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
    // The single entry is both newest and oldest; key 2 takes it over from key 1.
    LruCache cache(1);
    cache.insertOrAssign(1, "a");
    cache.insertOrAssign(2, "b");
    EXPECT_FALSE(cache.check(1));
    EXPECT_EQ(cache.get(2), "b");
    EXPECT_EQ(cache.size(), 1U);
}

// The rules written the plainest way: a list, most recently used first.
class ModelCache
{
public:
    // The capacity must be at least 1, since a full list drops its last entry before a new one is
    // added.
    explicit ModelCache(std::size_t capacity): m_capacity(capacity) {}

    const std::string* use(std::int32_t key)
    {
        const auto it = std::find_if(m_entries.begin(), m_entries.end(),
            [key](const auto& entry)
            {
                return entry.first == key;
            });
        if (it == m_entries.end())
            return nullptr;
        // splice() relinks the node without copying it, so the iterator stays valid and the text
        // does not move.
        m_entries.splice(m_entries.begin(), m_entries, it);
        return &m_entries.front().second;
    }

    bool insertOrAssign(std::int32_t key, const std::string& value)
    {
        // A hit has already moved the entry to the front, which is why front() is the one to
        // assign.
        if (use(key))
        {
            m_entries.front().second = value;
            return false;
        }
        if (m_entries.size() == m_capacity)
            m_entries.pop_back();
        m_entries.emplace_front(key, value);
        return true;
    }

    std::size_t size() const { return m_entries.size(); }

private:
    const std::size_t m_capacity;
    std::list<std::pair<std::int32_t, std::string>> m_entries;
};

TEST(LruCache, AnySequenceOfUsesAgreesWithThePlainestModel)
{
    // Few keys for a small cache (many evictions and re-insertions), spread keys for a large
    // one (collisions in the look-up, growth); long texts leave the strings' own room.
    const struct
    {
        std::size_t capacity;
        std::int32_t keys;
        // Multiplies the drawn number: 8 keys with 65536 range from 0 to 458752, 20 keys with -1
        // from 0 down to -19.
        std::int32_t spread;
    } cases[] = {{1, 3, 1}, {2, 5, 1}, {3, 8, 65536}, {7, 20, -1}, {128, 300, 1}, {128, 200, 4096}};
    for (const auto& c: cases)
    {
        SCOPED_TRACE(testing::Message() << "capacity " << c.capacity << ", keys " << c.keys);
        // The seed depends on the row alone, so a failure repeats at the same step: capacity 7
        // with 20 keys gives 7 * 7919 + 20 = 55453.
        std::mt19937 random(static_cast<unsigned>(c.capacity * 7919 + c.keys));
        LruCache cache(c.capacity);
        ModelCache model(c.capacity);
        for (int step = 0; step < 20000; ++step)
        {
            const std::int32_t key =
                static_cast<std::int32_t>(random() % (unsigned) c.keys) * c.spread;
            switch (random() % 4)
            {
                case 0:
                {
                    // The step number makes each text differ from all earlier ones, so a stale
                    // text cannot pass as current; lengths run from 1 to 39 + 5 = 44 characters.
                    const std::string value =
                        std::string(random() % 40, 'v') + std::to_string(step);
                    ASSERT_EQ(cache.insertOrAssign(key, value), model.insertOrAssign(key, value))
                        << "step " << step;
                    break;
                }
                case 1:
                    // check() renews the key it finds, so the model must do the same or the two
                    // orders would drift apart.
                    ASSERT_EQ(cache.check(key), model.use(key) != nullptr) << "step " << step;
                    break;
                default:
                {
                    // Draws 2 and 3 both land here. The pointers are read before the next
                    // insertion, which may change or move the texts.
                    const std::string* const expected = model.use(key);
                    const std::string* const got = cache.use(key);
                    ASSERT_EQ(got != nullptr, expected != nullptr) << "step " << step;
                    if (got)
                    {
                        ASSERT_EQ(*got, *expected) << "step " << step;
                    }
                    break;
                }
            }
            ASSERT_EQ(cache.size(), model.size());
        }
    }
}

TEST(LruCache, AValueMayBeTheTextOfAnotherEntry)
{
    // Keys 0 to 39 make the cache grow; from key 40 on, each new key evicts the oldest, starting
    // with key 0.
    LruCache cache(40);
    cache.insertOrAssign(0, std::string(100, 'x'));
    for (std::int32_t key = 1; key < 60; ++key)
    {
        // Growing, replacing and evicting while the value is a view into the cache itself.
        const std::string* previous = cache.use(key - 1);
        ASSERT_NE(previous, nullptr) << key;
        // use() has just made the previous key the newest, so an eviction here takes a different
        // entry than the one being read.
        cache.insertOrAssign(key, *previous);
        ASSERT_EQ(cache.get(key), std::string(100, 'x')) << key;
        // Here the value is the entry's own text; it compares equal to what is stored, so nothing
        // is assigned.
        cache.insertOrAssign(key, *cache.use(key));
        ASSERT_EQ(cache.get(key), std::string(100, 'x')) << key;
    }
}

TEST(LruCache, RefusesCapacityZero)
{
    EXPECT_THROW(LruCache(0), std::invalid_argument);
}

} // namespace
} // namespace nx::vms_server_plugins::analytics::sample
