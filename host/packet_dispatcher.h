#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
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
 * tests, a summary or a checker. Calls come from the session's dispatching thread while the
 * plug-in's thread that pushed the packet waits, one at a time across all observers of a
 * session and in arrival order; an observer needs no lock of its own against other calls,
 * only against its readers. An observer must not call back into the session, but for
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
};

/**
 * The meeting point of all of a session's handlers: turns each pushed packet into an
 * ObservedPacket (on the calling thread) and hands it to the observers. Every call that
 * reaches the observers or the reporter is carried out in the order the calls came, one at a
 * time, by the dispatcher's own thread, and returns once it has been: a packet's observers
 * have seen it when its push returns. The order in which calls are taken in is the arrival
 * order. (A lock held through the observers would make the agents' threads hand it on one
 * after the other, each waking the next; with many cameras that costs more than the
 * observers.) Shared by the session and its handlers, so that a handler the plug-in keeps too
 * long still has something to call; after close() packets are only counted.
 *
 * An observer or the reporter may call report() again; other calls from them would wait for
 * themselves.
 */
class PacketDispatcher
{
public:
    /** Starts the dispatching thread; throws std::system_error when it cannot. */
    explicit PacketDispatcher(HostReporter reporter);

    /** Ends the dispatching thread. */
    ~PacketDispatcher();

    PacketDispatcher(const PacketDispatcher&) = delete;
    PacketDispatcher& operator=(const PacketDispatcher&) = delete;

    /** The observer is not owned; it must stay alive until it is removed or close() is called. */
    void addObserver(IPacketObserver* observer);
    /** Once it returns, the observer is called no more. */
    void removeObserver(IPacketObserver* observer);

    /** From any thread; never throws. A null packet is reported. */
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

    /**
     * Has the dispatching thread do the work after everything asked before, and waits for it.
     * Exceptions from the work are dropped: it reports its own.
     */
    void inTurn(const std::function<void()>& work);
    void dispatchLoop();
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
    std::vector<Turn*> m_turns;
    bool m_stopping = false;
    // Last: started once everything it uses exists.
    std::thread m_thread;
};

} // namespace zelvaron::host
