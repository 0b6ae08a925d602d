#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

namespace nx::vms_server_plugins::analytics::sample {

/**
 * One agent's subscription as the agent itself keeps it: what its engine's relay should hear
 * from it. The intake thread writes subscribedNs; the relay raises subscribeAgain, and the
 * intake thread takes it down as it subscribes again.
 */
struct AgentSubscription
{
    explicit AgentSubscription(std::string prefix_): prefix(std::move(prefix_)) {}

    /** The bytes the agent's socket subscribes with. */
    const std::string prefix;

    /** coarseMonotonicNs() when the agent's socket last subscribed; 0 while it has not. */
    std::atomic<std::int64_t> subscribedNs{0};

    /** The relay has not heard this subscription a while after it was made. */
    std::atomic<bool> subscribeAgain{false};
};

/**
 * The subscriptions of an engine's agents, as the agents make them: each agent's intake enters
 * its own when its loop begins and leaves it when the loop ends, whatever becomes of the
 * messages that carry subscriptions to the relay. The relay checks what it has heard against
 * it (routing/subscription_check.h). Any thread may call anything; one lock guards the
 * entries, and the relay takes it once a check period and for a frame that matched no
 * subscription it heard, never for a frame routed. A change bumps generation().
 */
class SubscriptionRegistry
{
public:
    /** The agent's entry; it stays until leave(). Two agents of one camera have two. */
    std::shared_ptr<AgentSubscription> enter(const std::string& prefix)
    {
        auto subscription = std::make_shared<AgentSubscription>(prefix);
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_byPrefix.emplace(prefix, subscription);
        m_generation.fetch_add(1, std::memory_order_release);
        return subscription;
    }

    /** Takes out an entry of enter(); an entry not in (or null) is no matter. */
    void leave(const std::shared_ptr<AgentSubscription>& subscription)
    {
        if (!subscription)
            return;
        const std::lock_guard<std::mutex> lock(m_mutex);
        const auto range = m_byPrefix.equal_range(subscription->prefix);
        for (auto it = range.first; it != range.second; ++it)
        {
            if (it->second == subscription)
            {
                m_byPrefix.erase(it);
                m_generation.fetch_add(1, std::memory_order_release);
                return;
            }
        }
    }

    /** Whether some agent subscribes with exactly these bytes. */
    bool has(std::string_view prefix) const
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        return m_byPrefix.count(std::string(prefix)) > 0;
    }

    /** Calls `function(const AgentSubscription&)` for every entry, under the lock: it must
     * not call back into the registry. */
    template <class Function>
    void forEach(Function function) const
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        for (const auto& entry: m_byPrefix)
            function(*entry.second);
    }

    std::size_t size() const
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        return m_byPrefix.size();
    }

    /** Grows with every entry and departure. */
    std::uint64_t generation() const { return m_generation.load(std::memory_order_acquire); }

private:
    mutable std::mutex m_mutex;
    std::unordered_multimap<std::string, std::shared_ptr<AgentSubscription>> m_byPrefix;
    std::atomic<std::uint64_t> m_generation{0};
};

} // namespace nx::vms_server_plugins::analytics::sample
