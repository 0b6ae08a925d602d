#include "translation/testing/reading_text.h"

#include <cstdio>
#include <cstring>

#include <nlohmann/json.hpp>

#include "translation/message_translation.h"
#include "translation/reference_reading.h"

namespace zelvaron::testing {

namespace {

using nx::vms_server_plugins::analytics::sample::MessageReading;

// Appends to one string, a line per call in most cases, so the order of calls is the order of the
// output.
class Writer
{
public:
    void flag(const char* name, bool value)
    {
        m_text += std::string(name) + (value ? " 1\n" : " 0\n");
    }

    // A null pointer means no error and writes nothing, so a line appears only for a value that
    // failed.
    void error(const char* name, const std::string* error)
    {
        if (error)
            m_text += std::string(name) + " error: " + *error + "\n";
    }

    // The error line, if there is one, comes before the value, which is written even after a
    // failure. What a failed read leaves in the value therefore counts in the comparison too.
    void text(const char* name, const MessageReading::Read<std::string_view>& read)
    {
        error(name, read.error);
        m_text += std::string(name) + " \"" + std::string(read.value) + "\"\n";
    }

    void number(const char* name, const MessageReading::Read<std::int32_t>& read)
    {
        error(name, read.error);
        m_text += std::string(name) + " " + std::to_string(read.value) + "\n";
    }

    /** Where an item's reading failed: the number of the value, and the error. */
    void failure(int step, const std::string* error)
    {
        // Step 0 stands for an item read without failure and adds no line.
        if (step != 0)
            m_text +=
                "fails at " + std::to_string(step) + ": " + (error ? *error : "(no error)") + "\n";
    }

    void box(const MessageReading::Corners& read)
    {
        m_text += "box";
        for (const float corner: {read.x0, read.y0, read.x1, read.y1})
        {
            // Copying the bits avoids decimal rounding and keeps values apart that compare equal:
            // 0.0 gives 00000000 and -0.0 gives 80000000, while 1.0 gives 3f800000.
            std::uint32_t bits = 0;
            std::memcpy(&bits, &corner, sizeof(bits));
            char hex[16];
            std::snprintf(hex, sizeof(hex), " %08x", bits);
            m_text += hex;
        }
        m_text += "\n";
    }

    std::string m_text;
};

void writeEventPart(Writer& out, const MessageReading& reading)
{
    out.flag("caption null", reading.captionIsNull);
    out.flag("description null", reading.descriptionIsNull);
    out.flag("source null", reading.sourceIsNull);
    out.text("caption", reading.caption);
    out.text("description", reading.description);
    out.text("source", reading.source);
    out.error("counter", reading.counter.error);
    out.flag("counter present", reading.counter.value.present);
    // The plain value is wrapped in a Read with a null error, because the counter's error has
    // already been written above.
    out.number("counter value", {reading.counter.value.value, nullptr});
    out.error("object list", reading.objectListError);
    for (const MessageReading::EventEntry& entry: reading.entries)
    {
        out.m_text += "entry\n";
        // Entry fields carry no errors of their own; the one failure of the entry is written here,
        // and the fields follow whether or not it failed.
        out.failure(static_cast<int>(entry.failsAt), entry.error);
        out.text("class", {entry.objectClass, nullptr});
        out.number("tid", {entry.trackNumber, nullptr});
        out.box(entry.box);
        out.flag("plate text", entry.hasPlateText);
        out.text("plate", {entry.plate, nullptr});
        out.text("group", {entry.group, nullptr});
    }
}

void writeMetaPart(Writer& out, const MessageReading& reading)
{
    out.error("annotation list", reading.annotationListError);
    for (const MessageReading::Annotation& annotation: reading.annotations)
    {
        out.m_text += "annotation\n";
        out.failure(static_cast<int>(annotation.failsAt), annotation.error);
        out.number("track", {annotation.trackNumber, nullptr});
        out.flag("plate", annotation.isPlate);
        out.flag("face", annotation.isFace);
        out.flag("plate text null", annotation.plateTextIsNull);
        out.flag("face null", annotation.faceIsNull);
        out.text("class", {annotation.objectClass, nullptr});
        out.box(annotation.box);
    }
}

} // namespace

std::string readingText(const MessageReading& reading)
{
    Writer out;
    out.flag("event", reading.isEvent);
    out.flag("meta", reading.isMeta);
    out.error("message", reading.messageError);
    // The parts the message has: those of the others are not read.
    if (reading.isEvent)
        writeEventPart(out, reading);
    // Not an else: a reading with both flags set gets both parts, the event part first.
    if (reading.isMeta)
        writeMetaPart(out, reading);
    return out.m_text;
}

Readings readingsOf(std::string_view text)
{
    namespace sample = nx::vms_server_plugins::analytics::sample;
    Readings readings;
    MessageReading fast;
    readings.fast = sample::MessageTranslator::readFast(text, fast);
    // A refused text leaves both strings empty, so callers must check the flag before taking equal
    // strings as agreement.
    if (!readings.fast)
        return readings;
    readings.fastText = readingText(fast);
    // The fast parser took it: valid JSON, and shallow enough for any parser.
    MessageReading reference;
    reference.reset(text.size());
    // The parsed JSON is gone when this statement ends, yet readingText() reads the views
    // afterwards, so the reading must not point into it.
    sample::readMessage(nlohmann::json::parse(text.begin(), text.end()), reference);
    readings.referenceText = readingText(reference);
    return readings;
}

} // namespace zelvaron::testing
