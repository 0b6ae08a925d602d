#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include <nx/sdk/analytics/i_metadata_packet.h>

#include "host/observed_packet.h"

namespace zelvaron::host {

/**
 * Receives the host's warnings and errors about the plug-in's behaviour (a refused frame, a
 * settings error, an unrecognised packet), one line of text each without a newline or the
 * program's name. A session calls it one call at a time, from its dispatching thread. An
 * empty function discards them.
 */
using HostReporter = std::function<void(const std::string& message)>;

/**
 * Something that watches what the plug-in sends the host: the JSON output, a collector for
 * tests, a summary or a checker. Calls come from the session's dispatching thread, one at a
 * time across all observers of a session and in arrival order; an observer needs no lock of
 * its own against other calls, only against its readers. An observer must not call back into the session, but for
 * PluginHost::report() (releasing an agent from here would wait for the very thread that is
 * calling). An exception thrown here is caught and reported, and the packet still goes to
 * the other observers.
 */
class IPacketObserver
{
public:
    virtual ~IPacketObserver() = default;

    /** Every event or object packet. */
    virtual void onPacket(const ObservedPacket& packet) = 0;

    /** A packet that is neither an event nor an object packet; what says what it was. */
    virtual void onUnrecognisedPacket(const std::string& camera, const std::string& what)
    {
        (void) camera;
        (void) what;
    }

    /** A diagnostic event that the engine reported through its handler. */
    virtual void onDiagnosticEvent(const std::string& caption, const std::string& description)
    {
        (void) caption;
        (void) description;
    }

    /**
     * After the packets the dispatcher took together, before it waits for or takes more, and
     * before the observer is removed or the session closed: where an observer that gathers
     * its output writes it out, so nothing waits longer than the dispatcher is busy.
     */
    virtual void onBatchEnd() {}
};

/**
 * The meeting point of all of a session's handlers: turns each pushed packet into an
 * ObservedPacket (on the calling thread, so the agents' threads make their copies and JSON
 * lines side by side) and hands it to the observers. Everything that reaches the observers
 * or the reporter is carried out by the dispatcher's own thread, one call at a time, in the
 * order the calls came.
 *
 * A packet's push returns once the packet is queued: had every push waited for its
 * observers, the dispatcher would wake each agent's thread in turn after its packet, and at
 * many cameras those wake-ups cost it more than the observers do. At most
 * kMaxQueuedPackets wait; a push beyond them waits for room, so a plug-in faster than the
 * observers is slowed to their pace rather than filling memory. Every other call (adding or
 * removing an observer, a report, a diagnostic event, close()) returns once it has been
 * carried out, and so after every packet pushed before it: once removeObserver() or close()
 * returns, the observers have seen all that came earlier and see nothing more.
 *
 * Shared by the session and its handlers, so that a handler the plug-in keeps too long still
 * has something to call; after close() packets are only counted. An observer or the
 * reporter may call report() again; other calls from them would wait for themselves.
 */
class PacketDispatcher
{
public:
    /** How many pushed packets may wait for the observers before a push waits for room. */
    static constexpr std::size_t kMaxQueuedPackets = 512;

    /** Starts the dispatching thread; throws std::system_error when it cannot. */
    explicit PacketDispatcher(HostReporter reporter);

    /** Delivers what is still queued, then ends the dispatching thread. */
    ~PacketDispatcher();

    PacketDispatcher(const PacketDispatcher&) = delete;
    PacketDispatcher& operator=(const PacketDispatcher&) = delete;

    /** The observer is not owned; it must stay alive until it is removed or close() is called. */
    void addObserver(IPacketObserver* observer);
    /** Once it returns, the observer is called no more. */
    void removeObserver(IPacketObserver* observer);

    /**
     * From any thread; never throws. Returns once the packet is copied and queued; the
     * packet itself is not used afterwards. A null packet is reported.
     */
    void dispatchMetadata(const std::string& camera, nx::sdk::analytics::IMetadataPacket* packet);

    void dispatchDiagnosticEvent(const std::string& caption, const std::string& description);

    /** Reports through the reporter, serialised with everything else. */
    void report(const std::string& message);

    /** Drops the observers; later packets are counted in packetsAfterClose(). */
    void close();

    std::uint64_t packetCount() const;
    std::uint64_t packetsAfterClose() const;

private:
    /** One call waiting for its turn, on its caller's stack. */
    struct Turn
    {
        explicit Turn(const std::function<void()>& toDo): work(toDo) {}

        const std::function<void()>& work;
        bool done = false;
        std::condition_variable finished;
    };

    /** A pushed packet on its way to the observers: its copy, or what kept it from one. */
    struct QueuedPacket
    {
        /** For a packet without a copy; a copy names its camera itself. */
        std::string camera;
        std::optional<ObservedPacket> observed;
        bool null = false;
        /** Set when the packet could not be read; empty for an exception of no known type. */
        std::optional<std::string> failure;
        /** For the report of a packet of neither kind. */
        std::int64_t timestampUs = 0;
    };

    using Queued = std::variant<Turn*, QueuedPacket>;

    /**
     * Has the dispatching thread do the work after everything queued before, and waits for
     * it. Exceptions from the work are dropped: it reports its own.
     */
    void inTurn(const std::function<void()>& work);
    /** Queues the packet, first waiting for room if kMaxQueuedPackets wait already. */
    void enqueue(QueuedPacket packet);
    void dispatchLoop();
    void deliver(QueuedPacket& packet);
    /** Calls every observer's onBatchEnd(), or the one's; what they throw is reported. */
    void endBatch();
    void endBatchOf(IPacketObserver* observer);
    void reportInTurn(const std::string& message);

private:
    // Only the dispatching thread reads and writes these, but for the atomics.
    const HostReporter m_reporter;
    std::vector<IPacketObserver*> m_observers;
    /** Also read by the callers, to skip copying what is only counted. */
    std::atomic<bool> m_closed{false};
    std::atomic<std::uint64_t> m_packetCount{0};
    std::atomic<std::uint64_t> m_packetsAfterClose{0};

    std::mutex m_mutex;
    std::condition_variable m_queued;
    std::condition_variable m_roomFreed;
    std::vector<Queued> m_queue;
    /** A batch delivered and not yet freed. */
    std::vector<Queued> m_delivered;
    std::size_t m_queuedPackets = 0;
    std::size_t m_waitingForRoom = 0;
    bool m_stopping = false;
    // Last: started once everything it uses exists.
    std::thread m_thread;
};

} // namespace zelvaron::host
