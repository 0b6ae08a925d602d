#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace nx::vms_server_plugins::analytics::sample {

/**
 * Texts by track number, replacing the least recently used entry when full. Any operation that
 * finds a key makes it the most recently used; one that misses changes nothing. Each operation
 * costs one hash look-up plus constant work, and allocates only while the cache grows or a
 * text outgrows the room of the entry it replaces. Values are copied in and out.
 *
 * Not thread-safe: each device agent's caches are used only by its own intake thread.
 */
class LruCache
{
public:
    /** An empty cache holding at most `capacity` entries; a capacity of 0 is refused with
     * std::invalid_argument, since such a cache could not hold the entry it is given. */
    explicit LruCache(std::size_t capacity);

    // Positions in the recency order are entry numbers, which a move keeps valid.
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
     * and false if an existing value was replaced (nothing is evicted). If it throws (memory),
     * the cache is as it was.
     */
    bool insertOrAssign(std::int32_t key, std::string_view value);

    std::size_t size() const { return m_entries.size(); }
    std::size_t capacity() const { return m_capacity; }

private:
    static constexpr std::uint32_t kNone = UINT32_MAX;

    struct Entry
    {
        std::int32_t key = 0;
        std::uint32_t newer = kNone; //< Toward the most recently used.
        std::uint32_t older = kNone;
        std::string value;
    };

    /** The entry number under the key, or kNone. */
    std::uint32_t find(std::int32_t key) const;
    std::size_t home(std::int32_t key) const;
    void indexInsert(std::int32_t key, std::uint32_t entry);
    void indexErase(std::int32_t key);
    /** Room in the index and the entries for one more entry. */
    void growForOneMore();

    void unlink(std::uint32_t entry);
    void linkAsNewest(std::uint32_t entry);
    void makeMostRecent(std::uint32_t entry);

private:
    const std::size_t m_capacity;
    std::vector<Entry> m_entries;
    /** Open addressing with linear probing: entry number + 1, or 0 for a free slot; its size
     * a power of two at least twice the room of m_entries, so probes stay short. */
    std::vector<std::uint32_t> m_index;
    int m_indexShift = 28; //< 32 less the index's bits: the hash's top bits are used.
    std::uint32_t m_newest = kNone;
    std::uint32_t m_oldest = kNone;
};

} // namespace nx::vms_server_plugins::analytics::sample
