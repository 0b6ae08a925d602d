#include "translation/fast_reading.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>

#include <nlohmann/json.hpp>

#include "translation/message_format.h"
#include "translation/reference_reading.h"
#include "translation/track_identity.h"

namespace nx::vms_server_plugins::analytics::sample {

using simdjson::dom::element;
using simdjson::dom::element_type;

namespace {

// Deep enough for every message the server sends (six levels); a deeper one is read the
// reference way. It also keeps the parser's per-level buffers small.
constexpr std::size_t kFastPathMaxDepth = 32;

/** What a member of the message reads as, when it is one a builder takes without failing. */
struct Number
{
    element_type type = element_type::NULL_VALUE;
    std::uint64_t integerBits = 0; //< INT64 (as its pattern), UINT64, BOOL.
    double floating = 0;

    // As the reference library converts its number classes and booleans.
    float toFloat() const
    {
        switch (type)
        {
            case element_type::INT64:
                return static_cast<float>(static_cast<std::int64_t>(integerBits));
            case element_type::UINT64: return static_cast<float>(integerBits);
            case element_type::DOUBLE: return static_cast<float>(floating);
            default: return integerBits != 0 ? 1.0F : 0.0F;
        }
    }

    std::int32_t toTrackNumber() const
    {
        if (type == element_type::DOUBLE)
            return trackNumberFromFloatingPoint(floating);
        return trackNumberFromInteger(integerBits);
    }
};

bool readNumber(const element& value, Number& number)
{
    number.type = value.type();
    switch (number.type)
    {
        case element_type::INT64:
            number.integerBits = static_cast<std::uint64_t>(value.get_int64().value_unsafe());
            return true;
        case element_type::UINT64:
            number.integerBits = value.get_uint64().value_unsafe();
            return true;
        case element_type::DOUBLE: number.floating = value.get_double().value_unsafe(); return true;
        case element_type::BOOL:
            number.integerBits = value.get_bool().value_unsafe() ? 1 : 0;
            return true;
        default: return false;
    }
}

bool isNull(const element* value)
{
    return !value || value->type() == element_type::NULL_VALUE;
}

/** Length, first and last byte: tells nearly every key from the few names looked for. */
constexpr std::uint64_t keySignature(std::string_view key)
{
    if (key.empty())
        return 0;
    return std::uint64_t{key.size()} << 16
        | std::uint64_t{static_cast<unsigned char>(key.front())} << 8
        | std::uint64_t{static_cast<unsigned char>(key.back())};
}

/**
 * The names of the members read from one kind of object, distinct, none empty, with what
 * tells a key from them quickly: most keys are ruled out, or matched to the one name they can
 * be, by their length alone.
 */
template <std::size_t N>
struct MemberNames
{
    static constexpr std::size_t kIndexedLengths = 17;
    static constexpr std::int8_t kNoName = -1;
    static constexpr std::int8_t kSeveralNames = -2;

    std::string_view names[N];
    std::uint64_t signatures[N] = {};
    /** By key length: the one name of that length, kNoName or kSeveralNames. */
    std::int8_t byLength[kIndexedLengths] = {};
};

template <class... Names>
constexpr MemberNames<sizeof...(Names)> memberNames(const Names&... names)
{
    using Result = MemberNames<sizeof...(Names)>;
    Result result{{std::string_view(names)...}};
    for (std::int8_t& entry: result.byLength)
        entry = Result::kNoName;
    for (std::size_t i = 0; i < sizeof...(Names); ++i)
    {
        result.signatures[i] = keySignature(result.names[i]);
        const std::size_t size = result.names[i].size();
        if (size >= Result::kIndexedLengths)
            continue;
        result.byLength[size] = result.byLength[size] == Result::kNoName
            ? static_cast<std::int8_t>(i)
            : Result::kSeveralNames;
    }
    return result;
}

template <class Word>
Word loadWord(const char* bytes)
{
    Word word;
    std::memcpy(&word, bytes, sizeof(word));
    return word;
}

/**
 * Whether two texts of the same size have the same bytes. Inline, in two overlapping words
 * for the sizes of member names: a call to compare a few bytes costs more than comparing them.
 */
inline bool sameBytes(const char* a, const char* b, std::size_t size)
{
    if (size >= 8 && size <= 16)
    {
        return loadWord<std::uint64_t>(a) == loadWord<std::uint64_t>(b)
            && loadWord<std::uint64_t>(a + size - 8) == loadWord<std::uint64_t>(b + size - 8);
    }
    if (size >= 4 && size < 8)
    {
        return loadWord<std::uint32_t>(a) == loadWord<std::uint32_t>(b)
            && loadWord<std::uint32_t>(a + size - 4) == loadWord<std::uint32_t>(b + size - 4);
    }
    if (size >= 1 && size < 4)
        return a[0] == b[0] && a[size / 2] == b[size / 2] && a[size - 1] == b[size - 1];
    return std::memcmp(a, b, size) == 0;
}

/**
 * The members of an object with the given names, each found or null; of a name that occurs
 * more than once the last, as the reference library keeps it.
 */
template <std::size_t N>
struct Members
{
    const element* found[N] = {};
    element values[N];

