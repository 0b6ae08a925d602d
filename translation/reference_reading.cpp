#include "translation/reference_reading.h"

#include <functional>

#include "translation/json_lookup.h"
#include "translation/message_format.h"
#include "translation/track_identity.h"

namespace nx::vms_server_plugins::analytics::sample {

using nlohmann::json;

namespace {

template <class Read>
const std::string* attempt(MessageReading& reading, const Read& read)
{
    try
    {
        read();
        return nullptr;
    }
    catch (const std::exception& e)
    {
        return reading.keepError(e.what());
    }
}

/** The look-ups whose failure depends on nothing but the type of the value they are given. */
enum class TypedLookUp : std::size_t
{
    entryMember, //< entryMember()
    text, //< textOf()
    trackNumber, //< trackNumberFrom()
};
constexpr std::size_t kTypedLookUps = 3;

/**
 * The library's error for the look-up on a value of this value's type, or null where the
 * look-up reads every value of the type. Each raises the same error for every value of a
 * type, naming only the type, so running it once on an empty value of each type gives the
 * library's own texts: a reading asks here instead of catching an error for each failing
 * value, which costs a hundred times more, over and over in a list of bad items.
 */
const std::string* typeError(TypedLookUp lookUp, const json& value)
{
    constexpr std::size_t kTypes = static_cast<std::size_t>(json::value_t::discarded) + 1;
    struct Table
    {
        std::string texts[kTypedLookUps][kTypes];
        bool fails[kTypedLookUps][kTypes] = {};
    };
    static const Table table = []
    {
        Table made;
        for (std::size_t type = 0; type < kTypes; ++type)
        {
            const json empty(static_cast<json::value_t>(type));
            const std::function<void()> lookUps[kTypedLookUps] = {
                [&]
                {
                    (void) entryMember(empty, member::kClass);
                },
                [&]
                {
                    (void) textOf(empty);
                },
                [&]
                {
                    (void) trackNumberFrom(empty);
                },
            };
            for (std::size_t i = 0; i < kTypedLookUps; ++i)
            {
                try
                {
                    lookUps[i]();
                }
                catch (const std::exception& e)
                {
                    made.texts[i][type] = e.what();
                    made.fails[i][type] = true;
                }
            }
        }
        return made;
    }();
    const auto i = static_cast<std::size_t>(lookUp);
    const auto type = static_cast<std::size_t>(value.type());
    return table.fails[i][type] ? &table.texts[i][type] : nullptr;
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

/** The corners, or the error of the first that fails (the corners then unset). */
const std::string* readCorners(const BoxCorners& corners, const json& entry,
    MessageReading::Corners& box, MessageReading& reading)
{
    const std::string* error = nullptr;
    const std::string* const unusual = attempt(reading,
        [&]
        {
            (void) (corners.x0.read(entry, box.x0, error) && corners.y0.read(entry, box.y0, error)
                && corners.x1.read(entry, box.x1, error) && corners.y1.read(entry, box.y1, error));
        });
    if (unusual)
        error = unusual;
    if (error)
        box = {};
    return error;
}

/** A text kept in the reading, or the library's error where the value is no text. */
const std::string* readTextInto(const json& value, std::string_view& text, MessageReading& reading)
{
    const std::string* const error = typeError(TypedLookUp::text, value);
    if (!error)
        text = reading.keep(textOf(value));
    return error;
}

bool isText(const json& value, std::string_view text)
{
    return value.is_string() && value.get_ref<const std::string&>() == text;
}

} // namespace

namespace reading {

const std::string* nullTextError()
{
    return typeError(TypedLookUp::text, json());
}

void readText(
    const json& value, MessageReading::Read<std::string_view>& text, MessageReading& reading)
{
    text.error = readTextInto(value, text.value, reading);
}

void readCounter(const json& message, MessageReading& reading)
{
    reading.counter.error = attempt(reading,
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
    using Step = MessageReading::EntryStep;
    MessageReading::EventEntry& read = reading.entries.emplace_back();
    const auto failAt = [&read](Step step, const std::string* error)
    {
        read.failsAt = step;
        read.error = error;
    };
    if (const std::string* error = typeError(TypedLookUp::entryMember, entry))
        return failAt(Step::objectClass, error);
    if (const std::string* error =
            readTextInto(entryMember(entry, member::kClass), read.objectClass, reading))
    {
        return failAt(Step::objectClass, error);
    }
    const json& trackNumber = entryMember(entry, member::kTid);
    if (const std::string* error = typeError(TypedLookUp::trackNumber, trackNumber))
        return failAt(Step::trackNumber, error);
    read.trackNumber = trackNumberFrom(trackNumber);
    if (const std::string* error = readCorners(entryCorners(), entry, read.box, reading))
        return failAt(Step::box, error);
    const json& plate = entryMember(entry, member::kLpText);
    read.hasPlateText = !plate.is_null();
    if (!read.hasPlateText)
        return;
    if (const std::string* error = readTextInto(plate, read.plate, reading))
        return failAt(Step::plate, error);
    if (const std::string* error =
            readTextInto(entryMember(entry, member::kLpGroupStr), read.group, reading))
    {
        return failAt(Step::group, error);
    }
}

void readAnnotation(const json& annotation, MessageReading& reading)
{
    using Step = MessageReading::AnnotationStep;
    MessageReading::Annotation& read = reading.annotations.emplace_back();
    const auto failAt = [&read](Step step, const std::string* error)
    {
        read.failsAt = step;
        read.error = error;
    };
    if (const std::string* error = typeError(TypedLookUp::entryMember, annotation))
        return failAt(Step::trackNumber, error);
    const json& trackNumber = entryMember(annotation, member::kTrackId);
    if (const std::string* error = typeError(TypedLookUp::trackNumber, trackNumber))
        return failAt(Step::trackNumber, error);
    read.trackNumber = trackNumberFrom(trackNumber);
    const json& objectClass = entryMember(annotation, member::kClass);
    read.isPlate = isText(objectClass, "lp");
    read.isFace = isText(objectClass, "face");
    read.plateTextIsNull = entryMember(annotation, member::kLpText).is_null();
    read.faceIsNull = entryMember(annotation, member::kFace).is_null();
    if (const std::string* error = readTextInto(objectClass, read.objectClass, reading))
        return failAt(Step::objectClass, error);
    if (const std::string* error = readCorners(annotationCorners(), annotation, read.box, reading))
        return failAt(Step::box, error);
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
    reading.objectListError = attempt(reading,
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
    reading.annotationListError = attempt(reading,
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
