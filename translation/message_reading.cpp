#include "translation/message_reading.h"

#include "translation/json_lookup.h"
#include "translation/message_format.h"
#include "translation/track_identity.h"

namespace nx::vms_server_plugins::analytics::sample {

using nlohmann::json;

namespace {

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

void readCorners(const BoxCorners& corners, const json& entry, MessageReading::Corners& box,
    const std::string*& error, MessageReading& reading)
{
    attempt(reading, error,
        [&]
        {
            box.x0 = corners.x0.of(entry);
            box.y0 = corners.y0.of(entry);
            box.x1 = corners.x1.of(entry);
            box.y1 = corners.y1.of(entry);
        });
    if (error)
        box = {};
}

/** A text kept in the reading, or its error. */
void readTextInto(
    const json& value, std::string_view& text, const std::string*& error, MessageReading& reading)
{
    attempt(reading, error,
        [&]
        {
            text = reading.keep(textOf(value));
        });
}

bool any(const MessageReading::EntryErrors& e)
{
    return e.objectClass || e.trackNumber || e.box || e.plate || e.group;
}

bool any(const MessageReading::AnnotationErrors& e)
{
    return e.trackNumber || e.objectClass || e.box;
}

bool isText(const json& value, std::string_view text)
{
    return value.is_string() && value.get_ref<const std::string&>() == text;
}

} // namespace

void MessageReading::makeRoom(std::size_t textBytes)
{
    m_texts.reset();
    m_room = 0;
    m_texts = std::make_unique<char[]>(textBytes);
    m_room = textBytes;
}

void MessageReading::forgetKept()
{
    m_keptAside = false;
    m_overflow.clear();
    m_errors.clear();
    m_entryErrors.clear();
    m_annotationErrors.clear();
}

void MessageReading::releaseRoom()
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

std::string_view MessageReading::keepElsewhere(std::string_view text)
{
    m_keptAside = true;
    return m_overflow.emplace_back(text);
}

const std::string* MessageReading::keepError(const char* text)
{
    m_keptAside = true;
    return &m_errors.emplace_back(text);
}

const MessageReading::EntryErrors* MessageReading::keep(const EntryErrors& errors)
{
    m_keptAside = true;
    return &m_entryErrors.emplace_back(errors);
}

const MessageReading::AnnotationErrors* MessageReading::keep(const AnnotationErrors& errors)
{
    m_keptAside = true;
    return &m_annotationErrors.emplace_back(errors);
}

void MessageReading::fail(const std::string& error)
{
    throw ReadingFailure(error);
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
    readTextInto(value, text.value, text.error, reading);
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
    MessageReading::EventEntry read;
    MessageReading::EntryErrors errors;
    if (!entry.is_object() && !entry.is_null())
    {
        // Its first look-up fails, and the builder with it.
        attempt(reading, errors.objectClass,
            [&]
            {
                (void) entryMember(entry, member::kClass);
            });
    }
    else
    {
        readTextInto(
            entryMember(entry, member::kClass), read.objectClass, errors.objectClass, reading);
        attempt(reading, errors.trackNumber,
            [&]
            {
                read.trackNumber = trackNumberFrom(entryMember(entry, member::kTid));
            });
        readCorners(entryCorners(), entry, read.box, errors.box, reading);
        const json& plate = entryMember(entry, member::kLpText);
        read.hasPlateText = !plate.is_null();
        if (read.hasPlateText)
        {
            readTextInto(plate, read.plate, errors.plate, reading);
            readTextInto(
                entryMember(entry, member::kLpGroupStr), read.group, errors.group, reading);
        }
    }
    if (any(errors))
        read.errors = reading.keep(errors);
    reading.entries.push_back(read);
}

void readAnnotation(const json& annotation, MessageReading& reading)
{
    MessageReading::Annotation read;
    MessageReading::AnnotationErrors errors;
    attempt(reading, errors.trackNumber,
        [&]
        {
            read.trackNumber = trackNumberFrom(entryMember(annotation, member::kTrackId));
        });
    if (errors.trackNumber)
    {
        // The builder fails at it: nothing after it is read.
        read.trackNumber = 0;
    }
    else
    {
        const json& objectClass = entryMember(annotation, member::kClass);
        read.isPlate = isText(objectClass, "lp");
        read.isFace = isText(objectClass, "face");
        read.plateTextIsNull = entryMember(annotation, member::kLpText).is_null();
        read.faceIsNull = entryMember(annotation, member::kFace).is_null();
        readTextInto(objectClass, read.objectClass, errors.objectClass, reading);
        readCorners(annotationCorners(), annotation, read.box, errors.box, reading);
    }
    if (any(errors))
        read.errors = reading.keep(errors);
    reading.annotations.push_back(read);
}

void readEventPart(const json& message, MessageReading& reading)
{
    reading.resetEventPart();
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
        {
            readEventEntry(entry, reading);
            if (reading.lastEntryEndsTheList())
                break;
        }
    }
}

void readMetaPart(const json& message, MessageReading& reading)
{
    reading.resetMetaPart();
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
        {
            readAnnotation(annotation, reading);
            if (reading.lastAnnotationEndsTheList())
                break;
        }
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
