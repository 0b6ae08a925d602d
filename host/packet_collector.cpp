/*
 * Stores observed packets in arrival order and lets other threads read them or wait for them.
 * onPacket() appends under the mutex and then wakes the waiters, which look through the stored
 * packets again. The readers return copies, so a caller holds no reference into a list that may
 * still grow.
 */
#include "host/packet_collector.h"

#include <algorithm>

namespace zelvaron::host {

void PacketCollector::onPacket(const ObservedPacket& packet)
{
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_packets.push_back(packet);
    }
    // Wakes all waiters, since each may wait for something different; it comes after the unlock so
    // that they don't wake just to block on the mutex.
    m_arrived.notify_all();
}

void PacketCollector::onUnrecognisedPacket(const std::string& camera, const std::string& what)
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    // Nobody is notified: both waits look at m_packets alone.
    m_unrecognised.push_back(camera + ": " + what);
}

std::vector<ObservedPacket> PacketCollector::packets() const
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    return m_packets;
}

std::size_t PacketCollector::packetCount() const
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    return m_packets.size();
}

std::vector<std::string> PacketCollector::jsonLines() const
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<std::string> lines;
    lines.reserve(m_packets.size());
    for (const ObservedPacket& packet: m_packets)
        lines.push_back(packet.jsonLine);
    return lines;
}

std::vector<std::string> PacketCollector::unrecognised() const
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    return m_unrecognised;
}

std::optional<ObservedPacket> PacketCollector::waitFor(
    const Predicate& predicate, std::chrono::milliseconds timeout) const
{
    std::unique_lock<std::mutex> lock(m_mutex);
    std::optional<ObservedPacket> found;
    // Kept across wake-ups, so the predicate isn't run again on packets it has refused. With three
    // refused, the next wake-up starts at index 3.
    std::size_t checked = 0;
    m_arrived.wait_for(lock, timeout,
        [&]()
        {
            for (; checked < m_packets.size(); ++checked)
            {
                // The mutex is held and isn't recursive, so a predicate that calls this collector
                // would deadlock.
                if (predicate(m_packets[checked]))
                {
                    found = m_packets[checked];
                    return true;
                }
            }
            return false;
        });
    return found;
}

bool PacketCollector::waitForCount(std::size_t count, std::chrono::milliseconds timeout) const
{
    std::unique_lock<std::mutex> lock(m_mutex);
    // The condition is tested before any waiting, so a count already reached, or 0, returns true
    // at once.
    return m_arrived.wait_for(lock, timeout,
        [&]()
        {
            return m_packets.size() >= count;
        });
}

// Later counts start from zero: after three packets and a clear(), waitForCount(1) waits for a new
// one.
void PacketCollector::clear()
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    m_packets.clear();
    m_unrecognised.clear();
}

} // namespace zelvaron::host
