/*
 * Finds the faults in an observed packet and keeps a running fault count for each camera.
 * packetViolations() does the checking with no state of its own: packet-wide values come first,
 * then events, then objects, and the fault texts collect in one list. PacketChecker looks up the
 * declared types of the packet's camera, runs that check, adds the size of the list to the
 * camera's count and passes the texts to its writer. One mutex guards both maps, as packets,
 * declarations and count queries may come from different threads.
 */
#include "host/packet_checker.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "host/uuid_text.h"

namespace zelvaron::host {

namespace {

using nx::sdk::IAttribute;

/** The fewest digits that read back as the same float; "nan" and "inf" as C prints them. */
std::string floatText(float value)
{
    // Room enough for the longest result: nine significant digits with sign, point and exponent
    // stay well below 32 characters.
    char buffer[32];
    // NaN has to leave before the loop: it compares unequal to itself, so the read-back test there
    // would never succeed.
    if (!std::isfinite(value))
    {
        std::snprintf(buffer, sizeof(buffer), "%g", static_cast<double>(value));
        return buffer;
    }
    // Nine significant digits are enough to bring back any finite float, so the loop ends with an
    // exact text at the latest there. For 1.3F one digit gives "1", which reads back as 1 and is
    // rejected; two digits give "1.3", which matches.
    for (int precision = 1; precision <= 9; ++precision)
    {
        std::snprintf(buffer, sizeof(buffer), "%.*g", precision, static_cast<double>(value));
        if (std::strtof(buffer, nullptr) == value)
            break;
    }
    return buffer;
}

// Items are named only for a fault: a packet the server takes costs no text.
std::string itemName(const char* kind, std::size_t index)
{
    return kind + std::to_string(index);
}

// Adds one fault for each attribute of an item whose type is neither string nor number. kind
// carries its trailing space, so "event " and index 0 give "event 0".
void checkAttributes(const char* kind, std::size_t index,
    const std::vector<ObservedAttribute>& attributes, std::vector<std::string>& violations)
{
    for (const ObservedAttribute& attribute: attributes)
    {
        if (attribute.type == IAttribute::Type::string
            || attribute.type == IAttribute::Type::number)
        {
            continue;
        }
        violations.push_back(itemName(kind, index) + ": attribute \"" + attribute.name
            + "\" has the type " + attributeTypeName(attribute.type) + ", not string or number");
    }
}

} // namespace

std::vector<std::string> packetViolations(
    const ObservedPacket& packet, const DeclaredTypes& declaredTypes)
{
    std::vector<std::string> violations;

    if (packet.timestampUs < 0)
        violations.push_back("timestamp " + std::to_string(packet.timestampUs) + " is negative");
    // A packet with no duration would be shown for no time at all.
    if (packet.durationUs <= 0)
        violations.push_back("duration " + std::to_string(packet.durationUs) + " is not positive");

    for (std::size_t i = 0; i < packet.events.size(); ++i)
    {
        const ObservedEvent& event = packet.events[i];
        // An undeclared type id doesn't end the checks of this item: its attributes are still
        // examined, so one event can add several faults.
        if (!declaredTypes.declaresEventType(event.typeId))
        {
            violations.push_back(itemName("event ", i) + ": type id \"" + event.typeId
                + "\" is not declared in the manifest's \"eventTypes\"");
        }
        checkAttributes("event ", i, event.attributes, violations);
    }

    for (std::size_t i = 0; i < packet.objects.size(); ++i)
    {
        const ObservedObject& object = packet.objects[i];
        if (!declaredTypes.declaresObjectType(object.typeId))
        {
            violations.push_back(itemName("object ", i) + ": type id \"" + object.typeId
                + "\" is not declared in the manifest's \"objectTypes\"");
        }
        // A UUID always has the 38-character text form; the one value that names no track is
        // the null UUID.
        if (object.trackId.isNull())
        {
            violations.push_back(
                itemName("object ", i) + ": track id " + uuidText(object.trackId) + " is null");
        }
        const nx::sdk::analytics::Rect& box = object.boundingBox;
        // One bad member is enough, and the box adds a single fault however many are bad. The text
        // shows all four values, so the reader can tell which it was.
        if (!std::isfinite(box.x) || !std::isfinite(box.y) || !std::isfinite(box.width)
            || !std::isfinite(box.height))
        {
            violations.push_back(itemName("object ", i) + ": bounding box x " + floatText(box.x)
                + ", y " + floatText(box.y) + ", width " + floatText(box.width) + ", height "
                + floatText(box.height) + " is not finite");
        }
        checkAttributes("object ", i, object.attributes, violations);
    }
    return violations;
}

PacketChecker::PacketChecker(LineWriter writer): m_writer(std::move(writer)) {}

// Replaces what was declared for the camera before; packets already checked aren't looked at
// again.
void PacketChecker::setDeclaredTypes(const std::string& camera, DeclaredTypes declaredTypes)
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    m_declaredTypes[camera] = std::move(declaredTypes);
}

void PacketChecker::onPacket(const ObservedPacket& packet)
{
    // Declared outside the locked block, so the texts outlive the lock and can be written after it
    // is released.
    std::vector<std::string> violations;
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        // A reference to the camera's types, not a copy of them for every packet.
        static const DeclaredTypes kNothingDeclared;
        const auto found = m_declaredTypes.find(packet.camera);
        // Works on a reference into the map, so the lock must be held until the check is done:
        // setDeclaredTypes() could otherwise overwrite the types while they are read.
        violations = packetViolations(
            packet, found == m_declaredTypes.end() ? kNothingDeclared : found->second);
        if (violations.empty())
            return;
        // Counts faults, not packets: a packet with two faults adds 2. The entry starts at 0 on a
        // camera's first fault.
        m_violations[packet.camera] += violations.size();
    }
    // Without a writer the faults have still been counted above.
    if (!m_writer)
        return;
    for (const std::string& violation: violations)
    {
        m_writer("camera " + packet.camera + ": packet #" + std::to_string(packet.sequence) + ": "
            + violation);
    }
}

void PacketChecker::onUnrecognisedPacket(const std::string& camera, const std::string& what)
{
    (void) what;
    const std::lock_guard<std::mutex> lock(m_mutex);
    // Goes into the same map as the faults from onPacket(), so both violationCount() overloads
    // include it.
    ++m_violations[camera];
}

std::uint64_t PacketChecker::violationCount() const
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    std::uint64_t total = 0;
    for (const auto& [camera, count]: m_violations)
        total += count;
    return total;
}

std::uint64_t PacketChecker::violationCount(const std::string& camera) const
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    // Looks up without inserting, so asking about a camera with no faults gives 0 and adds no
    // entry.
    const auto found = m_violations.find(camera);
    return found == m_violations.end() ? 0 : found->second;
}

} // namespace zelvaron::host
