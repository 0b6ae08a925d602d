/*
 * Keeps the set of live objects by address under one mutex, so that notifications from several
 * threads and the count never meet a half-made change, and repeated notifications change nothing.
 */
#include "host/ref_countable_registry.h"

namespace zelvaron::host {

void RefCountableRegistry::notifyCreated(const nx::sdk::IRefCountable* object, int /*refCount*/)
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    m_live.insert(object);
}

void RefCountableRegistry::notifyDestroyed(const nx::sdk::IRefCountable* object, int /*refCount*/)
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    m_live.erase(object);
}

int RefCountableRegistry::liveObjectCount() const
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    return static_cast<int>(m_live.size());
}

} // namespace zelvaron::host
