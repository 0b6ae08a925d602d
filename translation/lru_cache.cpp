#include "lru_cache.h"

#include <stdexcept>
#include <utility>

namespace nx::vms_server_plugins::analytics::sample {

LruCache::LruCache(std::size_t capacity): m_capacity(capacity)
{
    if (m_capacity == 0)
        throw std::invalid_argument("LruCache capacity must be at least 1");
}

void LruCache::makeMostRecent(const Entry& entry)
{
    // Splicing moves the node itself, so the iterators held by the entries stay valid.
    m_recency.splice(m_recency.begin(), m_recency, entry.position);
}

bool LruCache::check(std::int32_t key)
{
    const auto it = m_entries.find(key);
    if (it == m_entries.end())
        return false;
    makeMostRecent(it->second);
    return true;
}

std::string LruCache::get(std::int32_t key)
{
    const auto it = m_entries.find(key);
    if (it == m_entries.end())
        throw std::runtime_error("Key is not in cache");
    makeMostRecent(it->second);
    return it->second.value;
}

const std::string* LruCache::use(std::int32_t key)
{
    const auto it = m_entries.find(key);
    if (it == m_entries.end())
        return nullptr;
    makeMostRecent(it->second);
    return &it->second.value;
}

bool LruCache::insertOrAssign(std::int32_t key, std::string value)
{
    if (const auto it = m_entries.find(key); it != m_entries.end())
    {
        makeMostRecent(it->second);
        it->second.value = std::move(value);
        return false;
    }

    while (m_entries.size() >= m_capacity)
    {
        m_entries.erase(m_recency.back());
        m_recency.pop_back();
    }

    m_recency.push_front(key);
    try
    {
        m_entries.emplace(key, Entry{std::move(value), m_recency.begin()});
    }
    catch (...)
    {
        // Keep the order and the map in step if the allocation of the entry fails.
        m_recency.pop_front();
        throw;
    }
    return true;
}

} // namespace nx::vms_server_plugins::analytics::sample
