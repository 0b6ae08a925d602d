#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "host/declared_types.h"
#include "host/line_sink.h"
#include "host/packet_dispatcher.h"
#include "host/text_map.h"

namespace zelvaron::host {

/**
 * What the server would refuse in a packet, one text per fault, in the packet's item order:
 * an event or object type id the agent's manifest does not declare ("eventTypes" for events,
 * "objectTypes" for objects), a negative timestamp, a negative duration (and for an object
 * packet also a zero one: an object shown for no time is never shown, while an event may be an
 * instant), a null track id, a bounding box with a NaN or infinite member, and an attribute
 * whose type is neither string nor number. An empty list for a packet the server takes.
 */
std::vector<std::string> packetViolations(
    const ObservedPacket& packet, const DeclaredTypes& declaredTypes);

/**
 * Checks every packet of a session as the server would (packetViolations) and writes one line
 * per fault, "camera ID: packet #N: ...", N being the packet's arrival number. A packet that is
 * neither an event nor an object packet counts as one fault too; the session has reported it
 * already, so no second line is written.
 *
 * Declare each camera's types before its agent gets its first frame; until then a camera
 * declares nothing and every type id it sends counts as undeclared. Counts may be read from
 * any thread.
 */
class PacketChecker: public IPacketObserver
{
public:
    explicit PacketChecker(LineWriter writer);

    void setDeclaredTypes(const std::string& camera, DeclaredTypes declaredTypes);

    void onPacket(const ObservedPacket& packet) override;
    void onUnrecognisedPacket(const std::string& camera, const std::string& what) override;

    std::uint64_t violationCount() const;
    std::uint64_t violationCount(const std::string& camera) const;

private:
    const LineWriter m_writer;
    mutable std::mutex m_mutex;
    TextMap<DeclaredTypes> m_declaredTypes;
    std::map<std::string, std::uint64_t> m_violations;
};

} // namespace zelvaron::host
