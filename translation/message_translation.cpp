#include "translation/message_translation.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <exception>
#include <memory>
#include <new>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <simdjson.h>

#include <nx/sdk/analytics/metadata.h>

#include "translation/box_rule.h"
#include "translation/event_metadata.h"
#include "translation/event_objects.h"
#include "translation/message_format.h"
#include "translation/meta_objects.h"
#include "translation/object_packet.h"
#include "translation/track_identity.h"

namespace nx::vms_server_plugins::analytics::sample {

using namespace nx::sdk;
using namespace nx::sdk::analytics;
using simdjson::dom::element;
using simdjson::dom::element_type;

void translateParsedMessage(
    const nlohmann::json& message, const TranslationState& state, TranslationCaches& caches)
{
    if (isEventMessage(message))
    {
        if (auto packet = generateEventMetadataPacket(message, state))
            state.m_pushMetadataPacket(std::move(packet));
        // Also when no event came of it: the objects and their cached texts stand on their own.
        if (auto packet = generateObjectMetadataPacket(message, state, caches))
            state.m_pushMetadataPacket(std::move(packet));
    }
    if (isMetaMessage(message))
    {
        if (auto packet = generateObjectMetadataPacket_only(message, state, caches))
            state.m_pushMetadataPacket(std::move(packet));
    }
}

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

} // namespace

namespace fast_path {

struct EventEntry
{
    std::string_view objectClass;
    std::int32_t trackNumber = 0;
    float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    bool hasPlateText = false; //< "lp_text" not null.
    std::string_view plate;
    std::string_view group;
};

struct Annotation
{
    std::string_view objectClass;
    std::int32_t trackNumber = 0;
    bool lpTextIsNull = true;
    bool faceIsNull = true;
    float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
};

} // namespace fast_path

namespace {

/** A parser of the process's pool, with the copy of the text it reads. */
struct Parser
{
    simdjson::dom::parser parser{MessageTranslator::kFastPathMaxBytes};
    std::vector<char> paddedText;

    /** The text's document, valid until the next parse; false for anything but valid JSON. */
    bool parse(std::string_view text, element& root)
    {
        // Sized by the first message, then grown (never beyond the bound) by larger ones.
        if (parser.capacity() == 0
            && parser.allocate(std::max<std::size_t>(text.size(), 64), kFastPathMaxDepth))
        {
            return false;
        }
        // The parser reads a little past the end; a copy with room for that is kept.
        if (paddedText.size() < text.size() + simdjson::SIMDJSON_PADDING)
            paddedText.resize(text.size() + simdjson::SIMDJSON_PADDING);
        std::memcpy(paddedText.data(), text.data(), text.size());
        return !parser.parse(paddedText.data(), text.size(), false).get(root);
    }
};

} // namespace

namespace fast_path {

/**
 * One message read into plain values, the agent's own: its texts are copied out of the
 * parser's document, so that the parser goes back to the pool before any packet is built or
 * handed to the host, whose handler may take its time. Every read that the reference would
 * fail, or that this reading is not sure to make as the reference makes it, refuses the
 * message instead (returns false) before anything is built.
 */
struct Reader
{
    /**
     * The texts read, back to back, in room for as many bytes as the message has: no text
     * read is longer than it stands in the message, and none is read twice, so the views
     * into it stay valid and a text that would not fit means a fault (the message is then
     * refused).
     */
    std::unique_ptr<char[]> texts;
    std::size_t textsRoom = 0;
    std::size_t textsUsed = 0;

    bool isEvent = false;
    bool isMeta = false;
    bool hasEvent = false; //< The three texts are there.
    std::string_view caption, description, source;
    bool hasCounter = false;
    int counter = 0;
    std::vector<fast_path::EventEntry> entries;
    std::vector<fast_path::Annotation> annotations;

