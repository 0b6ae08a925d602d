#include "host/packet_dispatcher.h"

#include <algorithm>
#include <exception>

namespace zelvaron::host {

PacketDispatcher::PacketDispatcher(HostReporter reporter):
    m_reporter(std::move(reporter)),
    m_thread(
        [this]()
        {
            dispatchLoop();
        })
{}

PacketDispatcher::~PacketDispatcher()
{
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_stopping = true;
    }
    m_queued.notify_one();
    m_thread.join();
}

void PacketDispatcher::inTurn(const std::function<void()>& work)
{
    if (std::this_thread::get_id() == m_thread.get_id())
    {
        work(); //< From an observer or the reporter: its own turn is now.
        return;
    }
    Turn turn{work};
    std::unique_lock<std::mutex> lock(m_mutex);
    m_queue.emplace_back(&turn);
    if (m_queue.size() == 1)
        m_queued.notify_one();
    turn.finished.wait(lock,
        [&turn]()
        {
            return turn.done;
        });
}

void PacketDispatcher::enqueue(QueuedPacket packet)
{
    std::vector<Queued> delivered; //< Freed here, after the lock, not by the dispatcher.
    std::unique_lock<std::mutex> lock(m_mutex);
    delivered.swap(m_delivered);
    // The dispatching thread itself never waits for room: only it makes room.
    if (m_queuedPackets >= kMaxQueuedPackets && std::this_thread::get_id() != m_thread.get_id())
    {
        ++m_waitingForRoom;
        m_roomFreed.wait(lock,
            [this]()
            {
                return m_queuedPackets < kMaxQueuedPackets;
            });
        --m_waitingForRoom;
    }
    m_queue.emplace_back(std::move(packet));
    ++m_queuedPackets;
    if (m_queue.size() == 1)
        m_queued.notify_one();
}

void PacketDispatcher::dispatchLoop()
{
    std::vector<Queued> batch;
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;)
    {
        if (m_queue.empty() && !m_delivered.empty())
        {
            // Nothing waits: the dispatcher has the time to free the last batch itself.
            std::vector<Queued> idle;
            idle.swap(m_delivered);
            lock.unlock();
            idle.clear();
            lock.lock();
            continue;
        }
        m_queued.wait(lock,
            [this]()
            {
                return !m_queue.empty() || m_stopping;
            });
        if (m_queue.empty())
            return; //< Stopping, with everything delivered.
        batch.swap(m_queue);
        lock.unlock();
        std::size_t packets = 0;
        for (Queued& queued: batch)
        {
            auto* const packet = std::get_if<QueuedPacket>(&queued);
            packets += packet != nullptr;
            try
            {
                if (packet)
                    deliver(*packet);
                else
                    std::get<Turn*>(queued)->work();
            }
            catch (...)
            {
                // Each piece of work reports its own failures; this is out of memory for that.
            }
        }
        if (packets > 0)
            endBatch();
        lock.lock();
        // Under the lock: a caller leaves, and its turn with it, only once it has the lock.
        for (Queued& queued: batch)
        {
            if (Turn* const* const turn = std::get_if<Turn*>(&queued))
            {
                (*turn)->done = true;
                (*turn)->finished.notify_one();
            }
        }
        // The copies were made on the plug-in's threads, and there they are freed as well: the
        // next push takes them along. Until then a batch waits, and at most one.
        if (m_delivered.empty())
            batch.swap(m_delivered);
        batch.clear();
        m_queuedPackets -= packets;
        if (m_waitingForRoom > 0 && packets > 0)
            m_roomFreed.notify_all();
    }
}

void PacketDispatcher::endBatch()
{
    for (IPacketObserver* const observer: m_observers)
        endBatchOf(observer);
}

void PacketDispatcher::endBatchOf(IPacketObserver* observer)
{
    try
    {
        observer->onBatchEnd();
    }
    catch (const std::exception& e)
    {
        reportInTurn("a packet observer failed: " + std::string(e.what()));
    }
}

void PacketDispatcher::addObserver(IPacketObserver* observer)
{
    inTurn(
        [this, observer]()
        {
            if (!m_closed.load() && observer)
                m_observers.push_back(observer);
        });
}