    void take(std::size_t i, const element& value)
    {
        values[i] = value;
        found[i] = &values[i];
    }

    Members(const element& object, const MemberNames<N>& names)
    {
        const simdjson::dom::object fields = object.get_object().value_unsafe();
        for (const auto field: fields)
        {
            const std::size_t size = field.key.size();
            const std::int8_t only = size < MemberNames<N>::kIndexedLengths
                ? names.byLength[size]
                : MemberNames<N>::kSeveralNames;
            if (only == MemberNames<N>::kNoName)
                continue;
            if (only >= 0)
            {
                if (sameBytes(field.key.data(), names.names[only].data(), size))
                    take(static_cast<std::size_t>(only), field.value);
                continue;
            }
            const std::uint64_t signature = keySignature(field.key);
            for (std::size_t i = 0; i < N; ++i)
            {
                // Equal signatures mean equal lengths.
                if (signature == names.signatures[i]
                    && sameBytes(field.key.data(), names.names[i].data(), size))
                {
                    take(i, field.value);
                    break;
                }
            }
        }
    }
};

/** Whether a list the reference reads as "no elements": null, missing, [] or {}. */
bool isEmptyList(const element* list)
{
    if (isNull(list))
        return true;
    if (list->type() == element_type::ARRAY)
    {
        const simdjson::dom::array elements = list->get_array().value_unsafe();
        return elements.begin() == elements.end();
    }
    if (list->type() == element_type::OBJECT)
    {
        const simdjson::dom::object fields = list->get_object().value_unsafe();
        return fields.begin() == fields.end();
    }
    return false;
}

using Text = MessageReading::Read<std::string_view>;

/** The value as the JSON library's parser would have made it from the same bytes. */
nlohmann::json toJson(const element& value)
{
    switch (value.type())
    {
        case element_type::ARRAY:
        {
            nlohmann::json array = nlohmann::json::array();
            const simdjson::dom::array items = value.get_array().value_unsafe();
            for (const element item: items)
                array.push_back(toJson(item));
            return array;
        }
        case element_type::OBJECT:
        {
            // Of a name that occurs more than once the last, as the library's parser keeps it.
            nlohmann::json object = nlohmann::json::object();
            const simdjson::dom::object fields = value.get_object().value_unsafe();
            for (const auto field: fields)
                object[std::string(field.key)] = toJson(field.value);
            return object;
        }
        case element_type::INT64:
        {
            // The library keeps every integer without a sign as unsigned.
            const std::int64_t integer = value.get_int64().value_unsafe();
            if (integer >= 0)
                return static_cast<std::uint64_t>(integer);
            return integer;
        }
        case element_type::UINT64: return value.get_uint64().value_unsafe();
        case element_type::DOUBLE: return value.get_double().value_unsafe();
        case element_type::STRING: return std::string(value.get_string().value_unsafe());
        case element_type::BOOL: return value.get_bool().value_unsafe();
        case element_type::NULL_VALUE:
        default: return nullptr;
    }
}

/**
 * The reading of a document the fast parser has read. Every value of the kinds the server
 * sends is read here; any other is converted and read by the reference reading's own part,
 * which is what gives its error texts: an entry by itself, or, where the trouble is outside
 * the lists' entries, the whole part of the message.
 */
class FastReading
{
public:
    explicit FastReading(MessageReading& reading): m_reading(reading) {}

