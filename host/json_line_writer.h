#pragma once

#include <atomic>
#include <ostream>

#include "host/packet_observer.h"

namespace zelvaron::host {

/**
 * Writes each packet's JSON line to a stream and flushes it, so a reader at the other end of a
 * pipe sees every packet as it comes. The stream is not owned and must outlive the observer's
 * registration. Once a write fails the writer stops writing and failed() says so; a broken
 * pipe thus ends the output rather than the process (when SIGPIPE is ignored).
 */
class JsonLineWriter: public IPacketObserver
{
public:
    explicit JsonLineWriter(std::ostream& stream): m_stream(stream) {}

    void onPacket(const ObservedPacket& packet) override;

    /** Any thread may ask. */
    bool failed() const { return m_failed.load(); }

private:
    std::ostream& m_stream;
    std::atomic<bool> m_failed{false};
};

} // namespace zelvaron::host