    bool read(std::string_view text, Parser& parser, const TranslationState& state)
    {
        if (text.size() > MessageTranslator::kFastPathMaxBytes)
            return false;
        element root;
        if (!parser.parse(text, root) || root.type() != element_type::OBJECT)
            return false;
        if (textsRoom < text.size())
        {
            texts = std::make_unique<char[]>(text.size());
            textsRoom = text.size();
        }
        textsUsed = 0;

        static constexpr auto kTop = memberNames(
            member::kEvent, member::kMeta, member::kCaption, member::kDescription, member::kSource);
        const Members<5> top(root, kTop);
        isEvent = top.found[0] != nullptr;
        isMeta = top.found[1] != nullptr;
        entries.clear();
        annotations.clear();
        return (!isEvent
                   || readEvent(top.found[0], top.found[2], top.found[3], top.found[4], state))
            && (!isMeta || readMeta(*top.found[1]));
    }

    bool readText(const element* value, std::string_view& text)
    {
        if (!value || value->type() != element_type::STRING)
            return false;
        const std::string_view read = value->get_string().value_unsafe();
        if (read.size() > textsRoom - textsUsed)
            return false;
        char* const start = texts.get() + textsUsed;
        std::memcpy(start, read.data(), read.size());
        textsUsed += read.size();
        text = std::string_view(start, read.size());
        return true;
    }

    bool readEvent(const element* event, const element* captionValue,
        const element* descriptionValue, const element* sourceValue, const TranslationState& state)
    {
        // The event-objects builder looks into "event" whatever became of the event.
        if (event->type() != element_type::OBJECT)
            return false;
        static constexpr auto kEventMembers = memberNames(member::kCounter, member::kObjectList);
        const Members<2> members(*event, kEventMembers);

        hasEvent = !isNull(captionValue) && !isNull(descriptionValue) && !isNull(sourceValue);
        hasCounter = false;
        if (hasEvent)
        {
            if (!readText(sourceValue, source) || !readText(captionValue, caption)
                || !readText(descriptionValue, description))
            {
                return false;
            }
            if (state.m_showCounter && !readCounter(members.found[0]))
                return false;
        }

        const element* list = members.found[1];
        if (isEmptyList(list))
            return true;
        if (list->type() != element_type::ARRAY)
            return false;
        // Every entry's object takes the caption, read already with the event's texts.
        if (!hasEvent && !readText(captionValue, caption))
            return false;
        const simdjson::dom::array elements = list->get_array().value_unsafe();
        for (const element entry: elements)
        {
            if (!readEntry(entry))
                return false;
        }
        return true;
    }

    // "/event/counter/value/0" given "/event/counter", where the reference resolves it
    // without failing.
    bool readCounter(const element* counterObject)
    {
        if (!counterObject)
            return true;
        if (counterObject->type() != element_type::OBJECT)
            return false;
        static constexpr auto kValueMember = memberNames(member::kValue);
        const Members<1> valueMember(*counterObject, kValueMember);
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
        hasCounter = true;
        counter = number.toTrackNumber();
        return true;
    }

    /**
     * "x0", "y0", "x1" and "y1" of an event entry's box, the last of each as the reference
     * keeps it. The four names are the only two-byte keys of the form [xy][01]: a key is
     * placed by its two bytes alone.
     */
    static bool readCorners(const element* box, float& x0, float& y0, float& x1, float& y1)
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
        x0 = number[0].toFloat();
        y0 = number[1].toFloat();
        x1 = number[2].toFloat();
        y1 = number[3].toFloat();
        return true;
    }

