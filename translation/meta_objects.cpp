/*
 * Turns the annotation list of a meta message into one packet of objects. The list is looked up
 * first, so an empty one ends the work before a packet exists; each annotation then passes from
 * its track number through the keep rules to class, track id, cached attributes and box. The
 * helpers signal bad input by throwing, and the one catch around the whole walk turns that into a
 * log line and an empty result.
 */
#include "translation/meta_objects.h"

#include <exception>
#include <string>
#include <utility>

#include <nx/sdk/analytics/metadata.h>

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

const BoxCorners& annotationCorners()
{
    // Built once, on the first call, and shared by later ones; C++ makes that first initialisation
    // safe between threads. The keys are text, yet they serve both forms of box:
    // `[0.1,0.2,0.4,0.6]` by index and `{"0":0.1,...}` by name.
    static const BoxCorners corners{BoxCorner("0"), BoxCorner("1"), BoxCorner("2"), BoxCorner("3")};
    return corners;
}

bool isText(const json& value, std::string_view text)
{
    // The type test must come first, as `get_ref` throws on a value that is no string. A class of
    // 5 therefore matches no rule here and fails later, in `textOf`.
    return value.is_string() && value.get_ref<const std::string&>() == text;
}

} // namespace

Ptr<IObjectMetadataPacket> generateObjectMetadataPacket_only(
    const json& message, const TranslationState& state, TranslationCaches& caches)
{
    try
    {
        const json& annotationList = memberOf(
            memberOf(memberOf(message, member::kMeta), member::kMetadata), member::kAnnotations);
        // `empty()` holds for null, `[]` and `{}`, but not for a number, text or boolean. Such a
        // value goes on to the loop, which visits it once as its own entry, and `entryMember` then
        // throws.
        if (annotationList.empty())
            return {};

        auto packet = newObjectPacket(state);
        const BoxCorners& corners = annotationCorners();
        const TrackUuidBase trackBase(state.m_trackBaseUuidText);

        // Each annotation is read as the library reads an entry of a copy of the list, missing
        // members as null, without making the copy; the message stays as it came.
        for (const json& annotation: annotationList)
        {
            // Read ahead of the rules, so a bad "track_id" fails the packet even where a rule
            // would have skipped the annotation.
            const std::int32_t trackNumber =
                trackNumberFrom(entryMember(annotation, member::kTrackId));
            const json& objectClass = entryMember(annotation, member::kClass);

            // A rule's cache check counts as a use of the track, so it is made only once the
            // rule's other conditions hold.
            if (!state.m_enableMetadata && !caches.m_captionCache.check(trackNumber))
                continue;
            if (state.m_skipNullPlateObject && isText(objectClass, "lp")
                && entryMember(annotation, member::kLpText).is_null()
                && !caches.m_plateCache.check(trackNumber))
            {
                continue;
            }
            if (state.m_skipNullFaceObject && isText(objectClass, "face")
                && entryMember(annotation, member::kFace).is_null())
            {
                continue;
            }

            // Throws unless the class is text; placed after the rules so that a skipped annotation
            // needs no class.
            const std::string& objectClassText = textOf(objectClass);
            const Uuid trackId = trackBase.uuidFor(trackNumber);
            auto object = makePtr<ObjectMetadata>();
            object->setTypeId(ConstantText(objectTypeIdFor(objectClassText).c_str()));
            object->setTrackId(trackId);

            addCachedAttributes(*object, caches, trackNumber);

            // Separate statements fix the reading order, which function arguments would not: with
            // several bad corners, the first of x0, y0, x1, y1 decides the logged text.
            const float x0 = corners.x0.of(annotation);
            const float y0 = corners.y0.of(annotation);
            const float x1 = corners.x1.of(annotation);
            const float y1 = corners.y1.of(annotation);
            object->setBoundingBox(cornerBox(x0, y0, x1, y1));

            packet->addItem(std::move(object));
        }
        return packet;
    }
    catch (const std::exception& e)
    {
        // The packet was local to the `try`, so the objects already added to it are gone by now.
        logBuilderFailure(state.m_printPrefix, "generateObjectMetadataPacket_only", e.what());
        return {};
    }
}

} // namespace nx::vms_server_plugins::analytics::sample
