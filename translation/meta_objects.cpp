#include "meta_objects.h"

#include <exception>
#include <string>

#include <nx/sdk/analytics/metadata.h>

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

const CornerPointers& annotationCornerPointers()
{
    static const CornerPointers pointers{
        nlohmann::json::json_pointer(pointer::kAnnotationX0),
        nlohmann::json::json_pointer(pointer::kAnnotationY0),
        nlohmann::json::json_pointer(pointer::kAnnotationX1),
        nlohmann::json::json_pointer(pointer::kAnnotationY1)};
    return pointers;
}

void addCachedAttribute(
    ObjectMetadata& object, const char* name, LruCache& cache, std::int32_t trackNumber)
{
    if (cache.check(trackNumber))
        addTextAttribute(object, name, cache.get(trackNumber));
}

} // namespace

Ptr<IObjectMetadataPacket> generateObjectMetadataPacket_only(
    const json& message, const TranslationState& state)
{
    try
    {
        const json& annotationList = memberOf(
            memberOf(memberOf(message, member::kMeta), member::kMetadata),
            member::kAnnotations);
        if (annotationList.empty())
            return {};

        auto packet = newObjectPacket(state);
        const CornerPointers& corners = annotationCornerPointers();

        // The library's non-const look-ups add a missing member (and a missing array element
        // on a pointer's way) as null; they work on this copy so the message stays as it came.
        json annotations = annotationList;
        for (json& annotation: annotations)
        {
            const std::int32_t trackNumber = trackNumberFrom(annotation[member::kTrackId]);

            // A rule's cache check counts as a use of the track, so it is made only once the
            // rule's other conditions hold.
            if (!state.m_enableMetadata && !state.m_captionCache.check(trackNumber))
                continue;
            if (state.m_skipNullPlateObject
                && annotation[member::kClass] == "lp"
                && annotation[member::kLpText].is_null()
                && !state.m_plateCache.check(trackNumber))
            {
                continue;
            }
            if (state.m_skipNullFaceObject
                && annotation[member::kClass] == "face"
                && annotation[member::kFace].is_null())
            {
                continue;
            }

            auto object = makePtr<ObjectMetadata>();
            object->setTypeId(objectTypeIdFor(annotation[member::kClass].get<std::string>()));
            object->setTrackId(trackUuidFor(state.m_trackBaseUuidText, trackNumber));

            addCachedAttribute(*object, kCaptionAttribute, state.m_captionCache, trackNumber);
            addCachedAttribute(*object, kPlateAttribute, state.m_plateCache, trackNumber);
            addCachedAttribute(*object, kGroupAttribute, state.m_groupCache, trackNumber);

            const float x0 = annotation[corners.x0].get<float>();
            const float y0 = annotation[corners.y0].get<float>();
            const float x1 = annotation[corners.x1].get<float>();
            const float y1 = annotation[corners.y1].get<float>();
            object->setBoundingBox(Rect{x0, y0, x1 - x0, y1 - y0});

            packet->addItem(object);
        }
        return packet;
    }
    catch (const std::exception& e)
    {
        logBuilderFailure(state.m_printPrefix, "generateObjectMetadataPacket_only", e.what());
        return {};
    }
}

} // namespace nx::vms_server_plugins::analytics::sample