    void read(const element& root)
    {
        static constexpr auto kTop = memberNames(
            member::kEvent, member::kMeta, member::kCaption, member::kDescription, member::kSource);
        const Members<5> top(root, kTop);
        m_reading.isEvent = top.found[0] != nullptr;
        m_reading.isMeta = top.found[1] != nullptr;
        if (m_reading.isEvent
            && !readEvent(*top.found[0], top.found[2], top.found[3], top.found[4]))
        {
            nlohmann::json part = nlohmann::json::object();
            const char* const names[] = {
                member::kEvent, member::kCaption, member::kDescription, member::kSource};
            for (std::size_t i = 0; i < 4; ++i)
            {
                if (top.found[i == 0 ? 0 : i + 1])
                    part[names[i]] = toJson(*top.found[i == 0 ? 0 : i + 1]);
            }
            reading::readEventPart(part, m_reading);
        }
        if (m_reading.isMeta && !readMeta(*top.found[1]))
        {
            nlohmann::json part = nlohmann::json::object();
            part[member::kMeta] = toJson(*top.found[1]);
            reading::readMetaPart(part, m_reading);
        }
    }

private:
    bool readText(const element* value, Text& text, bool& isNullText)
    {
        isNullText = isNull(value);
        if (isNullText)
        {
            text.error = reading::nullTextError();
            return true;
        }
        return readText(value, text);
    }

    static bool isText(const element* value)
    {
        return value && value->type() == element_type::STRING;
    }

    bool readText(const element* value, Text& text)
    {
        if (!isText(value))
            return false;
        text.value = keepText(value);
        return true;
    }

    std::string_view keepText(const element* text)
    {
        return m_reading.keep(text->get_string().value_unsafe());
    }

    bool readEvent(const element& event, const element* caption, const element* description,
        const element* source)
    {
        if (event.type() != element_type::OBJECT)
            return false;
        m_reading.resetEventPart();
        static constexpr auto kEventMembers = memberNames(member::kCounter, member::kObjectList);
        const Members<2> members(event, kEventMembers);
        if (!readText(caption, m_reading.caption, m_reading.captionIsNull)
            || !readText(description, m_reading.description, m_reading.descriptionIsNull)
            || !readText(source, m_reading.source, m_reading.sourceIsNull)
            || !readCounter(members.found[0]))
        {
            return false;
        }
        return readList<&FastReading::readEntry, reading::readEventEntry,
            &MessageReading::lastEntryEndsTheList>(members.found[1]);
    }

    /**
     * A list as the reference reads it, item by item, each the fast way where it can be, or
     * the reference's: false for a list of a kind the reference iterates otherwise.
     */
    template <bool (FastReading::*readFast)(const element&),
        void (*readReference)(const nlohmann::json&, MessageReading&),
        bool (MessageReading::*endsTheList)() const>
    bool readList(const element* list)
    {
        if (isEmptyList(list))
            return true;
        if (list->type() != element_type::ARRAY)
            return false;
        const simdjson::dom::array items = list->get_array().value_unsafe();
        for (const element item: items)
        {
            if ((this->*readFast)(item))
                continue;
            readReference(toJson(item), m_reading);
            // Where the reference reading stops too.
            if ((m_reading.*endsTheList)())
                break;
        }
        return true;
    }

    // "/event/counter/value/0" given "/event/counter".
    bool readCounter(const element* counter)
    {
        if (!counter)
            return true;
        if (counter->type() != element_type::OBJECT)
            return false;
        static constexpr auto kValueMember = memberNames(member::kValue);
        const Members<1> valueMember(*counter, kValueMember);
        const element* values = valueMember.found[0];
        if (!values)
            return true;
        if (values->type() != element_type::ARRAY)
            return false;
        const simdjson::dom::array array = values->get_array().value_unsafe();
        if (array.begin() == array.end())
            return true;
        const element first = *array.begin();
        if (first.type() == element_type::NULL_VALUE)
            return true;
        Number number;
        if (!readNumber(first, number))
            return false;
        m_reading.counter.value = {true, number.toTrackNumber()};
        return true;
    }

    /**
     * "x0", "y0", "x1" and "y1" of an event entry's box, the last of each as the reference
     * keeps it. The four names are the only two-byte keys of the form [xy][01]: a key is
     * placed by its two bytes alone.
     */
    static bool readCorners(const element* box, MessageReading::Corners& read)
    {
        if (!box || box->type() != element_type::OBJECT)
            return false;
        element corners[4];
        bool found[4] = {};
        const simdjson::dom::object fields = box->get_object().value_unsafe();
        for (const auto field: fields)
        {
            if (field.key.size() != 2)
                continue;
            const char axis = field.key[0];
            const char end = field.key[1];
            if ((axis != 'x' && axis != 'y') || (end != '0' && end != '1'))
                continue;
            const std::size_t i = (axis == 'y' ? 1 : 0) + (end == '1' ? 2 : 0);
            corners[i] = field.value;
            found[i] = true;
        }
        Number number[4];
        for (std::size_t i = 0; i < 4; ++i)
        {
            if (!found[i] || !readNumber(corners[i], number[i]))
                return false;
        }
        read = {number[0].toFloat(), number[1].toFloat(), number[2].toFloat(), number[3].toFloat()};
        return true;
    }