    bool readEntry(const element& value)
    {
        if (value.type() != element_type::OBJECT)
            return false;
        static constexpr auto kEntryMembers = memberNames(
            member::kClass, member::kTid, member::kBbox, member::kLpText, member::kLpGroupStr);
        const Members<5> members(value, kEntryMembers);

        fast_path::EventEntry entry;
        Number trackNumber;
        if (!readText(members.found[0], entry.objectClass) || !members.found[1]
            || !readNumber(*members.found[1], trackNumber))
        {
            return false;
        }
        entry.trackNumber = trackNumber.toTrackNumber();
        if (!readCorners(members.found[2], entry.x0, entry.y0, entry.x1, entry.y1))
            return false;
        entry.hasPlateText = !isNull(members.found[3]);
        if (entry.hasPlateText
            && (!readText(members.found[3], entry.plate)
                || !readText(members.found[4], entry.group)))
        {
            return false;
        }
        entries.push_back(entry);
        return true;
    }

    bool readMeta(const element& meta)
    {
        if (meta.type() != element_type::OBJECT)
            return false;
        static constexpr auto kMetaMembers = memberNames(member::kMetadata);
        const Members<1> metaMembers(meta, kMetaMembers);
        const element* metadata = metaMembers.found[0];
        if (!metadata || metadata->type() != element_type::OBJECT)
            return false;
        static constexpr auto kMetadataMembers = memberNames(member::kAnnotations);
        const Members<1> metadataMembers(*metadata, kMetadataMembers);
        const element* list = metadataMembers.found[0];
        if (isEmptyList(list))
            return true;
        if (list->type() != element_type::ARRAY)
            return false;
        const simdjson::dom::array elements = list->get_array().value_unsafe();
        for (const element annotation: elements)
        {
            if (!readAnnotation(annotation))
                return false;
        }
        return true;
    }

    // Complete annotations only: then no keep rule can expose a failure, whatever it decides.
    bool readAnnotation(const element& value)
    {
        if (value.type() != element_type::OBJECT)
            return false;
        static constexpr auto kAnnotationMembers = memberNames(
            member::kTrackId, member::kClass, member::kLpText, member::kFace, member::kBbox);
        const Members<5> members(value, kAnnotationMembers);

        fast_path::Annotation annotation;
        Number trackNumber;
        if (!members.found[0] || !readNumber(*members.found[0], trackNumber)
            || !readText(members.found[1], annotation.objectClass))
        {
            return false;
        }
        annotation.trackNumber = trackNumber.toTrackNumber();
        annotation.lpTextIsNull = isNull(members.found[2]);
        annotation.faceIsNull = isNull(members.found[3]);

        const element* box = members.found[4];
        if (!box || box->type() != element_type::ARRAY)
            return false;
        Number corners[4];
        std::size_t count = 0;
        const simdjson::dom::array elements = box->get_array().value_unsafe();
        for (const element corner: elements)
        {
            if (count == 4)
                break;
            if (!readNumber(corner, corners[count]))
                return false;
            ++count;
        }
        if (count != 4)
            return false;
        annotation.x0 = corners[0].toFloat();
        annotation.y0 = corners[1].toFloat();
        annotation.x1 = corners[2].toFloat();
        annotation.y1 = corners[3].toFloat();
        annotations.push_back(annotation);
        return true;
    }

    // The builders' rules over the plain values; the reference builders' order and pushes.

    void translate(const TranslationState& state, TranslationCaches& caches,
        MessageTranslator::TrackBase& trackBase)
    {
        if (isEvent)
        {
            if (auto packet = eventPacket(state))
                state.m_pushMetadataPacket(std::move(packet));
            if (auto packet = eventObjectsPacket(state, caches, trackBase))
                state.m_pushMetadataPacket(std::move(packet));
        }
        if (isMeta)
        {
            if (auto packet = metaObjectsPacket(state, caches, trackBase))
                state.m_pushMetadataPacket(std::move(packet));
        }
    }

    Ptr<IEventMetadataPacket> eventPacket(const TranslationState& state)
    {
        if (!hasEvent)
            return {};
        try
        {
            auto packet = newEventPacket(state, source, caption, description);
            if (hasCounter)
                pushCounterPacket(state, caption, counter);
            return packet;
        }
        catch (const std::exception& e)
        {
            logBuilderFailure(state.m_printPrefix, "generateEventMetadataPacket", e.what());
            return {};
        }
    }

