/*
 * Tests the packet check on its own first, then the checker that counts and writes its results.
 * Two builders make a valid event packet and a valid object packet, and nearly every test spoils a
 * copy of one and compares the exact fault texts. Because the starting packet has no faults,
 * whatever is reported comes from the change the test made. The fixture at the end gives the
 * checker a writer that gathers lines in a vector, so output and counts can be compared.
 */
#include "host/packet_checker.h"

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace zelvaron::host {
namespace {

using nx::sdk::IAttribute;
using ::testing::ElementsAre;

const std::string kCamera = "{5A3C1E00-2B4D-4F60-8A7B-9C0D1E2F3A4B}";
// Any value with a non-zero byte would do: the check asks just whether the track id is null.
const nx::sdk::Uuid kTrack{{0x0a, 0x1b, 0x2c, 0x3d, 0x4e, 0x5f, 0x60, 0x71, 0x82, 0x93, 0xa4, 0xb5,
    0xc6, 0xd7, 0xe8, 0xf9}};

// Declares one event type and one object type, with different ids, so that a test can use the id
// of one kind where the other is expected.
DeclaredTypes declaredTypes()
{
    return DeclaredTypes(nlohmann::ordered_json::parse(R"({
        "eventTypes": [{"id": "zelvaron.plugin.evt_intrusion", "name": "Intrusion Detection"}],
        "objectTypes": [{"id": "zelvaron.plugin.obj_person", "name": "person"}]
    })"));
}

/** An event packet and an object packet that the server takes as they are. */
ObservedPacket goodEventPacket()
{
    ObservedPacket packet;
    packet.camera = kCamera;
    packet.kind = ObservedPacket::Kind::event;
    packet.timestampUs = 1'000'000;
    packet.durationUs = 300'000;
    // The attribute is a number here and a string in the object packet, so the two builders
    // together cover both accepted attribute types.
    packet.events.push_back({"zelvaron.plugin.evt_intrusion", "Intrusion", "zone 1", true, 1.0F,
        {{"count", "3", IAttribute::Type::number, 1.0F}}});
    return packet;
}

ObservedPacket goodObjectPacket()
{
    ObservedPacket packet;
    packet.camera = kCamera;
    packet.kind = ObservedPacket::Kind::object;
    // Timestamp 0 and duration 1 are the smallest values the check accepts: it refuses a timestamp
    // below 0 and a duration of 0 or less.
    packet.timestampUs = 0;
    packet.durationUs = 1;
    ObservedObject object;
    object.typeId = "zelvaron.plugin.obj_person";
    object.trackId = kTrack;
    // Outside the frame and negative, as the plug-in may send: only NaN and infinity are faults.
    object.boundingBox = {-0.3F, 0.2F, 1.3F, -0.1F};
    object.attributes = {{"caption", "Intrusion", IAttribute::Type::string, 1.0F}};
    packet.objects.push_back(object);
    return packet;
}

TEST(PacketViolations, PacketsTheServerTakesHaveNone)
{
    EXPECT_THAT(packetViolations(goodEventPacket(), declaredTypes()), ElementsAre());
    EXPECT_THAT(packetViolations(goodObjectPacket(), declaredTypes()), ElementsAre());

    // An object packet without objects is fine as well.
    ObservedPacket empty = goodObjectPacket();
    // Without objects the per-object loop never runs, which leaves just the timestamp and duration
    // to check, and both are still valid.
    empty.objects.clear();
    EXPECT_THAT(packetViolations(empty, declaredTypes()), ElementsAre());
}

// Table-driven: each case changes one field of a valid packet and names the one text expected.
// ElementsAre() with a single element also fails on an additional fault, so a check that reports
// the same problem twice would be noticed.
TEST(PacketViolations, EachFaultIsNamed)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float infinity = std::numeric_limits<float>::infinity();
    struct Case
    {
        std::string label;
        // A function rather than a finished packet, so that each case builds its own and no change
        // reaches the next one.
        std::function<ObservedPacket()> packet;
        std::string violation;
    };
    const std::vector<Case> cases = {
        {"undeclared event type",
            []()
            {
                auto p = goodEventPacket();
                p.events[0].typeId = "zelvaron.plugin.evt_x";
                return p;
            },
            R"(event 0: type id "zelvaron.plugin.evt_x" is not declared in the manifest's "eventTypes")"},
        {"an object type is not an event type",
            []()
            {
                auto p = goodEventPacket();
                // This id is declared, but under "objectTypes". The case shows that the two lists
                // are searched separately; one merged list would let it pass.
                p.events[0].typeId = "zelvaron.plugin.obj_person";
                return p;
            },
            R"(event 0: type id "zelvaron.plugin.obj_person" is not declared in the manifest's "eventTypes")"},
        {"undeclared object type",
            []()
            {
                auto p = goodObjectPacket();
                p.objects[0].typeId = "zelvaron.plugin.obj_x";
                return p;
            },
            R"(object 0: type id "zelvaron.plugin.obj_x" is not declared in the manifest's "objectTypes")"},
        {"negative timestamp",
            []()
            {
                auto p = goodObjectPacket();
                // The nearest refused value: timestamp 0, which the builder sets, is accepted.
                p.timestampUs = -1;
                return p;
            },
            "timestamp -1 is negative"},
        {"zero object duration",
            []()
            {
                auto p = goodObjectPacket();
                p.durationUs = 0;
                return p;
            },
            "duration 0 is not positive"},
        {"zero event duration",
            []()
            {
                auto p = goodEventPacket();
                p.durationUs = 0;
                return p;
            },
            "duration 0 is not positive"},
        {"negative event duration",
            []()
            {
                auto p = goodEventPacket();
                p.durationUs = -300'000;
                return p;
            },
            "duration -300000 is not positive"},
        {"null track id",
            []()
            {
                auto p = goodObjectPacket();
                // Empty braces give a UUID whose bytes are all zero, which is the null UUID and
                // prints as the zeros expected below.
                p.objects[0].trackId = {};
                return p;
            },
            "object 0: track id {00000000-0000-0000-0000-000000000000} is null"},
        {"NaN in a box",
            [=]()
            {
                auto p = goodObjectPacket();
                // One member is bad, yet the text lists all four. The others appear as short as
                // they were written, -0.3 rather than -0.300000012, because floatText() stops at
                // the first precision that reads back exactly.
                p.objects[0].boundingBox.width = nan;
                return p;
            },
            "object 0: bounding box x -0.3, y 0.2, width nan, height -0.1 is not finite"},
        {"infinity in a box",
            [=]()
            {
                auto p = goodObjectPacket();
                // Negative, so that the sign is seen to survive in the text as "-inf".
                p.objects[0].boundingBox.y = -infinity;
                return p;
            },
            "object 0: bounding box x -0.3, y -inf, width 1.3, height -0.1 is not finite"},
        {"boolean attribute of an object",
            []()
            {
                auto p = goodObjectPacket();
                p.objects[0].attributes[0].type = IAttribute::Type::boolean;
                return p;
            },
            R"(object 0: attribute "caption" has the type boolean, not string or number)"},
        {"undefined attribute of an event",
            []()
            {
                auto p = goodEventPacket();
                // Spoils an event's attribute where the case before spoils an object's, so both
                // calls of checkAttributes() are covered.
                p.events[0].attributes[0].type = IAttribute::Type::undefined;
                return p;
            },
            R"(event 0: attribute "count" has the type undefined, not string or number)"},
    };
    for (const Case& c: cases)
    {
        // Adds the label to a failure message; without it a failure in this loop wouldn't say
        // which case it came from.
        SCOPED_TRACE(c.label);
        EXPECT_THAT(packetViolations(c.packet(), declaredTypes()), ElementsAre(c.violation));
    }
}

// The packet's own fault comes first, then those of object 1, type id before track id. Object 0
// stays valid and adds nothing, so the index 1 in the texts is the object's position and not a
// count of faulty objects.
TEST(PacketViolations, SeveralFaultsAreListedInItemOrder)
{
    ObservedPacket packet = goodObjectPacket();
    packet.timestampUs = -5;
    // Copied before the changes below, so object 0 keeps its declared type and its track id.
    packet.objects.push_back(packet.objects[0]);
    packet.objects[1].typeId = "other";
    packet.objects[1].trackId = {};
    EXPECT_THAT(packetViolations(packet, declaredTypes()),
        ElementsAre("timestamp -5 is negative",
            R"(object 1: type id "other" is not declared in the manifest's "objectTypes")",
            "object 1: track id {00000000-0000-0000-0000-000000000000} is null"));
}

class PacketCheckerTest: public ::testing::Test
{
protected:
    PacketCheckerTest():
        m_checker(
            [this](const std::string& line)
            {
                m_lines.push_back(line);
            })
    {}

    std::vector<std::string> m_lines;
    PacketChecker m_checker;
};

TEST_F(PacketCheckerTest, WritesOneLinePerFaultWithCameraAndSequenceAndCountsThem)
{
    m_checker.setDeclaredTypes(kCamera, declaredTypes());
    ObservedPacket bad = goodObjectPacket();
    // Set by hand, as no dispatcher numbers the packets here; it must come back as "#17" in both
    // lines.
    bad.sequence = 17;
    bad.durationUs = 0;
    bad.objects[0].typeId = "zelvaron.plugin.obj_car";
    // A valid packet goes first: it must add neither a line nor a count.
    m_checker.onPacket(goodEventPacket());
    m_checker.onPacket(bad);

    EXPECT_THAT(m_lines,
        ElementsAre("camera " + kCamera + ": packet #17: duration 0 is not positive",
            "camera " + kCamera
                + ": packet #17: object 0: type id \"zelvaron.plugin.obj_car\" is not"
                  " declared in the manifest's \"objectTypes\""));
    // Two faults in one packet count as 2. The total equals the camera's own count because no
    // other camera has sent anything.
    EXPECT_EQ(m_checker.violationCount(), 2u);
    EXPECT_EQ(m_checker.violationCount(kCamera), 2u);
    EXPECT_EQ(m_checker.violationCount("{other}"), 0u);
}

TEST_F(PacketCheckerTest, CameraWithoutDeclaredTypesDeclaresNothing)
{
    // Types are declared for a different camera than the one that sends, so the packet fails even
    // though its type id is known elsewhere: declarations aren't shared between cameras.
    m_checker.setDeclaredTypes(kCamera, declaredTypes());
    ObservedPacket packet = goodEventPacket();
    packet.camera = "{B0000000-0000-4000-8000-000000000000}";
    m_checker.onPacket(packet);
    // Compares a part of the line, as the test is about the fault and not about the camera and
    // number in front of it.
    EXPECT_THAT(m_lines,
        ElementsAre(::testing::HasSubstr(
            "event 0: type id \"zelvaron.plugin.evt_intrusion\" is not declared")));
}

TEST_F(PacketCheckerTest, UnrecognisedPacketCountsWithoutASecondLine)
{
    // The text is arbitrary: the checker ignores it and just counts.
    m_checker.onUnrecognisedPacket(kCamera, "a metadata packet that is neither");
    EXPECT_TRUE(m_lines.empty());
    EXPECT_EQ(m_checker.violationCount(kCamera), 1u);
}

} // namespace
} // namespace zelvaron::host
