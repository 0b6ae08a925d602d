#include "translation/message_reading.h"

#include <cstring>

#include "translation/json_lookup.h"
#include "translation/message_format.h"
#include "translation/track_identity.h"

namespace nx::vms_server_plugins::analytics::sample {

using nlohmann::json;

namespace {

/** Past this much, the room a message's texts took is given back once it is built. */
constexpr std::size_t kKeptTextBytes = 64 * 1024;
/** Past this many entries or annotations, likewise their room. */
constexpr std::size_t kKeptItems = 1024;

template <class Read>
void attempt(MessageReading& reading, const std::string*& error, const Read& read)
{
    try
    {
        read();
    }
    catch (const std::exception& e)
    {
        error = reading.keepError(e.what());
    }
}

const std::vector<std::string>& counterValueTokens()
{
    static const std::vector<std::string> tokens =
        referenceTokens(json::json_pointer(pointer::kCounterValue));
    return tokens;
}

const BoxCorners& entryCorners()
{
    static const BoxCorners corners{
        BoxCorner("x0"), BoxCorner("y0"), BoxCorner("x1"), BoxCorner("y1")};
    return corners;
}

const BoxCorners& annotationCorners()
{
    static const BoxCorners corners{BoxCorner("0"), BoxCorner("1"), BoxCorner("2"), BoxCorner("3")};
    return corners;
}

void readCorners(const BoxCorners& corners, const json& entry,
    MessageReading::Read<MessageReading::Corners>& box, MessageReading& reading)
{
    attempt(reading, box.error,
        [&]
        {
            box.value.x0 = corners.x0.of(entry);
            box.value.y0 = corners.y0.of(entry);
            box.value.x1 = corners.x1.of(entry);
            box.value.y1 = corners.y1.of(entry);
        });
    if (box.error)
        box.value = {};
}

bool isText(const json& value, std::string_view text)
{
    return value.is_string() && value.get_ref<const std::string&>() == text;
}

} // namespace

void MessageReading::reset(std::size_t textBytes)
{
    if (m_room < textBytes)
    {
        m_texts.reset();
        m_room = 0;
        m_texts = std::make_unique<char[]>(textBytes);
        m_room = textBytes;
    }
    m_used = 0;
    m_overflow.clear();
    m_errors.clear();
    isEvent = false;
    isMeta = false;
    messageError = nullptr;
    captionIsNull = descriptionIsNull = sourceIsNull = true;
    caption = description = source = {};
    counter = {};
    objectListError = nullptr;
    entries.clear();
    annotationListError = nullptr;
    annotations.clear();
}

void MessageReading::releaseLargeRoom()
{
    if (m_room > kKeptTextBytes)
    {
        m_texts.reset();
        m_room = 0;
        m_used = 0;
    }
    if (entries.capacity() > kKeptItems)
        std::vector<EventEntry>().swap(entries);
    if (annotations.capacity() > kKeptItems)
        std::vector<Annotation>().swap(annotations);
}

std::string_view MessageReading::keep(std::string_view text)
{
    if (text.size() <= m_room - m_used)
    {
        char* const start = m_texts.get() + m_used;
        if (!text.empty())
            std::memcpy(start, text.data(), text.size());
        m_used += text.size();
        return {start, text.size()};
    }
    return m_overflow.emplace_back(text);
}

const std::string* MessageReading::keepError(const char* text)
{
    return &m_errors.emplace_back(text);
}

void MessageReading::check(const std::string* error)
{
    if (error)
        throw ReadingFailure(*error);
}

namespace reading {

const std::string& nullTextError()
{
    static const std::string text = []
    {
        try
        {
            (void) textOf(json());
        }
        catch (const std::exception& e)
        {
            return std::string(e.what());
        }
        return std::string();
    }();
    return text;
}

void readText(
    const json& value, MessageReading::Read<std::string_view>& text, MessageReading& reading)
{
    attempt(reading, text.error,
        [&]
        {
            text.value = reading.keep(textOf(value));
        });
}

void readCounter(const json& message, MessageReading& reading)
{
    attempt(reading, reading.counter.error,
        [&]
        {
            const json& value = valueAt(message, counterValueTokens());
            reading.counter.value.present = !value.is_null();
            if (reading.counter.value.present)
                reading.counter.value.value = trackNumberFrom(value);
        });
    if (reading.counter.error)
        reading.counter.value = {};
}

void readEventEntry(const json& entry, MessageReading& reading)
{
    MessageReading::EventEntry& read = reading.entries.emplace_back();
    if (!entry.is_object() && !entry.is_null())
    {
        // Its first look-up fails, and the builder with it.
        attempt(reading, read.objectClass.error,
            [&]
            {
                (void) entryMember(entry, member::kClass);
            });
        return;
    }
    readText(entryMember(entry, member::kClass), read.objectClass, reading);
    attempt(reading, read.trackNumber.error,
        [&]
        {
            read.trackNumber.value = trackNumberFrom(entryMember(entry, member::kTid));
        });
    readCorners(entryCorners(), entry, read.box, reading);
    const json& plate = entryMember(entry, member::kLpText);
    read.hasPlateText = !plate.is_null();
    if (read.hasPlateText)
    {
        readText(plate, read.plate, reading);
        readText(entryMember(entry, member::kLpGroupStr), read.group, reading);
    }
}

void readAnnotation(const json& annotation, MessageReading& reading)
{
    MessageReading::Annotation& read = reading.annotations.emplace_back();
    attempt(reading, read.trackNumber.error,
        [&]
        {
            read.trackNumber.value = trackNumberFrom(entryMember(annotation, member::kTrackId));
        });
    if (read.trackNumber.error)
    {
        read.trackNumber.value = 0;
        return; //< The builder fails at it: nothing after it is read.
    }
    const json& objectClass = entryMember(annotation, member::kClass);
    read.isPlate = isText(objectClass, "lp");
    read.isFace = isText(objectClass, "face");
    read.plateTextIsNull = entryMember(annotation, member::kLpText).is_null();
    read.faceIsNull = entryMember(annotation, member::kFace).is_null();
    readText(objectClass, read.objectClass, reading);
    readCorners(annotationCorners(), annotation, read.box, reading);
}

void readEventPart(const json& message, MessageReading& reading)
{
    const json& caption = memberOf(message, member::kCaption);
    const json& description = memberOf(message, member::kDescription);
    const json& source = memberOf(message, member::kSource);
    reading.captionIsNull = caption.is_null();
    reading.descriptionIsNull = description.is_null();
    reading.sourceIsNull = source.is_null();
    readText(caption, reading.caption, reading);
    readText(description, reading.description, reading);
    readText(source, reading.source, reading);
    readCounter(message, reading);

    const json* list = nullptr;
    attempt(reading, reading.objectListError,
        [&]
        {
            list = &memberOf(memberOf(message, member::kEvent), member::kObjectList);
        });
    // As the library iterates it: an object's values, a lone value as one entry.
    if (list && !list->empty())
    {
        for (const json& entry: *list)
            readEventEntry(entry, reading);
    }
}

void readMetaPart(const json& message, MessageReading& reading)
{
    const json* list = nullptr;
    attempt(reading, reading.annotationListError,
        [&]
        {
            list = &memberOf(memberOf(memberOf(message, member::kMeta), member::kMetadata),
                member::kAnnotations);
        });
    if (list && !list->empty())
    {
        for (const json& annotation: *list)
            readAnnotation(annotation, reading);
    }
}

} // namespace reading

void readMessage(const json& message, MessageReading& reading)
{
    reading.isEvent = isEventMessage(message);
    reading.isMeta = isMetaMessage(message);
    if (reading.isEvent)
        reading::readEventPart(message, reading);
    if (reading.isMeta)
        reading::readMetaPart(message, reading);
}

} // namespace nx::vms_server_plugins::analytics::sample
