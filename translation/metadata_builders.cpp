#include "translation/metadata_builders.h"

#include <cmath>
#include <exception>
#include <string>
#include <utility>

#include <nx/sdk/analytics/metadata.h>
#include <nx/sdk/attribute.h>

#include "diagnostics/log.h"
#include "translation/json_lookup.h"
#include "translation/message_format.h"
#include "translation/reference_reading.h"
#include "translation/type_catalogue.h"

namespace nx::vms_server_plugins::analytics::sample {

using namespace nx::sdk;
using namespace nx::sdk::analytics;

namespace {

constexpr std::int64_t kEventDurationUs = 300'000;
/** The counter stays on screen until the next counting event replaces it. */
constexpr std::int64_t kCounterDurationUs = 600'000'000;
constexpr std::int64_t kObjectDurationWithMetadataUs = 300'000;
/** Without the server's own detections, each object stays on screen longer. */
constexpr std::int64_t kObjectDurationWithoutMetadataUs = 1'200'000;

constexpr char kCaptionAttribute[] = "caption";
constexpr char kPlateAttribute[] = "plate";
constexpr char kGroupAttribute[] = "group";

constexpr float kMinimumWidth = 0.15F;
constexpr float kMinimumHeight = 0.2F;
constexpr float kHalf = 0.5F;
constexpr float kFrameEnd = 1.0F;

// A short extent is scaled by minimum / extent, and the product, which may differ from the
// minimum by a rounding step, is the result. Where that product is no finite number (a zero
// extent, or one so small that the quotient overflows) the minimum itself is.
float widened(float extent, float minimum)
{
    if (extent == 0.0F)
        return minimum;
    const float scale = minimum / extent;
    if (!(scale > 1.0F))
        return extent;
    const float scaled = extent * scale;
    return std::isfinite(scaled) ? scaled : minimum;
}

// Written as "not greater than" so that a NaN position is put into the frame as well.
float keptInFrame(float position, float extent)
{
    if (!(position > 0.0F))
        position = 0.0F;
    if (!(kFrameEnd - extent > position))
        position = kFrameEnd - extent;
    return position;
}

/** An object of the type of the server's class, on the track; no box, no attributes. */
Ptr<ObjectMetadata> newObject(std::string_view objectClass, const Uuid& trackId)
{
    auto object = makePtr<ObjectMetadata>();
    // The catalogue's ids live as long as the process: no copy for each object.
    object->setTypeId(ConstantText(objectTypeIdFor(objectClass).c_str()));
    object->setTrackId(trackId);
    return object;
}

/** A text attribute with confidence 1 under one of the names above, which it refers to. */
void addTextAttribute(ObjectMetadata& object, const char* constantName, std::string value)
{
    object.addAttribute(makePtr<Attribute>(
        IAttribute::Type::string, ConstantText(constantName), std::move(value), 1.0F));
}

/**
 * A meta object's attributes: "caption", "plate" and "group", in this order, each with the
 * text its cache holds for the track, if it holds one. Each look-up counts as a use of the
 * track, as a check followed by a get does: the same order of uses.
 */
void addCachedAttributes(
    ObjectMetadata& object, TranslationCaches& caches, std::int32_t trackNumber)
{
    const std::string* const texts[] = {caches.m_captionCache.use(trackNumber),
        caches.m_plateCache.use(trackNumber), caches.m_groupCache.use(trackNumber)};
    static const char* const kNames[] = {kCaptionAttribute, kPlateAttribute, kGroupAttribute};

    std::size_t count = 0;
    for (const std::string* text: texts)
        count += text ? 1 : 0;
    if (count == 0)
        return;
    object.reserveAttributes(count);
    for (std::size_t i = 0; i < 3; ++i)
    {
        if (texts[i])
            addTextAttribute(object, kNames[i], *texts[i]);
    }
}

/** A meta object's box: the corners as they are, in single precision. */
Rect cornerBox(float x0, float y0, float x1, float y1)
{
    return Rect{x0, y0, x1 - x0, y1 - y0};
}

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

void noteFailure(
    const TranslationState& state, const char* builderName, const char* what, bool& failed)
{
    failed = true;
    try
    {
        zelvaron::diagnostics::LogLine(state.m_printPrefix)
            << builderName << " exception: " << what;
    }
    catch (...)
    {
        // Reporting a failure must not become one: the builder still gives up quietly.
    }
}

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
            using Step = MessageReading::EntryStep;
            MessageReading::checkUpTo(entry, Step::box);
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
                MessageReading::checkUpTo(entry, Step::plate);
                if (!entry.plate.empty())
                {
                    addTextAttribute(*object, kPlateAttribute, std::string(entry.plate));
                    caches.m_plateCache.insertOrAssign(trackNumber, entry.plate);
                }

                MessageReading::checkUpTo(entry, Step::group);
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
            using Step = MessageReading::AnnotationStep;
            MessageReading::checkUpTo(annotation, Step::trackNumber);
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

            MessageReading::checkUpTo(annotation, Step::objectClass);
            auto object = newObject(annotation.objectClass, base.uuidFor(trackNumber));
            addCachedAttributes(*object, caches, trackNumber);
            // Read after the caches' uses: a box that fails leaves them made.
            MessageReading::checkUpTo(annotation, Step::box);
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

} // namespace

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

nx::sdk::analytics::Rect eventObjectBox(float x0, float y0, float x1, float y1)
{
    const float width = x1 - x0;
    const float height = y1 - y0;
    const float centreX = x0 + width * kHalf;
    const float centreY = y0 + height * kHalf;

    const float newWidth = widened(width, kMinimumWidth);
    const float newHeight = widened(height, kMinimumHeight);

    nx::sdk::analytics::Rect box;
    box.x = keptInFrame(centreX - newWidth * kHalf, newWidth);
    box.y = keptInFrame(centreY - newHeight * kHalf, newHeight);
    box.width = newWidth;
    box.height = newHeight;
    return box;
}

} // namespace nx::vms_server_plugins::analytics::sample
