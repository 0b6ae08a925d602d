#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "host/call_outcome.h"
#include "host/host_object.h"
#include "host/packet_dispatcher.h"

namespace zelvaron::host {

/**
 * Counts refused frames by kind (error code and message), so that a refusal repeated on every
 * frame is reported once rather than at the frame rate. Safe to use from several threads.
 */
class FrameRefusals
{
public:
    /** Counts the refusal; true when it is the first of its kind. */
    bool record(const CallOutcome& outcome);

    /** Refusals by kind ("error -100: text") and their counts. */
    std::map<std::string, std::uint64_t> counts() const;

    std::uint64_t total() const;

private:
    mutable std::mutex m_mutex;
    std::map<std::string, std::uint64_t> m_counts;
};

/** What a session's parts share: the count of host objects, the dispatcher, the refusals. */
struct SessionContext
{
    explicit SessionContext(HostReporter reporter):
        hostObjects(makeLiveObjectCounter()),
        dispatcher(std::make_shared<PacketDispatcher>(std::move(reporter)))
    {}

    const LiveObjectCounter hostObjects;
    const std::shared_ptr<PacketDispatcher> dispatcher;
    FrameRefusals refusals;
};

} // namespace zelvaron::host
