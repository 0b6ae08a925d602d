#include "translation/lru_cache.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

namespace nx::vms_server_plugins::analytics::sample {

LruCache::LruCache(std::size_t capacity): m_capacity(capacity)
{
    if (m_capacity == 0)
        throw std::invalid_argument("LruCache capacity must be at least 1");
}

std::size_t LruCache::home(std::int32_t key) const
{
    // Multiplicative hashing: the top bits spread neighbouring track numbers.
    return (static_cast<std::uint32_t>(key) * 2654435769U) >> m_indexShift;
}

std::uint32_t LruCache::find(std::int32_t key) const
{
    if (m_index.empty())
        return kNone;
    const std::size_t mask = m_index.size() - 1;
    for (std::size_t slot = home(key);; slot = (slot + 1) & mask)
    {
        const std::uint32_t stored = m_index[slot];
        if (stored == 0)
            return kNone;
        if (m_entries[stored - 1].key == key)
            return stored - 1;
    }
}

void LruCache::indexInsert(std::int32_t key, std::uint32_t entry)
{
    const std::size_t mask = m_index.size() - 1;
    std::size_t slot = home(key);
    while (m_index[slot] != 0)
        slot = (slot + 1) & mask;
    m_index[slot] = entry + 1;
}

void LruCache::indexErase(std::int32_t key)
{
    const std::size_t mask = m_index.size() - 1;
    std::size_t hole = home(key);
    while (m_entries[m_index[hole] - 1].key != key)
        hole = (hole + 1) & mask;

    // Backward shift: each later entry of the run that may live in the hole moves into it,
    // so that no look-up stops early at the freed slot.
    for (std::size_t slot = (hole + 1) & mask; m_index[slot] != 0; slot = (slot + 1) & mask)
    {
        const std::size_t wanted = home(m_entries[m_index[slot] - 1].key);
        // Whether `wanted` lies cyclically in (hole, slot]: then the entry stays.
        const bool stays =
            hole <= slot ? (wanted > hole && wanted <= slot) : (wanted > hole || wanted <= slot);
        if (!stays)
        {
            m_index[hole] = m_index[slot];
            hole = slot;
        }
    }
    m_index[hole] = 0;
}

void LruCache::growForOneMore()
{
    if (m_entries.size() < m_entries.capacity())
        return;
    const std::size_t room = std::min(m_capacity, std::max<std::size_t>(8, 2 * m_entries.size()));

    std::size_t indexSize = 16;
    int shift = 28;
    while (indexSize < 2 * room)
    {
        indexSize *= 2;
        --shift;
    }
    if (indexSize > m_index.size())
    {
        std::vector<std::uint32_t> index(indexSize, 0);
        m_entries.reserve(room); //< Before anything changes: it may throw.
        m_index.swap(index);
        m_indexShift = shift;
        for (std::uint32_t entry = 0; entry < m_entries.size(); ++entry)
            indexInsert(m_entries[entry].key, entry);
        return;
    }
    m_entries.reserve(room);
}

void LruCache::unlink(std::uint32_t entry)
{
    Entry& e = m_entries[entry];
    (e.newer == kNone ? m_newest : m_entries[e.newer].older) = e.older;
    (e.older == kNone ? m_oldest : m_entries[e.older].newer) = e.newer;
    e.newer = kNone;
    e.older = kNone;
}

void LruCache::linkAsNewest(std::uint32_t entry)
{
    Entry& e = m_entries[entry];
    e.newer = kNone;
    e.older = m_newest;
    if (m_newest != kNone)
        m_entries[m_newest].newer = entry;
    m_newest = entry;
    if (m_oldest == kNone)
        m_oldest = entry;
}

void LruCache::makeMostRecent(std::uint32_t entry)
{
    if (entry == m_newest)
        return;
    unlink(entry);
    linkAsNewest(entry);
}

bool LruCache::check(std::int32_t key)
{
    const std::uint32_t entry = find(key);
    if (entry == kNone)
        return false;
    makeMostRecent(entry);
    return true;
}

std::string LruCache::get(std::int32_t key)
{
    const std::uint32_t entry = find(key);
    if (entry == kNone)
        throw std::runtime_error("Key is not in cache");
    makeMostRecent(entry);
    return m_entries[entry].value;
}

const std::string* LruCache::use(std::int32_t key)
{
    const std::uint32_t entry = find(key);
    if (entry == kNone)
        return nullptr;
    makeMostRecent(entry);
    return &m_entries[entry].value;
}

bool LruCache::insertOrAssign(std::int32_t key, std::string_view value)
{
    if (const std::uint32_t entry = find(key); entry != kNone)
    {
        // A track's texts rarely change from one message to the next.
        if (std::string& current = m_entries[entry].value; current != value)
            current.assign(value.data(), value.size());
        makeMostRecent(entry);
        return false;
    }

    if (m_entries.size() >= m_capacity)
    {
        // The least recently used entry takes the new key; the text first, which may throw
        // and then leaves the old text in place.
        const std::uint32_t entry = m_oldest;
        Entry& e = m_entries[entry];
        e.value.assign(value.data(), value.size());
        indexErase(e.key);
        e.key = key;
        indexInsert(key, entry);
        makeMostRecent(entry);
        return true;
    }

    // The copy before the growth, which moves the texts a value may be a view of.
    Entry added;
    added.key = key;
    added.value.assign(value.data(), value.size());
    growForOneMore();
    m_entries.push_back(std::move(added)); //< Within the room: no reallocation, no throw.
    const auto entry = static_cast<std::uint32_t>(m_entries.size() - 1);
    indexInsert(key, entry);
    linkAsNewest(entry);
    return true;
}

} // namespace nx::vms_server_plugins::analytics::sample
