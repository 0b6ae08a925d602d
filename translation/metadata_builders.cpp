#include "translation/metadata_builders.h"

#include <exception>
#include <string>
#include <utility>

#include <nx/sdk/analytics/metadata.h>
#include <nx/sdk/attribute.h>

#include "translation/box_rule.h"
#include "translation/json_lookup.h"
#include "translation/message_format.h"
#include "translation/object_packet.h"
#include "translation/type_catalogue.h"

namespace nx::vms_server_plugins::analytics::sample {

using namespace nx::sdk;
using namespace nx::sdk::analytics;

namespace {

// A tiny box near the top-left corner: the host shows the attribute beside it.
constexpr Rect kCounterBox{0.05F, 0.05F, 0.001F, 0.001F};

/** An empty object packet stamped with the frame time, its duration set by "enableMetadata". */
Ptr<ObjectMetadataPacket> newObjectPacket(const TranslationState& state)
{
    auto packet = makePtr<ObjectMetadataPacket>();
    packet->setTimestampUs(state.m_lastFrameTimestampUs);
    packet->setDurationUs(
        state.m_enableMetadata ? kObjectDurationWithMetadataUs : kObjectDurationWithoutMetadataUs);
    return packet;
}

template <class Value>
const Value& valueOf(const MessageReading::Read<Value>& read)
{
    return MessageReading::valueOf(read);
}

void pushCounterPacket(const TranslationState& state, std::string_view caption, int count)
{
    auto packet = makePtr<ObjectMetadataPacket>();
    packet->setTimestampUs(state.m_lastFrameTimestampUs);
    packet->setDurationUs(kCounterDurationUs);

    auto counter = makePtr<ObjectMetadata>();
    counter->setTypeId(ConstantText(kCounterObjectTypeId));
    counter->setTrackId(state.m_counterTrackId);
    counter->setBoundingBox(kCounterBox);
    counter->addAttribute(makePtr<Attribute>(
        IAttribute::Type::number, std::string(caption), std::to_string(count), 1.0F));
    packet->addItem(std::move(counter));

    state.m_pushMetadataPacket(std::move(packet));
}

/** The reading the builders given a value directly make of it: any value, every part. */
void readAnyValue(const nlohmann::json& value, MessageReading& reading)
{
    reading.reset(0);
    reading.resetEventPart();
    reading.resetMetaPart();
    if (value.is_object())
    {
        reading::readEventPart(value, reading);
        reading::readMetaPart(value, reading);
        return;
    }
    // Each builder's first look-up fails on it, with the library's text for its type.
    try
    {
        (void) memberOf(value, member::kCaption);
    }
    catch (const std::exception& e)
    {
        reading.messageError = reading.keepError(e.what());
    }
    reading.objectListError = reading.messageError;
    reading.annotationListError = reading.messageError;
}

/** Throws an entry's or an annotation's error of the value, if it has one. */
template <class Item, class Errors>
void check(const Item& item, const std::string* Errors::*value)
{
    MessageReading::check(MessageReading::errorOf(item.errors, value));
}

void noteFailure(
    const TranslationState& state, const char* builderName, const char* what, bool& failed)
{
    failed = true;
    logBuilderFailure(state.m_printPrefix, builderName, what);
}

} // namespace

Ptr<IEventMetadataPacket> eventPacketOf(
    const MessageReading& reading, const TranslationState& state, bool& failed)
{
    try
    {
        MessageReading::check(reading.messageError);
        if (reading.captionIsNull || reading.descriptionIsNull || reading.sourceIsNull)
            return {};

        // In this order, so that the first member of the wrong type is the one named.
        const std::string_view source = valueOf(reading.source);
        const std::string_view caption = valueOf(reading.caption);
        const std::string_view description = valueOf(reading.description);

        auto packet = makePtr<EventMetadataPacket>();
        packet->setTimestampUs(state.m_lastFrameTimestampUs);
        packet->setDurationUs(kEventDurationUs);
        auto event = makePtr<EventMetadata>();
        event->setTypeId(ConstantText(eventTypeIdFor(source).c_str()));
        event->setIsActive(true);
        event->setCaption(std::string(caption));
        event->setDescription(std::string(description));
        packet->addItem(std::move(event));

        if (state.m_showCounter)
        {
            const MessageReading::Counter& counter = valueOf(reading.counter);
            if (counter.present)
                pushCounterPacket(state, caption, counter.value);
        }
        return packet;
    }
    catch (const std::exception& e)
    {
        noteFailure(state, "generateEventMetadataPacket", e.what(), failed);
        return {};
    }
}

Ptr<IObjectMetadataPacket> eventObjectsPacketOf(const MessageReading& reading,
    const TranslationState& state, TranslationCaches& caches, CachedTrackUuidBase& trackBase,
    bool& failed)
{
    try
    {
        MessageReading::check(reading.objectListError);
        if (reading.entries.empty())
            return {};
        auto packet = newObjectPacket(state);
        packet->reserveItems(reading.entries.size());
        const TrackUuidBase& base = trackBase.baseFor(state.m_trackBaseUuidText);
        for (const MessageReading::EventEntry& entry: reading.entries)
        {
            using Errors = MessageReading::EntryErrors;
            check(entry, &Errors::objectClass);
            check(entry, &Errors::trackNumber);
            check(entry, &Errors::box);
            const std::int32_t trackNumber = entry.trackNumber;
            auto object = newObject(entry.objectClass, base.uuidFor(trackNumber));
            object->setBoundingBox(
                eventObjectBox(entry.box.x0, entry.box.y0, entry.box.x1, entry.box.y1));
            object->reserveAttributes(entry.hasPlateText ? 3 : 1);

            const std::string_view caption = valueOf(reading.caption);
            addTextAttribute(*object, kCaptionAttribute, std::string(caption));
            caches.m_captionCache.insertOrAssign(trackNumber, caption);

            if (entry.hasPlateText)
            {
                check(entry, &Errors::plate);
                if (!entry.plate.empty())
                {
                    addTextAttribute(*object, kPlateAttribute, std::string(entry.plate));
                    caches.m_plateCache.insertOrAssign(trackNumber, entry.plate);
                }

                check(entry, &Errors::group);
                if (!entry.group.empty())
                {
                    addTextAttribute(*object, kGroupAttribute, std::string(entry.group));
                    caches.m_groupCache.insertOrAssign(trackNumber, entry.group);
                }
            }

            packet->addItem(std::move(object));
        }
        return packet;
    }
    catch (const std::exception& e)
    {
        noteFailure(state, "generateObjectMetadataPacket", e.what(), failed);
        return {};
    }
}

Ptr<IObjectMetadataPacket> metaObjectsPacketOf(const MessageReading& reading,
    const TranslationState& state, TranslationCaches& caches, CachedTrackUuidBase& trackBase,
    bool& failed)
{
    try
    {
        MessageReading::check(reading.annotationListError);
        if (reading.annotations.empty())
            return {};
        auto packet = newObjectPacket(state);
        packet->reserveItems(reading.annotations.size());
        const TrackUuidBase& base = trackBase.baseFor(state.m_trackBaseUuidText);
        for (const MessageReading::Annotation& annotation: reading.annotations)
        {
            using Errors = MessageReading::AnnotationErrors;
            check(annotation, &Errors::trackNumber);
            const std::int32_t trackNumber = annotation.trackNumber;

            // A rule's cache check counts as a use of the track, so it is made only once the
            // rule's other conditions hold.
            if (!state.m_enableMetadata && !caches.m_captionCache.check(trackNumber))
                continue;
            if (state.m_skipNullPlateObject && annotation.isPlate && annotation.plateTextIsNull
                && !caches.m_plateCache.check(trackNumber))
            {
                continue;
            }
            if (state.m_skipNullFaceObject && annotation.isFace && annotation.faceIsNull)
                continue;

            check(annotation, &Errors::objectClass);
            auto object = newObject(annotation.objectClass, base.uuidFor(trackNumber));
            addCachedAttributes(*object, caches, trackNumber);
            // Read after the caches' uses: a box that fails leaves them made.
            check(annotation, &Errors::box);
            const MessageReading::Corners& box = annotation.box;
            object->setBoundingBox(cornerBox(box.x0, box.y0, box.x1, box.y1));
            packet->addItem(std::move(object));
        }
        return packet;
    }
    catch (const std::exception& e)
    {
        noteFailure(state, "generateObjectMetadataPacket_only", e.what(), failed);
        return {};
    }
}

bool translateReading(const MessageReading& reading, const TranslationState& state,
    TranslationCaches& caches, CachedTrackUuidBase& trackBase)
{
    bool failed = false;
    if (reading.isEvent)
    {
        if (auto packet = eventPacketOf(reading, state, failed))
            state.m_pushMetadataPacket(std::move(packet));
        // Also when no event came of it: the objects and their cached texts stand on their own.
        if (auto packet = eventObjectsPacketOf(reading, state, caches, trackBase, failed))
            state.m_pushMetadataPacket(std::move(packet));
    }
    if (reading.isMeta)
    {
        if (auto packet = metaObjectsPacketOf(reading, state, caches, trackBase, failed))
            state.m_pushMetadataPacket(std::move(packet));
    }
    return failed;
}

void translateParsedMessage(
    const nlohmann::json& message, const TranslationState& state, TranslationCaches& caches)
{
    MessageReading reading;
    readMessage(message, reading);
    CachedTrackUuidBase trackBase;
    translateReading(reading, state, caches, trackBase);
}

Ptr<IEventMetadataPacket> generateEventMetadataPacket(
    const nlohmann::json& message, const TranslationState& state)
{
    MessageReading reading;
    readAnyValue(message, reading);
    bool failed = false;
    return eventPacketOf(reading, state, failed);
}

Ptr<IObjectMetadataPacket> generateObjectMetadataPacket(
    const nlohmann::json& message, const TranslationState& state, TranslationCaches& caches)
{
    MessageReading reading;
    readAnyValue(message, reading);
    CachedTrackUuidBase trackBase;
    bool failed = false;
    return eventObjectsPacketOf(reading, state, caches, trackBase, failed);
}

Ptr<IObjectMetadataPacket> generateObjectMetadataPacket_only(
    const nlohmann::json& message, const TranslationState& state, TranslationCaches& caches)
{
    MessageReading reading;
    readAnyValue(message, reading);
    CachedTrackUuidBase trackBase;
    bool failed = false;
    return metaObjectsPacketOf(reading, state, caches, trackBase, failed);
}

} // namespace nx::vms_server_plugins::analytics::sample
