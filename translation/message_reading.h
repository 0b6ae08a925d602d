#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <deque>
#include <exception>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace nx::vms_server_plugins::analytics::sample {

/**
 * One message as the builders read it: every value they take from it, or, where the JSON
 * library's reading of that value fails, the text of the library's error, so that a builder
 * fails at the same step, with the same line, whichever parser read the message. What the
 * builders make of it (skips, cache uses, boxes) is theirs; this holds no rule, only values.
 *
 * The nlohmann reading (readMessage() of translation/reference_reading.h) is the authority.
 * A faster reading (translation/fast_reading.h) fills the same fields and must give an equal
 * reading (readingText() of the testing library compares them); for any value it cannot read
 * exactly it hands the value, converted, to the reference reading's own parts.
 */
struct MessageReading
{
    /** A value, or the library's error for it (the error wins: the value is then unset). */
    template <class Value>
    struct Read
    {
        Value value{};
        const std::string* error = nullptr;
    };

    struct Corners
    {
        float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    };

    /** The counter value of an event: none where the reference finds null. */
    struct Counter
    {
        bool present = false;
        std::int32_t value = 0;
    };

    /**
     * The values of an entry, in the order the builder reads them. An entry's reading ends at
     * the first value whose reading fails: the builder stops there.
     */
    enum class EntryStep : std::uint8_t
    {
        none,
        objectClass,
        trackNumber,
        box,
        plate,
        group,
    };

    /** One entry of "event" / "object_list". */
    struct EventEntry
    {
        std::string_view objectClass;
        std::int32_t trackNumber = 0;
        bool hasPlateText = false; //< "lp_text" not null.
        Corners box; //< "x0", "y0", "x1", "y1" of "bbox".
        std::string_view plate;
        std::string_view group;
        /** The value at which the reading failed, with the library's error; after it, none is set. */
        EntryStep failsAt = EntryStep::none;
        const std::string* error = nullptr;
    };

    /** The values of an annotation, in the order the builder reads them; as an entry's. */
    enum class AnnotationStep : std::uint8_t
    {
        none,
        trackNumber,
        objectClass,
        box,
    };

    /** One annotation of "meta" / "metadata" / "annotations". */
    struct Annotation
    {
        std::int32_t trackNumber = 0;
        bool isPlate = false; //< "class" is the text "lp".
        bool isFace = false; //< "class" is the text "face".
        bool plateTextIsNull = true;
        bool faceIsNull = true;
        std::string_view objectClass;
        Corners box; //< The first four elements of "bbox".
        AnnotationStep failsAt = AnnotationStep::none;
        const std::string* error = nullptr;
    };

    bool isEvent = false; //< An object with a member "event".
    bool isMeta = false; //< An object with a member "meta".

    // What the event builder reads. A message that is no object fails at its first look-up.
    const std::string* messageError = nullptr;
    bool captionIsNull = true, descriptionIsNull = true, sourceIsNull = true;
    /** A null caption reads as the library's error for a null text: the objects want a text. */
    Read<std::string_view> caption, description, source;
    Read<Counter> counter; //< "/event/counter/value/0"

    // What the event-objects builder reads: the list's look-up may fail before any entry.
    const std::string* objectListError = nullptr;
    std::vector<EventEntry> entries;

    // What the meta builder reads.
    const std::string* annotationListError = nullptr;
    std::vector<Annotation> annotations;

    /**
     * Whether the builders stop at the last item read, whatever the settings: an event entry
     * with any error (they read all of an entry, with no rule to skip it), an annotation whose
     * track number fails (read before any rule). Nothing after it is read, so that a list of
     * millions of such items costs one item's errors, not millions.
     */
    bool lastEntryEndsTheList() const
    {
        return !entries.empty() && entries.back().failsAt != EntryStep::none;
    }
    bool lastAnnotationEndsTheList() const
    {
        return !annotations.empty() && annotations.back().failsAt == AnnotationStep::trackNumber;
    }

    /**
     * Empties the reading for the next message of about `textBytes` bytes. The values of a
     * part are set by whoever reads that part: each part's reading begins with its reset.
     */
    void reset(std::size_t textBytes)
    {
        if (m_room < textBytes)
            makeRoom(textBytes);
        m_textBytes = textBytes;
        m_used = 0;
        if (m_keptAside)
            forgetKept();
        isEvent = false;
        isMeta = false;
        messageError = nullptr;
    }

    void resetEventPart()
    {
        captionIsNull = descriptionIsNull = sourceIsNull = true;
        caption = description = source = {};
        counter = {};
        objectListError = nullptr;
        entries.clear();
    }

    void resetMetaPart()
    {
        annotationListError = nullptr;
        annotations.clear();
    }

    /** Past this much, the room a message's texts took is given back once it is built. */
    static constexpr std::size_t kKeptTextBytes = 64 * 1024;
    /** Past this many entries or annotations, likewise their room. */
    static constexpr std::size_t kKeptItems = 1024;

    /** Gives back what a large message made the reading keep. */
    void releaseLargeRoom()
    {
        // A text this short holds too few items to have grown the lists past the bound.
        if (m_textBytes > 2 * kKeptItems)
            releaseRoom();
    }

    /** The text kept in the reading's own room, for as long as the reading holds it. */
    std::string_view keep(std::string_view text)
    {
        if (text.size() > m_room - m_used)
            return keepElsewhere(text);
        char* const start = m_texts.get() + m_used;
        if (!text.empty())
            std::memcpy(start, text.data(), text.size());
        m_used += text.size();
        return {start, text.size()};
    }

    /** The error's text kept for as long as the reading holds it. */
    const std::string* keepError(const char* text);

    /** Throws the item's failure where its reading failed at `step` or before. */
    template <class Item, class Step>
    static void checkUpTo(const Item& item, Step step)
    {
        if (item.failsAt != Step::none && item.failsAt <= step)
            fail(*item.error);
    }

    /** The value, or the reference's failure as the exception it raised. */
    template <class Value>
    static const Value& valueOf(const Read<Value>& read)
    {
        check(read.error);
        return read.value;
    }

    /** Throws the recorded failure, if there is one. */
    static void check(const std::string* error)
    {
        if (error)
            fail(*error);
    }

    [[noreturn]] static void fail(const std::string& error);

private:
    void makeRoom(std::size_t textBytes);
    void forgetKept();
    void releaseRoom();
    std::string_view keepElsewhere(std::string_view text);

    std::unique_ptr<char[]> m_texts;
    std::size_t m_room = 0;
    std::size_t m_used = 0;
    std::size_t m_textBytes = 0; //< Of the message read last.
    /** Whether anything is in the two below: rarely, so one flag spares looking in each. */
    bool m_keptAside = false;
    std::deque<std::string> m_overflow;
    std::deque<std::string> m_errors;
};

/** The failure of a builder's reading of a value, with the library's own text. */
class ReadingFailure: public std::exception
{
public:
    explicit ReadingFailure(std::string text): m_text(std::move(text)) {}
    const char* what() const noexcept override { return m_text.c_str(); }

private:
    std::string m_text;
};

} // namespace nx::vms_server_plugins::analytics::sample