void PacketDispatcher::removeObserver(IPacketObserver* observer)
{
    inTurn(
        [this, observer]()
        {
            if (std::find(m_observers.begin(), m_observers.end(), observer) != m_observers.end())
                endBatchOf(observer);
            m_observers.erase(
                std::remove(m_observers.begin(), m_observers.end(), observer), m_observers.end());
        });
}

void PacketDispatcher::dispatchMetadata(
    const std::string& camera, nx::sdk::analytics::IMetadataPacket* packet)
{
    if (m_closed.load())
    {
        ++m_packetsAfterClose;
        return;
    }
    try
    {
        QueuedPacket queued;
        queued.null = packet == nullptr;
        if (packet)
        {
            // Whatever reads the packet runs now, on the plug-in's thread, while it is valid.
            try
            {
                queued.timestampUs = packet->timestampUs();
                queued.observed = observePacket(camera, *packet);
            }
            catch (const std::exception& e)
            {
                queued.failure = e.what();
            }
            catch (...)
            {
                queued.failure.emplace();
            }
        }
        if (!queued.observed)
            queued.camera = camera; //< A copy carries its own.
        enqueue(std::move(queued));
    }
    catch (const std::exception& e)
    {
        // Out of memory for the copy of the camera's id or the queue: told, not queued.
        try
        {
            report("camera " + camera + ": cannot queue a metadata packet: " + e.what());
        }
        catch (...)
        {
            // Not even the report's text fits.
        }
    }
}

void PacketDispatcher::deliver(QueuedPacket& packet)
{
    const std::string& camera = packet.observed ? packet.observed->camera : packet.camera;
    try
    {
        if (m_closed.load())
        {
            ++m_packetsAfterClose;
            return;
        }
        if (packet.null)
        {
            reportInTurn("camera " + camera + ": the device agent pushed a null metadata packet");
            return;
        }
        if (packet.failure)
        {
            reportInTurn("camera " + camera + ": cannot read a metadata packet"
                + (packet.failure->empty() ? std::string() : ": " + *packet.failure));
            return;
        }
        if (!packet.observed)
        {
            const std::string what = "a metadata packet that is neither an event nor an"
                                     " object packet (timestamp "
                + std::to_string(packet.timestampUs) + ")";
            reportInTurn("camera " + camera + ": received " + what);
            for (IPacketObserver* const observer: m_observers)
                observer->onUnrecognisedPacket(camera, what);
            return;
        }

        ObservedPacket& observed = *packet.observed;
        observed.sequence = m_packetCount++;
        for (IPacketObserver* const observer: m_observers)
        {
            try
            {
                observer->onPacket(observed);
            }
            catch (const std::exception& e)
            {
                reportInTurn("a packet observer failed: " + std::string(e.what()));
            }
        }
    }
    catch (const std::exception& e)
    {
        reportInTurn("camera " + camera + ": cannot read a metadata packet: " + e.what());
    }
    catch (...)
    {
        reportInTurn("camera " + camera + ": cannot read a metadata packet");
    }
}

void PacketDispatcher::dispatchDiagnosticEvent(
    const std::string& caption, const std::string& description)
{
    inTurn(
        [&]()
        {
            reportInTurn("plug-in diagnostic event: " + caption + ": " + description);
            for (IPacketObserver* const observer: m_observers)
            {
                try
                {
                    observer->onDiagnosticEvent(caption, description);
                }
                catch (const std::exception& e)
                {
                    reportInTurn("a packet observer failed: " + std::string(e.what()));
                }
            }
        });
}

void PacketDispatcher::report(const std::string& message)
{
    inTurn(
        [&]()
        {
            reportInTurn(message);
        });
}

void PacketDispatcher::reportInTurn(const std::string& message)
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
    inTurn(
        [this]()
        {
            m_closed.store(true);
            endBatch();
            m_observers.clear();
        });
}

std::uint64_t PacketDispatcher::packetCount() const
{
    return m_packetCount.load();
}

std::uint64_t PacketDispatcher::packetsAfterClose() const
{
    return m_packetsAfterClose.load();
}

} // namespace zelvaron::host
