#include "event_objects.h"

#include <exception>
#include <string>

#include <nx/sdk/analytics/metadata.h>

#include "box_rule.h"
#include "json_lookup.h"
#include "message_format.h"
#include "object_packet.h"
#include "track_identity.h"
#include "type_catalogue.h"

namespace nx::vms_server_plugins::analytics::sample {

using namespace nx::sdk;
using namespace nx::sdk::analytics;
using nlohmann::json;

namespace {

const CornerPointers& entryCornerPointers()
{
    static const CornerPointers pointers{
        nlohmann::json::json_pointer(pointer::kEntryX0),
        nlohmann::json::json_pointer(pointer::kEntryY0),
        nlohmann::json::json_pointer(pointer::kEntryX1),
        nlohmann::json::json_pointer(pointer::kEntryY1)};
    return pointers;
}

} // namespace

Ptr<IObjectMetadataPacket> generateObjectMetadataPacket(
    const json& message, const TranslationState& state)
{
    try
    {
        const json& objectList = memberOf(memberOf(message, member::kEvent), member::kObjectList);
        if (objectList.empty())
            return {};

        auto packet = newObjectPacket(state);
        const CornerPointers& corners = entryCornerPointers();

        // The library's non-const look-ups add a missing member (and a missing array element
        // on a pointer's way) as null; they work on this copy so the message stays as it came.
        json entries = objectList;
        for (json& entry: entries)
        {
            auto object = makePtr<ObjectMetadata>();
            object->setTypeId(objectTypeIdFor(entry[member::kClass].get<std::string>()));

            const std::int32_t trackNumber = trackNumberFrom(entry[member::kTid]);
            object->setTrackId(trackUuidFor(state.m_trackBaseUuidText, trackNumber));

            const float x0 = entry[corners.x0].get<float>();
            const float y0 = entry[corners.y0].get<float>();
            const float x1 = entry[corners.x1].get<float>();
            const float y1 = entry[corners.y1].get<float>();
            object->setBoundingBox(eventObjectBox(x0, y0, x1, y1));

            const std::string caption = memberOf(message, member::kCaption).get<std::string>();
            addTextAttribute(*object, kCaptionAttribute, caption);
            state.m_captionCache.insertOrAssign(trackNumber, caption);

            if (!entry[member::kLpText].is_null())
            {
                const std::string plate = entry[member::kLpText].get<std::string>();
                if (!plate.empty())
                {
                    addTextAttribute(*object, kPlateAttribute, plate);
                    state.m_plateCache.insertOrAssign(trackNumber, plate);
                }

                const std::string group = entry[member::kLpGroupStr].get<std::string>();
                if (!group.empty())
                {
                    addTextAttribute(*object, kGroupAttribute, group);
                    state.m_groupCache.insertOrAssign(trackNumber, group);
                }
            }

            packet->addItem(object);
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
