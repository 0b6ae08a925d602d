#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nx/sdk/analytics/i_metadata_packet.h>
#include <nx/sdk/analytics/rect.h>
#include <nx/sdk/i_attribute.h>
#include <nx/sdk/uuid.h>

namespace zelvaron::host {

/** Plain copies of what a device agent pushed, made while its packet was valid. */
struct ObservedAttribute
{
    std::string name;
    std::string value;
    nx::sdk::IAttribute::Type type = nx::sdk::IAttribute::Type::undefined;
    float confidence = 0;
};

struct ObservedEvent
{
    std::string typeId;
    std::string caption;
    std::string description;
    bool isActive = false;
    float confidence = 0;
    std::vector<ObservedAttribute> attributes;
};

struct ObservedObject
{
    std::string typeId;
    nx::sdk::Uuid trackId;
    nx::sdk::analytics::Rect boundingBox;
    float confidence = 0;
    std::vector<ObservedAttribute> attributes;
};

struct ObservedPacket
{
    enum class Kind
    {
        event,
        object
    };

    /** Arrival number within the session, from 0; the order of the JSON lines. */
    std::uint64_t sequence = 0;
    /** The device id of the agent that pushed it. */
    std::string camera;
    Kind kind = Kind::event;
    std::int64_t timestampUs = 0;
    std::int64_t durationUs = 0;
    /** Filled for event packets. */
    std::vector<ObservedEvent> events;
    /** Filled for object packets. */
    std::vector<ObservedObject> objects;
    /** The packet's output line (toJsonLine), without the newline. */
    std::string jsonLine;
};

/**
 * Copies an event or object packet; nullopt for a packet that is neither. Items the packet
 * counts but does not hand out (null at an index) are skipped; null texts read as empty. The
 * JSON line is filled in as well.
 */
std::optional<ObservedPacket> observePacket(
    const std::string& camera, const nx::sdk::analytics::IMetadataPacket& packet);

/**
 * One line of compact JSON, members in a fixed order:
 * {"camera","packet":"event","timestampUs","durationUs","events":[{"typeId","caption",
 * "description","isActive","confidence"}]} or {"camera","packet":"object","timestampUs",
 * "durationUs","objects":[{"typeId","trackId","boundingBox":{"x","y","width","height"},
 * "confidence","attributes":[{"name","value","type","confidence"}]}]}.
 * Floats are written with the fewest digits that read back as the same float (0.1f as 0.1);
 * bytes that are not UTF-8 become U+FFFD rather than failing.
 */
std::string toJsonLine(const ObservedPacket& packet);

/** "string", "number", "boolean" or "undefined". */
const char* attributeTypeName(nx::sdk::IAttribute::Type type);

/** The float as the double whose shortest text is the float's shortest text. */
double shortestDouble(float value);

} // namespace zelvaron::host
