#include "host/packet_dispatcher.h"

#include <algorithm>
#include <exception>

namespace zelvaron::host {

PacketDispatcher::PacketDispatcher(HostReporter reporter): m_reporter(std::move(reporter))
{
}

void PacketDispatcher::addObserver(IPacketObserver* observer)
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_closed && observer)
        m_observers.push_back(observer);
}

void PacketDispatcher::removeObserver(IPacketObserver* observer)
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    m_observers.erase(
        std::remove(m_observers.begin(), m_observers.end(), observer), m_observers.end());
}

void PacketDispatcher::dispatchMetadata(
    const std::string& camera, nx::sdk::analytics::IMetadataPacket* packet)
{
    // The copy and its JSON line are made before the lock, on the plug-in's thread: they are
    // most of the work for a packet, and the agents' threads then make them side by side.
    // The order of the packets is the order in which their calls take the lock.
    std::optional<ObservedPacket> observed;
    std::optional<std::string> failure; //< Empty for an exception that is no std::exception.
    try
    {
        if (packet && !m_closed.load())
            observed = observePacket(camera, *packet);
    }
    catch (const std::exception& e)
    {
        failure = e.what();
    }
    catch (...)
    {
        failure.emplace();
    }

    const std::lock_guard<std::mutex> lock(m_mutex);
    try
    {
        if (m_closed.load())
        {
            ++m_packetsAfterClose;
            return;
        }
        if (!packet)
        {
            reportLocked("camera " + camera + ": the device agent pushed a null metadata packet");
            return;
        }
        if (failure)
        {
            reportLocked("camera " + camera + ": cannot read a metadata packet"
                + (failure->empty() ? std::string() : ": " + *failure));
            return;
        }
        if (!observed)
        {
            const std::string what = "a metadata packet that is neither an event nor an object"
                " packet (timestamp " + std::to_string(packet->timestampUs()) + ")";
            reportLocked("camera " + camera + ": received " + what);
            for (IPacketObserver* const observer: m_observers)
                observer->onUnrecognisedPacket(camera, what);
            return;
        }

        observed->sequence = m_packetCount++;
        for (IPacketObserver* const observer: m_observers)
        {
            try
            {
                observer->onPacket(*observed);
            }
            catch (const std::exception& e)
            {
                reportLocked("a packet observer failed: " + std::string(e.what()));
            }
        }
    }
    catch (const std::exception& e)
    {
        reportLocked("camera " + camera + ": cannot read a metadata packet: " + e.what());
    }
    catch (...)
    {
        reportLocked("camera " + camera + ": cannot read a metadata packet");
    }
}

void PacketDispatcher::dispatchDiagnosticEvent(
    const std::string& caption, const std::string& description)
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    reportLocked("plug-in diagnostic event: " + caption + ": " + description);
    for (IPacketObserver* const observer: m_observers)
    {
        try
        {
            observer->onDiagnosticEvent(caption, description);
        }
        catch (const std::exception& e)
        {
            reportLocked("a packet observer failed: " + std::string(e.what()));
        }
    }
}

void PacketDispatcher::report(const std::string& message)
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    reportLocked(message);
}

void PacketDispatcher::reportLocked(const std::string& message)
{
    if (!m_reporter)
        return;
    try
    {
        m_reporter(message);
    }
    catch (...)
    {
        // A reporter that cannot write has nowhere to report that either.
    }
}

void PacketDispatcher::close()
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    m_closed.store(true);
    m_observers.clear();
}

std::uint64_t PacketDispatcher::packetCount() const
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    return m_packetCount;
}

std::uint64_t PacketDispatcher::packetsAfterClose() const
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    return m_packetsAfterClose;
}

} // namespace zelvaron::host
