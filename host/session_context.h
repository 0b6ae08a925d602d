#pragma once

#include <memory>

#include "host/frame_refusals.h"
#include "host/host_object.h"
#include "host/packet_dispatcher.h"

namespace zelvaron::host {

/** What a session's parts share: the count of host objects, the dispatcher, the refusals. */
struct SessionContext
{
    explicit SessionContext(HostReporter reporter):
        hostObjects(makeLiveObjectCounter()),
        dispatcher(std::make_shared<PacketDispatcher>(std::move(reporter)))
    {
    }

    const LiveObjectCounter hostObjects;
    const std::shared_ptr<PacketDispatcher> dispatcher;
    FrameRefusals refusals;
};

} // namespace zelvaron::host