    Ptr<IObjectMetadataPacket> eventObjectsPacket(const TranslationState& state,
        TranslationCaches& caches, MessageTranslator::TrackBase& trackBase)
    {
        if (entries.empty())
            return {};
        try
        {
            auto packet = newObjectPacket(state);
            packet->reserveItems(entries.size());
            const TrackUuidBase& base = trackBase.baseFor(state.m_trackBaseUuidText);
            for (const fast_path::EventEntry& entry: entries)
            {
                auto object = newObject(entry.objectClass, base.uuidFor(entry.trackNumber),
                    eventObjectBox(entry.x0, entry.y0, entry.x1, entry.y1));
                object->reserveAttributes(entry.hasPlateText ? 3 : 1);

                addTextAttribute(*object, kCaptionAttribute, std::string(caption));
                caches.m_captionCache.insertOrAssign(entry.trackNumber, caption);
                if (entry.hasPlateText)
                {
                    if (!entry.plate.empty())
                    {
                        addTextAttribute(*object, kPlateAttribute, std::string(entry.plate));
                        caches.m_plateCache.insertOrAssign(entry.trackNumber, entry.plate);
                    }
                    if (!entry.group.empty())
                    {
                        addTextAttribute(*object, kGroupAttribute, std::string(entry.group));
                        caches.m_groupCache.insertOrAssign(entry.trackNumber, entry.group);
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

    Ptr<IObjectMetadataPacket> metaObjectsPacket(const TranslationState& state,
        TranslationCaches& caches, MessageTranslator::TrackBase& trackBase)
    {
        if (annotations.empty())
            return {};
        try
        {
            auto packet = newObjectPacket(state);
            packet->reserveItems(annotations.size());
            const TrackUuidBase& base = trackBase.baseFor(state.m_trackBaseUuidText);
            for (const fast_path::Annotation& annotation: annotations)
            {
                const std::int32_t trackNumber = annotation.trackNumber;
                // The rules and their cache checks as the reference builder makes them.
                if (!state.m_enableMetadata && !caches.m_captionCache.check(trackNumber))
                    continue;
                if (state.m_skipNullPlateObject && annotation.objectClass == "lp"
                    && annotation.lpTextIsNull && !caches.m_plateCache.check(trackNumber))
                {
                    continue;
                }
                if (state.m_skipNullFaceObject && annotation.objectClass == "face"
                    && annotation.faceIsNull)
                {
                    continue;
                }

                auto object = newObject(annotation.objectClass, base.uuidFor(trackNumber),
                    cornerBox(annotation.x0, annotation.y0, annotation.x1, annotation.y1));
                addCachedAttributes(*object, caches, trackNumber);
                packet->addItem(std::move(object));
            }
            return packet;
        }
        catch (const std::exception& e)
        {
            logBuilderFailure(state.m_printPrefix, "generateObjectMetadataPacket_only", e.what());
            return {};
        }
    }
};

} // namespace fast_path

namespace {

/**
 * The fast path's parsers, shared by every agent of the process: a message borrows one and
 * gives it back once read, so that what the parsers keep follows how many messages are
 * read at the same moment rather than how many cameras there are. Lock-free: each slot holds
 * a parser or nothing, and taking one is an exchange, so no intake thread ever waits for
 * another. A slot and its parser are on cache lines of their own.
 */
class ParserPool
{
public:
    static ParserPool& instance()
    {
        static ParserPool pool;
        return pool;
    }

    ~ParserPool()
    {
        // Only at unload, when no agent is left to hold one.
        for (Slot& slot: m_slots)
            delete slot.parser.exchange(nullptr);
    }

    /**
     * A parser, made on first need; nullptr when as many as the bound are lent out (or no
     * memory is left for a new one). `slot` is where to look first, and where it was found.
     */
    Parser* borrow(std::size_t& slot)
    {
        for (std::size_t i = 0; i < m_limit; ++i)
        {
            const std::size_t at = (slot + i) % m_limit;
            std::atomic<Parser*>& parser = m_slots[at].parser;
            if (parser.load(std::memory_order_relaxed) == nullptr)
                continue;
            if (Parser* const found = parser.exchange(nullptr, std::memory_order_acquire))
            {
                slot = at;
                return found;
            }
        }
        if (m_made.fetch_add(1, std::memory_order_relaxed) >= m_limit)
        {
            m_made.fetch_sub(1, std::memory_order_relaxed);
            return nullptr;
        }
        Parser* const made = new (std::nothrow) Parser;
        if (!made)
            m_made.fetch_sub(1, std::memory_order_relaxed);
        return made;
    }

    /**
     * Puts a borrowed parser back, in the first empty slot from `slot` on. There always is
     * one: no more parsers are made than there are slots, and this one is in none.
     */
    void giveBack(Parser* lent, std::size_t slot)
    {
        for (std::size_t i = 0;; ++i)
        {
            Parser* empty = nullptr;
            if (m_slots[(slot + i) % m_limit].parser.compare_exchange_strong(
                    empty, lent, std::memory_order_release, std::memory_order_relaxed))
            {
                return;
            }
        }
    }

    std::size_t made() const { return m_made.load(std::memory_order_relaxed); }

private:
    ParserPool():
        m_limit(std::clamp<std::size_t>(
            2 * std::thread::hardware_concurrency(), 4, MessageTranslator::kMaxPooledParsers))
    {}

    struct alignas(64) Slot
    {
        std::atomic<Parser*> parser{nullptr};
    };

    const std::size_t m_limit;
    Slot m_slots[MessageTranslator::kMaxPooledParsers];
    std::atomic<std::size_t> m_made{0};
};

/** A borrowed parser, given back however the reading ends. */
class ParserLoan
{
public:
    /** `slot`: where to look first; it becomes the slot the reader goes back to. */
    explicit ParserLoan(std::size_t& slot):
        m_slot(slot),
        m_parser(ParserPool::instance().borrow(slot))
    {}

    ~ParserLoan()
    {
        if (m_parser)
            ParserPool::instance().giveBack(m_parser, m_slot);
    }

    ParserLoan(const ParserLoan&) = delete;
    ParserLoan& operator=(const ParserLoan&) = delete;

    Parser* parser() const { return m_parser; }

private:
    std::size_t& m_slot;
    Parser* const m_parser;
};

} // namespace

const TrackUuidBase& MessageTranslator::TrackBase::baseFor(const std::string& text)
{
    if (text != m_text)
    {
        m_text = text; //< First, so that a failure leaves the two in step.
        m_base = TrackUuidBase(m_text);
    }
    return m_base;
}

MessageTranslator::MessageTranslator(Paths paths): m_paths(paths) {}

MessageTranslator::~MessageTranslator() = default;

std::size_t MessageTranslator::pooledParsers()
{
    return ParserPool::instance().made();
}

void MessageTranslator::translate(
    std::string_view text, const TranslationState& state, TranslationCaches& caches)
{
    if (m_paths == Paths::fastWherePossible && !state.m_dumpMessage
        && text.size() <= kFastPathMaxBytes)
    {
        if (!m_reader)
            m_reader = std::make_unique<fast_path::Reader>();
        bool read = false;
        {
            const ParserLoan loan(m_parserSlot);
            read = loan.parser() && m_reader->read(text, *loan.parser(), state);
        }
        if (read)
        {
            ++m_fastPathMessages;
            m_reader->translate(state, caches, m_trackBase);
            return;
        }
    }

    ++m_referencePathMessages;
    const nlohmann::json message = nlohmann::json::parse(text.begin(), text.end());
    if (state.m_dumpMessage)
        state.m_dumpMessage(message);
    translateParsedMessage(message, state, caches);
}

} // namespace nx::vms_server_plugins::analytics::sample
