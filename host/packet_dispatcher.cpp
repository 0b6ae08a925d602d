#include "host/packet_dispatcher.h"

#include <algorithm>
#include <exception>
#include <optional>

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
    m_turns.push_back(&turn);
    if (m_turns.size() == 1)
        m_queued.notify_one();
    turn.finished.wait(lock,
        [&turn]()
        {
            return turn.done;
        });
}

void PacketDispatcher::dispatchLoop()
{
    std::vector<Turn*> batch;
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;)
    {
        m_queued.wait(lock,
            [this]()
            {
                return !m_turns.empty() || m_stopping;
            });
        if (m_turns.empty())
            return;
        batch.swap(m_turns);
        lock.unlock();
        for (Turn* const turn: batch)
        {
            try
            {
                turn->work();
            }
            catch (...)
            {
                // Each piece of work reports its own failures.
            }
        }
        lock.lock();
        // Under the lock: a caller leaves, and its turn with it, only once it has the lock.
        for (Turn* const turn: batch)
        {
            turn->done = true;
            turn->finished.notify_one();
        }
        batch.clear();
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
            m_observers.erase(
                std::remove(m_observers.begin(), m_observers.end(), observer), m_observers.end());
        });
}

void PacketDispatcher::dispatchMetadata(
    const std::string& camera, nx::sdk::analytics::IMetadataPacket* packet)
{
    // The copy and its JSON line are made on the plug-in's thread: they are most of the work
    // for a packet, and the agents' threads then make them side by side.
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

    inTurn(
        [&]()
        {
            try
            {
                if (m_closed.load())
                {
                    ++m_packetsAfterClose;
                    return;
                }
                if (!packet)
                {
                    reportInTurn(
                        "camera " + camera + ": the device agent pushed a null metadata packet");
                    return;
                }
                if (failure)
                {
                    reportInTurn("camera " + camera + ": cannot read a metadata packet"
                        + (failure->empty() ? std::string() : ": " + *failure));
                    return;
                }
                if (!observed)
                {
                    const std::string what = "a metadata packet that is neither an event nor an"
                                             " object packet (timestamp "
                        + std::to_string(packet->timestampUs()) + ")";
                    reportInTurn("camera " + camera + ": received " + what);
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
        });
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