    bool readEntry(const element& value)
    {
        if (value.type() != element_type::OBJECT)
            return false;
        static constexpr auto kEntryMembers = memberNames(
            member::kClass, member::kTid, member::kBbox, member::kLpText, member::kLpGroupStr);
        const Members<5> members(value, kEntryMembers);

        MessageReading::EventEntry entry;
        Number trackNumber;
        if (!members.found[1] || !readNumber(*members.found[1], trackNumber)
            || !readCorners(members.found[2], entry.box))
        {
            return false;
        }
        entry.hasPlateText = !isNull(members.found[3]);
        if (!isText(members.found[0])
            || (entry.hasPlateText && (!isText(members.found[3]) || !isText(members.found[4]))))
        {
            return false;
        }
        entry.objectClass = keepText(members.found[0]);
        if (entry.hasPlateText)
        {
            entry.plate = keepText(members.found[3]);
            entry.group = keepText(members.found[4]);
        }
        entry.trackNumber = trackNumber.toTrackNumber();
        m_reading.entries.push_back(entry);
        return true;
    }

    bool readMeta(const element& meta)
    {
        if (meta.type() != element_type::OBJECT)
            return false;
        m_reading.resetMetaPart();
        static constexpr auto kMetaMembers = memberNames(member::kMetadata);
        const Members<1> metaMembers(meta, kMetaMembers);
        const element* metadata = metaMembers.found[0];
        if (!metadata || metadata->type() != element_type::OBJECT)
            return false;
        static constexpr auto kMetadataMembers = memberNames(member::kAnnotations);
        const Members<1> metadataMembers(*metadata, kMetadataMembers);
        return readList<&FastReading::readAnnotation, reading::readAnnotation,
            &MessageReading::lastAnnotationEndsTheList>(metadataMembers.found[0]);
    }

    bool readAnnotation(const element& value)
    {
        if (value.type() != element_type::OBJECT)
            return false;
        static constexpr auto kAnnotationMembers = memberNames(
            member::kTrackId, member::kClass, member::kLpText, member::kFace, member::kBbox);
        const Members<5> members(value, kAnnotationMembers);

        Number trackNumber;
        const element* objectClass = members.found[1];
        const element* box = members.found[4];
        if (!members.found[0] || !readNumber(*members.found[0], trackNumber) || !isText(objectClass)
            || !box || box->type() != element_type::ARRAY)
        {
            return false;
        }
        Number corners[4];
        std::size_t count = 0;
        const simdjson::dom::array items = box->get_array().value_unsafe();
        for (const element corner: items)
        {
            if (count == 4)
                break;
            if (!readNumber(corner, corners[count]))
                return false;
            ++count;
        }
        if (count != 4)
            return false;
        const std::string_view classText = objectClass->get_string().value_unsafe();
        // Made whole in place: the reading's values are many, and written once each.
        m_reading.annotations.push_back({trackNumber.toTrackNumber(),
            classText.size() == 2 && classText[0] == 'l' && classText[1] == 'p',
            classText.size() == 4 && sameBytes(classText.data(), "face", 4),
            isNull(members.found[2]), isNull(members.found[3]), m_reading.keep(classText),
            {corners[0].toFloat(), corners[1].toFloat(), corners[2].toFloat(),
                corners[3].toFloat()},
            MessageReading::AnnotationStep::none, nullptr});
        return true;
    }

    MessageReading& m_reading;
};

} // namespace

bool FastParser::read(std::string_view text, MessageReading& reading)
{
    // Sized by the first text, then grown (never beyond its bound) by larger ones.
    if (m_parser.capacity() == 0
        && m_parser.allocate(std::max<std::size_t>(text.size(), 64), kFastPathMaxDepth))
    {
        return false;
    }
    if (m_paddedText.size() < text.size() + simdjson::SIMDJSON_PADDING)
        m_paddedText.resize(text.size() + simdjson::SIMDJSON_PADDING);
    std::memcpy(m_paddedText.data(), text.data(), text.size());
    element root;
    if (m_parser.parse(m_paddedText.data(), text.size(), false).get(root)
        || root.type() != element_type::OBJECT)
    {
        return false;
    }
    reading.reset(text.size());
    FastReading(reading).read(root);
    return true;
}

} // namespace nx::vms_server_plugins::analytics::sample
