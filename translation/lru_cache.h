#pragma once

#include <cstddef>
#include <cstdint>
#include <list>
#include <map>
#include <string>

namespace nx::vms_server_plugins::analytics::sample {

/** Capacity of each of a device agent's per-track text caches. */
inline constexpr std::size_t kTrackCacheCapacity = 128;

/**
 * Texts by track number, replacing the least recently used entry when full. Any operation that
 * finds a key makes it the most recently used; one that misses changes nothing. Each operation
 * costs one ordered-map lookup plus constant work. Values are copied in and out.
 *
 * Not thread-safe: each device agent's caches are used only by its own intake thread.
 */
class LruCache
{
public:
    /** An empty cache holding at most `capacity` entries; a capacity of 0 is refused with
     * std::invalid_argument, since such a cache could not hold the entry it is given. */
    explicit LruCache(std::size_t capacity);

    // Entries hold positions in the recency order, which a copy would leave pointing into the
    // original; moving a list keeps them valid.
    LruCache(const LruCache&) = delete;
    LruCache& operator=(const LruCache&) = delete;
    LruCache(LruCache&&) = default;

    /** Whether the key is present; a present key becomes the most recently used. */
    bool check(std::int32_t key);

    /**
     * A copy of the value under the key, which becomes the most recently used. Throws
     * std::runtime_error "Key is not in cache" when the key is missing; call check() first.
     */
    std::string get(std::int32_t key);

    /**
     * check() and get() in one: the value under the key, which becomes the most recently
     * used, or null when the key is missing (which changes nothing). The pointer stays valid
     * until the next insertOrAssign().
     */
    const std::string* use(std::int32_t key);

    /**
     * Stores the value under the key, which becomes the most recently used. Returns true if
     * the key was new (the least recently used entry is evicted first when the cache is full)
     * and false if an existing value was replaced (nothing is evicted).
     */
    bool insertOrAssign(std::int32_t key, std::string value);

    std::size_t size() const { return m_entries.size(); }
    std::size_t capacity() const { return m_capacity; }

private:
    using RecencyOrder = std::list<std::int32_t>; //< Most recently used first.

    struct Entry
    {
        std::string value;
        RecencyOrder::iterator position;
    };

    void makeMostRecent(const Entry& entry);

private:
    const std::size_t m_capacity;
    RecencyOrder m_recency;
    std::map<std::int32_t, Entry> m_entries;
};

} // namespace nx::vms_server_plugins::analytics::sample
