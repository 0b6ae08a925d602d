/*
 * Turns the object list of an event message into one SDK object packet and remembers the texts of
 * each entry by track number. Each entry passes through the same steps: read class, track number
 * and box corners, build the object, add its text attributes and store those texts in the caches.
 * Any exception on the way ends the whole packet, so one bad entry also discards the objects built
 * before it.
 */
#include "translation/event_objects.h"

#include <exception>
#include <string>
#include <utility>

#include <nx/sdk/analytics/metadata.h>

#include "translation/box_rule.h"
#include "translation/json_lookup.h"
#include "translation/message_format.h"
#include "translation/object_packet.h"
#include "translation/track_identity.h"
#include "translation/type_catalogue.h"

namespace nx::vms_server_plugins::analytics::sample {

using namespace nx::sdk;
using namespace nx::sdk::analytics;
using nlohmann::json;

namespace {

// Built once, on the first call, and shared by later ones, so the parsed tokens and the errors a
// BoxCorner remembers are reused.
const BoxCorners& entryCorners()
{
    static const BoxCorners corners{
        BoxCorner("x0"), BoxCorner("y0"), BoxCorner("x1"), BoxCorner("y1")};
    return corners;
}

} // namespace

Ptr<IObjectMetadataPacket> generateObjectMetadataPacket(
    const json& message, const TranslationState& state, TranslationCaches& caches)
{
    try
    {
        // A missing list reads as null, and null counts as empty. A plain value such as 5 does
        // not: the loop visits it once as an entry, and reading its class throws.
        const json& objectList = memberOf(memberOf(message, member::kEvent), member::kObjectList);
        if (objectList.empty())
            return {};

        auto packet = newObjectPacket(state);
        const BoxCorners& corners = entryCorners();
        const TrackUuidBase trackBase(state.m_trackBaseUuidText);

        // Each entry is read as the library reads an entry of a copy of the list, missing
        // members as null, without making the copy; the message stays as it came.
        for (const json& entry: objectList)
        {
            // The order of these reads decides which error is logged when an entry has several
            // faults.
            const std::string& objectClass = textOf(entryMember(entry, member::kClass));
            const std::int32_t trackNumber = trackNumberFrom(entryMember(entry, member::kTid));
            const float x0 = corners.x0.of(entry);
            const float y0 = corners.y0.of(entry);
            const float x1 = corners.x1.of(entry);
            const float y1 = corners.y1.of(entry);
            auto object = newObject(
                objectClass, trackBase.uuidFor(trackNumber), eventObjectBox(x0, y0, x1, y1));

            // Read inside the loop, so a bad caption goes unnoticed for an empty list but fails
            // before the first cache write.
            const std::string& caption = textOf(memberOf(message, member::kCaption));
            addTextAttribute(*object, kCaptionAttribute, caption);
            caches.m_captionCache.insertOrAssign(trackNumber, caption);

            if (const json& lpText = entryMember(entry, member::kLpText); !lpText.is_null())
            {
                const std::string& plate = textOf(lpText);
                if (!plate.empty())
                {
                    addTextAttribute(*object, kPlateAttribute, plate);
                    caches.m_plateCache.insertOrAssign(trackNumber, plate);
                }

                // Also reached with an empty plate, so a missing group beside a non-null lp_text
                // throws.
                const std::string& group = textOf(entryMember(entry, member::kLpGroupStr));
                if (!group.empty())
                {
                    addTextAttribute(*object, kGroupAttribute, group);
                    caches.m_groupCache.insertOrAssign(trackNumber, group);
                }
            }

            packet->addItem(std::move(object));
        }
        return packet;
    }
    catch (const std::exception& e)
    {
        logBuilderFailure(state.m_printPrefix, "generateObjectMetadataPacket", e.what());
        return {};
    }
}

} // namespace nx::vms_server_plugins::analytics::sample
