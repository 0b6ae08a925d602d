/*
 * Checks the JSON line, the float and UUID texts and the copying of SDK packets. The writer is
 * tested in two ways: against lines spelled out by hand, and against slower reference versions
 * built on the C library and nlohmann::json, fed with edge cases and random values. The random
 * generators have fixed seeds, so a failure repeats on the next run. Small fake packets then stand
 * in for the plug-in's side, to show which items are copied and that the reference counts end
 * where they began.
 */
#include "host/observed_packet.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <nx/sdk/ptr.h>
#include <nx/sdk/ref_countable.h>

#include "host/json_text.h"
#include "host/uuid_text.h"

namespace zelvaron::host {
namespace {

using namespace nx::sdk;
using namespace nx::sdk::analytics;

// The quotes in the caption need escaping, and the attribute named "ignored" must leave no trace
// in the line, since events are written without attributes.
ObservedPacket eventPacket()
{
    ObservedPacket packet;
    packet.camera = "{5A3C1E00-2B4D-4F60-8A7B-9C0D1E2F3A4B}";
    packet.kind = ObservedPacket::Kind::event;
    packet.timestampUs = 1'700'000'000'123'456;
    packet.durationUs = 0;
    packet.events.push_back({"zelvaron.plugin.evt_intrusion", "Intrusion \"A\"", "zone 1", true,
        1.0F, {{"ignored", "x", IAttribute::Type::string, 1.0F}}});
    return packet;
}

// None of the box's four numbers is exact in binary, so each would show stray digits if it were
// merely widened to double. Two attributes make the comma between list entries visible.
ObservedPacket objectPacket()
{
    ObservedPacket packet;
    packet.camera = "{5A3C1E00-2B4D-4F60-8A7B-9C0D1E2F3A4B}";
    packet.kind = ObservedPacket::Kind::object;
    packet.timestampUs = 42;
    packet.durationUs = 33'000;
    ObservedObject object;
    object.typeId = "zelvaron.plugin.obj_person";
    object.trackId = Uuid{{0x0a, 0x1b, 0x2c, 0x3d, 0x4e, 0x5f, 0x60, 0x71, 0x82, 0x93, 0xa4, 0xb5,
        0xc6, 0xd7, 0xe8, 0xf9}};
    object.boundingBox = Rect{0.1F, 0.2F, 0.3F, 0.7F};
    object.confidence = 1.0F;
    object.attributes = {
        {"Plate", "AB 123", IAttribute::Type::string, 1.0F},
        {"Count", "3", IAttribute::Type::number, 0.5F},
    };
    packet.objects.push_back(object);
    return packet;
}

TEST(JsonLine, EventPacketHasExactMembersInOrder)
{
    // The expected text is in raw literals, so the backslashes around A are real characters of the
    // output. A whole float keeps its fraction, 1.0 and not 1.
    EXPECT_EQ(toJsonLine(eventPacket()),
        R"({"camera":"{5A3C1E00-2B4D-4F60-8A7B-9C0D1E2F3A4B}","packet":"event",)"
        R"("timestampUs":1700000000123456,"durationUs":0,"events":[{"typeId":)"
        R"("zelvaron.plugin.evt_intrusion","caption":"Intrusion \"A\"","description":"zone 1",)"
        R"("isActive":true,"confidence":1.0}]})");
}

TEST(JsonLine, ObjectPacketHasExactMembersInOrder)
{
    EXPECT_EQ(toJsonLine(objectPacket()),
        R"({"camera":"{5A3C1E00-2B4D-4F60-8A7B-9C0D1E2F3A4B}","packet":"object",)"
        R"("timestampUs":42,"durationUs":33000,"objects":[{"typeId":"zelvaron.plugin.obj_person",)"
        R"("trackId":"{0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9}","boundingBox":)"
        R"({"x":0.1,"y":0.2,"width":0.3,"height":0.7},"confidence":1.0,"attributes":[)"
        R"({"name":"Plate","value":"AB 123","type":"string","confidence":1.0},)"
        R"({"name":"Count","value":"3","type":"number","confidence":0.5}]}]})");
}

TEST(JsonLine, EmptyPacketsAndInvalidTextStillGiveOneLine)
{
    ObservedPacket packet = objectPacket();
    // The kind stays object, so the list must still appear, as [].
    packet.objects.clear();
    packet.camera = "bad \xff byte\n";
    const std::string line = toJsonLine(packet);
    EXPECT_EQ(line.find('\n'), std::string::npos);
    // The single byte FF becomes the three bytes of U+FFFD, and the newline becomes a backslash
    // and an n. The latter is what keeps one packet on one line.
    EXPECT_NE(line.find("\"camera\":\"bad \xEF\xBF\xBD byte\\n\""), std::string::npos) << line;
    EXPECT_NE(line.find(R"("objects":[])"), std::string::npos) << line;
}

TEST(ShortestDouble, FloatsPrintWithTheirOwnDigits)
{
    // Includes both zero and a negative value, a fraction that needs eight digits, an exponent
    // form, and 2^24, the end of the range in which a float holds every integer.
    const std::vector<std::pair<float, std::string>> cases = {
        {0.1F, "0.1"},
        {1.0F, "1.0"},
        {0.0F, "0.0"},
        {0.333333343F, "0.33333334"},
        {1e-7F, "1e-07"},
        {16777216.0F, "16777216.0"},
        {-0.75F, "-0.75"},
    };
    for (const auto& [value, text]: cases)
    {
        EXPECT_EQ(nlohmann::json(shortestDouble(value)).dump(), text) << value;
        // Short digits are of use only if they still lead back to the very same float.
        EXPECT_EQ(static_cast<float>(shortestDouble(value)), value);
    }
}

// The plainest way to the same double: print with more and more digits until one reads back.
double referenceShortestDouble(float value)
{
    // NaN equals nothing, itself included, so the comparison in the loop below could never succeed
    // for it.
    if (!std::isfinite(value))
        return static_cast<double>(value);
    char buffer[32];
    // Nine significant digits are enough to identify any float, so the loop ends with a match at
    // the latest there. It starts from one digit, so the first match is the shortest: 0.1F stops
    // at precision 1 with "0.1".
    for (int precision = 1; precision <= 9; ++precision)
    {
        std::snprintf(buffer, sizeof(buffer), "%.*g", precision, static_cast<double>(value));
        if (std::strtof(buffer, nullptr) == value)
            break;
    }
    return std::strtod(buffer, nullptr);
}

TEST(ShortestDouble, AgreesWithPrintingDigitByDigitForAnyFloat)
{
    // Both zeros, the smallest subnormal, the smallest normal and the largest float, and values at
    // the edge of whole-number precision. 16777217 has no float of its own and is rounded to
    // 16777216.
    std::vector<float> values = {
        0.0F, -0.0F, 1e-45F, 1.17549435e-38F, 3.40282347e38F, 0.2F, 8388608.0F, 16777217.0F};
    // Around powers of two, where the interval of a float is lopsided.
    for (int exponent = -149; exponent <= 127; ++exponent)
    {
        const float power = std::ldexp(1.0F, exponent);
        values.push_back(power);
        // Below 1.0 the next float is 2^-24 away, above it 2^-23, so the decimals that read back
        // as 1.0 reach further up than down.
        values.push_back(std::nextafter(power, 0.0F));
        values.push_back(std::nextafter(power, HUGE_VALF));
    }
    // Integers, which the writer takes apart from the rest.
    for (int i = -16777216; i <= 16777216; i += 1021)
        values.push_back(static_cast<float>(i));
    // Each of the 30000 rounds adds two values: one from 32 random bits, which covers all
    // exponents and both signs, and one multiple of 0.00001 from 0 up to 0.99999.
    std::mt19937 random(99);
    for (int i = 0; i < 30000; ++i)
    {
        const std::uint32_t bits = random();
        float value = 0;
        // Copying the bytes reads the bits as a float without breaking the aliasing rules, as a
        // pointer cast would.
        std::memcpy(&value, &bits, sizeof(value));
        values.push_back(value);
        values.push_back(static_cast<float>(random() % 100000) / 100000.0F); //< Box corners.
    }
    for (const float value: values)
    {
        // A NaN has many bit patterns and need not keep its own, so the byte comparison below does
        // not suit it; one is checked after the loop.
        if (std::isnan(value))
            continue;
        const double expected = referenceShortestDouble(value);
        const double got = shortestDouble(value);
        // Bytes are compared because == holds 0.0 and -0.0 equal, and the sign of zero must
        // survive.
        ASSERT_TRUE(std::memcmp(&expected, &got, sizeof(got)) == 0)
            << value << ": " << got << " instead of " << expected;
        std::string text;
        appendJsonFloat(text, value);
        // Also ties the text writer to the library's format. For the infinities among the random
        // bits both must write null.
        ASSERT_EQ(text, nlohmann::json(expected).dump()) << value;
    }
    EXPECT_TRUE(std::isnan(shortestDouble(std::nanf(""))));
}

// The line as a JSON value of the library, dumped: what the writer must match byte for byte.
std::string referenceJsonLine(const ObservedPacket& packet)
{
    using Json = nlohmann::ordered_json;
    // The reference shares attributeTypeName and shortestDouble with the writer, so a mistake in
    // either would show on both sides. The tests with spelled-out lines are what pin their
    // results.
    const auto attributes = [](const std::vector<ObservedAttribute>& list)
    {
        // Starts as an array because a default Json value is null, and an empty list would then be
        // dumped as null instead of [].
        Json array = Json::array();
        for (const ObservedAttribute& attribute: list)
        {
            Json entry;
            entry["name"] = attribute.name;
            entry["value"] = attribute.value;
            entry["type"] = attributeTypeName(attribute.type);
            entry["confidence"] = shortestDouble(attribute.confidence);
            array.push_back(std::move(entry));
        }
        return array;
    };
    // ordered_json keeps members in the order they are assigned here; the plain json type would
    // sort them by name and no line would match.
    Json line;
    line["camera"] = packet.camera;
    line["packet"] = packet.kind == ObservedPacket::Kind::event ? "event" : "object";
    line["timestampUs"] = packet.timestampUs;
    line["durationUs"] = packet.durationUs;
    if (packet.kind == ObservedPacket::Kind::event)
    {
        Json events = Json::array();
        for (const ObservedEvent& event: packet.events)
        {
            Json entry;
            entry["typeId"] = event.typeId;
            entry["caption"] = event.caption;
            entry["description"] = event.description;
            entry["isActive"] = event.isActive;
            entry["confidence"] = shortestDouble(event.confidence);
            events.push_back(std::move(entry));
        }
        line["events"] = std::move(events);
    }
    else
    {
        Json objects = Json::array();
        for (const ObservedObject& object: packet.objects)
        {
            Json entry;
            entry["typeId"] = object.typeId;
            entry["trackId"] = uuidText(object.trackId);
            Json box;
            box["x"] = shortestDouble(object.boundingBox.x);
            box["y"] = shortestDouble(object.boundingBox.y);
            box["width"] = shortestDouble(object.boundingBox.width);
            box["height"] = shortestDouble(object.boundingBox.height);
            entry["boundingBox"] = std::move(box);
            entry["confidence"] = shortestDouble(object.confidence);
            entry["attributes"] = attributes(object.attributes);
            objects.push_back(std::move(entry));
        }
        line["objects"] = std::move(objects);
    }
    // -1 asks for one line without spaces and false leaves non-ASCII text unescaped. The replace
    // handler turns invalid UTF-8 into U+FFFD, where the default one would throw.
    return line.dump(-1, ' ', false, Json::error_handler_t::replace);
}

TEST(JsonLine, AnyPacketGivesTheLineTheLibraryWouldWrite)
{
    std::mt19937 random(5);
    const auto anyText = [&random]()
    {
        // Covers empty, quoted, accented, invalid and control-character text. The literal with FF
        // FE is split because b, a and d are hexadecimal digits and would otherwise be read as
        // part of the escape.
        static const char* const kTexts[] = {"", "zelvaron.plugin.obj_person", "Gate \"1\"",
            "caf\xC3\xA9",
            "\xFF\xFE"
            "bad",
            "line\nbreak\t", "7ABC123"};
        return std::string(kTexts[random() % 7]);
    };
    const auto anyFloat = [&random]()
    {
        // NaN and the infinities are included because JSON has no number for them: the library
        // writes null, and the writer has to do the same.
        static const float kFloats[] = {
            0.0F, 1.0F, 0.15F, -0.25F, 1e-7F, 0.333333343F, NAN, INFINITY, -INFINITY, 123456.789F};
        return kFloats[random() % 10];
    };
    const auto anyAttributes = [&]()
    {
        std::vector<ObservedAttribute> attributes(random() % 4);
        for (ObservedAttribute& attribute: attributes)
        {
            attribute = {
                anyText(), anyText(), static_cast<IAttribute::Type>(random() % 5), anyFloat()};
        }
        return attributes;
    };
    for (int round = 0; round < 2000; ++round)
    {
        ObservedPacket packet;
        packet.camera = anyText();
        packet.kind = random() % 2 ? ObservedPacket::Kind::event : ObservedPacket::Kind::object;
        // Shifts the 32-bit random number to the range from -2^31 to 2^31 - 1, so negative
        // timestamps are written too.
        packet.timestampUs = static_cast<std::int64_t>(random()) - (1LL << 31);
        packet.durationUs = static_cast<std::int64_t>(random() % 2000000);
        // Zero to three items go into both lists whatever the kind is, so a writer that looked at
        // the wrong list would be caught.
        for (unsigned i = random() % 4; i > 0; --i)
        {
            packet.events.push_back(
                {anyText(), anyText(), anyText(), random() % 2 == 0, anyFloat(), anyAttributes()});
            ObservedObject object;
            object.typeId = anyText();
            for (std::uint8_t& byte: object.trackId.bytes)
                byte = static_cast<std::uint8_t>(random());
            object.boundingBox = Rect{anyFloat(), anyFloat(), anyFloat(), anyFloat()};
            object.confidence = anyFloat();
            object.attributes = anyAttributes();
            packet.objects.push_back(object);
        }
        ASSERT_EQ(toJsonLine(packet), referenceJsonLine(packet)) << "round " << round;
    }
}

TEST(UuidText, UpperCaseBracedAndRecognised)
{
    Uuid uuid;
    // The bytes F0 to FF are all different, so any swapped pair shows in the text, and their
    // letters show the upper case.
    for (std::size_t i = 0; i < uuid.bytes.size(); ++i)
        uuid.bytes[i] = static_cast<std::uint8_t>(0xF0 + i);
    const std::string text = uuidText(uuid);
    EXPECT_EQ(text, "{F0F1F2F3-F4F5-F6F7-F8F9-FAFBFCFDFEFF}");
    EXPECT_TRUE(isBracedUuidText(text));
    EXPECT_EQ(uuidText(Uuid{}), "{00000000-0000-0000-0000-000000000000}");
}

// A packet of the plug-in's side, to see what the host copies from the interfaces.
class TestObject: public RefCountable<IObjectMetadata>
{
public:
    // The worst answers an item may give: a null text, and two attributes counted of which neither
    // is handed out.
    const char* typeId() const override { return nullptr; }
    float confidence() const override { return 0.5F; }
    int attributeCount() const override { return 2; }
    const IAttribute* attribute(int) const override { return nullptr; }
    Uuid trackId() const override { return Uuid{}; }
    Rect boundingBox() const override { return Rect{0, 0, 1, 1}; }
};

// Counts three objects but has one only at index 1, so the host has to skip a gap before it and
// another after it.
class TestObjectPacket: public RefCountable<IObjectMetadataPacket>
{
public:
    std::int64_t timestampUs() const override { return 7; }
    std::int64_t durationUs() const override { return 8; }
    int count() const override { return 3; }
    const IObjectMetadata* at(int index) const override
    {
        // shareToPtr adds a reference and releasePtr passes it to the caller, who must release it.
        // Returning the bare pointer would let the host's release use up the packet's own
        // reference.
        return index == 1 ? shareToPtr(m_object.get()).releasePtr() : nullptr;
    }
    Ptr<TestObject> m_object = makePtr<TestObject>();
};

// Implements the base interface alone, so both of observePacket's queries fail.
class TestPlainPacket: public RefCountable<IMetadataPacket>
{
public:
    std::int64_t timestampUs() const override { return 1; }
    std::int64_t durationUs() const override { return 0; }
};

TEST(ObservePacket, SkipsMissingItemsAndReadsNullTextsAsEmpty)
{
    const auto packet = makePtr<TestObjectPacket>();
    const auto observed = observePacket("cam", *packet);
    ASSERT_TRUE(observed);
    EXPECT_EQ(observed->kind, ObservedPacket::Kind::object);
    EXPECT_EQ(observed->timestampUs, 7);
    EXPECT_EQ(observed->durationUs, 8);
    ASSERT_EQ(observed->objects.size(), 1u);
    EXPECT_EQ(observed->objects[0].typeId, "");
    EXPECT_TRUE(observed->objects[0].attributes.empty());
    // Holds only if the stored line was made after the copying was complete.
    EXPECT_EQ(observed->jsonLine, toJsonLine(*observed));
    // Every reference the host took on the way was given back.
    EXPECT_EQ(packet->refCount(), 1);
    // The one reference left is the packet's own m_object; a forgotten release would leave 2.
    EXPECT_EQ(packet->m_object->refCount(), 1);
}

TEST(ObservePacket, NeitherKindGivesNothing)
{
    const auto packet = makePtr<TestPlainPacket>();
    EXPECT_FALSE(observePacket("cam", *packet));
    // The failed queries must leave the count alone as well.
    EXPECT_EQ(packet->refCount(), 1);
}

} // namespace
} // namespace zelvaron::host
