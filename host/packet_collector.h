#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "host/packet_dispatcher.h"

namespace zelvaron::host {

/**
 * Keeps every packet it observes, for tests and checks that wait for the plug-in's output.
 * The waits may be called from any thread while packets arrive.
 */
class PacketCollector: public IPacketObserver
{
public:
    using Predicate = std::function<bool(const ObservedPacket&)>;

    void onPacket(const ObservedPacket& packet) override;
    void onUnrecognisedPacket(const std::string& camera, const std::string& what) override;

    /** All packets so far, in arrival order. */
    std::vector<ObservedPacket> packets() const;
    std::size_t packetCount() const;

    /** The JSON lines of all packets so far, in arrival order. */
    std::vector<std::string> jsonLines() const;

    /** "camera: what" for each unrecognised packet so far. */
    std::vector<std::string> unrecognised() const;

    /**
     * The first packet, received before or during the wait, that the predicate accepts; nullopt
     * if none has come when the timeout ends. The predicate runs under the collector's lock.
     */
    std::optional<ObservedPacket> waitFor(
        const Predicate& predicate, std::chrono::milliseconds timeout) const;

    /** Whether at least count packets have come by the end of the timeout. */
    bool waitForCount(std::size_t count, std::chrono::milliseconds timeout) const;

    void clear();

private:
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_arrived;
    std::vector<ObservedPacket> m_packets;
    std::vector<std::string> m_unrecognised;
};

} // namespace zelvaron::host
