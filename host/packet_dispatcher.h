#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include <nx/sdk/analytics/i_metadata_packet.h>

#include "host/host_reporter.h"
#include "host/packet_observer.h"

namespace zelvaron::host {

/**
 * The meeting point of all of a session's handlers: turns each pushed packet into an
 * ObservedPacket (on the calling thread, before the lock) and hands it to the observers. One
 * lock serialises the rest, so the order in which handler calls take it is the arrival order,
 * and observers and the reporter never run twice at once. Shared by the session and its
 * handlers, so that a handler the plug-in keeps too long still has something to call; after
 * close() packets are only counted.
 */
class PacketDispatcher
{
public:
    explicit PacketDispatcher(HostReporter reporter);

    /** The observer is not owned; it must stay alive until it is removed or close() is called. */
    void addObserver(IPacketObserver* observer);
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
    void reportLocked(const std::string& message);

private:
    mutable std::mutex m_mutex;
    const HostReporter m_reporter;
    std::vector<IPacketObserver*> m_observers;
    /** Written under the lock; also read before it, to skip copying what is only counted. */
    std::atomic<bool> m_closed{false};
    std::uint64_t m_packetCount = 0;
    std::uint64_t m_packetsAfterClose = 0;
};

} // namespace zelvaron::host
