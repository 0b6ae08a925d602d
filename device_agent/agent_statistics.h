#pragma once

#include <atomic>
#include <cstdint>
#include <ctime>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace nx::vms_server_plugins::analytics::sample {

/**
 * Nanoseconds of the system's coarse monotonic clock: a read of the kernel's last tick, far
 * cheaper than a precise clock, and fine enough for "seconds since the last message". Never
 * 0 on a running system, which leaves 0 to mean "never".
 */
inline std::int64_t coarseMonotonicNs() noexcept
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
    return (std::int64_t) now.tv_sec * 1000000000 + now.tv_nsec;
}

/**
 * What one device agent counts. Written by the agent's intake thread only, with relaxed
 * increments (no lock on the message path); read by any thread (the statistics lines, the
 * metrics endpoint). Counters only grow.
 */
struct AgentStatistics
{
    using Counter = std::atomic<std::uint64_t>;

    explicit AgentStatistics(std::string cameraId_): cameraId(std::move(cameraId_)) {}

    /** The server's id of the camera, as the host gave it (braces included). */
    const std::string cameraId;

    /** Every frame the intake received, those before the first video frame too. */
    Counter messagesReceived{0};
    /** Messages dropped unread because no video frame had come yet to stamp packets with. */
    Counter messagesBeforeFirstFrame{0};
    Counter eventPackets{0};
    Counter objectPackets{0};
    /** Messages that cost at least one " exception: " line (refusals not counted here). */
    Counter exceptionMessages{0};
    /** Messages refused by the size or depth bound before any parser saw them. */
    Counter refusedMessages{0};
    /** coarseMonotonicNs() at the latest message; 0 while none came. */
    std::atomic<std::int64_t> lastMessageNs{0};

    static void count(Counter& counter) noexcept
    {
        counter.fetch_add(1, std::memory_order_relaxed);
    }
};

/** One agent's counts, read at one moment. */
struct AgentCounts
{
    std::string cameraId;
    std::uint64_t messagesReceived = 0;
    std::uint64_t messagesBeforeFirstFrame = 0;
    std::uint64_t eventPackets = 0;
    std::uint64_t objectPackets = 0;
    std::uint64_t exceptionMessages = 0;
    std::uint64_t refusedMessages = 0;
    std::int64_t lastMessageNs = 0;

    static AgentCounts of(const AgentStatistics& statistics);
};

inline AgentCounts AgentCounts::of(const AgentStatistics& s)
{
    constexpr auto relaxed = std::memory_order_relaxed;
    AgentCounts counts;
    counts.cameraId = s.cameraId;
    counts.messagesReceived = s.messagesReceived.load(relaxed);
    counts.messagesBeforeFirstFrame = s.messagesBeforeFirstFrame.load(relaxed);
    counts.eventPackets = s.eventPackets.load(relaxed);
    counts.objectPackets = s.objectPackets.load(relaxed);
    counts.exceptionMessages = s.exceptionMessages.load(relaxed);
    counts.refusedMessages = s.refusedMessages.load(relaxed);
    counts.lastMessageNs = s.lastMessageNs.load(relaxed);
    return counts;
}

/**
 * The statistics of an engine's agents, for its metrics endpoint: an agent registers its
 * counters when it is made and takes them out in its destructor. The lock is taken only for
 * those two and for a reading of all, never on the message path.
 */
class AgentRegistry
{
public:
    void add(std::shared_ptr<const AgentStatistics> statistics)
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_agents.push_back(std::move(statistics));
    }

    void remove(const AgentStatistics* statistics)
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        for (auto it = m_agents.begin(); it != m_agents.end(); ++it)
        {
            if (it->get() == statistics)
            {
                // Order does not matter to the readers: the last one takes the hole.
                *it = std::move(m_agents.back());
                m_agents.pop_back();
                return;
            }
        }
    }

    /** Every registered agent's counts, read now. */
    std::vector<AgentCounts> read() const
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        std::vector<AgentCounts> all;
        all.reserve(m_agents.size());
        for (const auto& agent: m_agents)
            all.push_back(AgentCounts::of(*agent));
        return all;
    }

private:
    mutable std::mutex m_mutex;
    std::vector<std::shared_ptr<const AgentStatistics>> m_agents;
};

} // namespace nx::vms_server_plugins::analytics::sample
