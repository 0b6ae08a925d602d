/*
 * Exercises generateObjectMetadataPacket() through the packet it returns, the three text caches it
 * fills and the line it logs on failure. eventWithObjects() wraps a list in a message, build()
 * runs the function with the fixture's state and caches, and cached() reads back what was
 * remembered for a track. Because the caches keep their content from one call to the next, a test
 * that expects a text to be absent must use a track number or caches that no earlier case has
 * filled.
 */
#include "translation/metadata_builders.h"

#include <string>
#include <vector>

#include "product/constants.h"

#include "translation/test_support.h"
#include "translation/track_identity.h"

namespace nx::vms_server_plugins::analytics::sample {
namespace {

using namespace zelvaron::testing;

using namespace nx::sdk;
using namespace nx::sdk::analytics;

// Both arguments are raw JSON: pass a text caption with its quotes, or null or 7 without them to
// get a caption of the wrong type.
std::string eventWithObjects(const std::string& objectList, const std::string& caption = "\"LPR\"")
{
    return R"({"src_uuid":"x","caption":)" + caption
        + R"(,"description":"d","source":"lpr","event":{"object_list":)" + objectList + "}}";
}

class EventObjectsTest: public BuilderTest
{
protected:
    Ptr<IObjectMetadataPacket> build(const std::string& text)
    {
        const nlohmann::json message = parse(text);
        auto packet = generateObjectMetadataPacket(message, m_state, m_caches);
        // Parsing the text again gives a fresh copy to compare with, so each call also checks that
        // missing members were not added to the message, on success and on failure alike.
        EXPECT_EQ(message, parse(text)) << "the message was changed";
        return packet;
    }

    std::string cached(LruCache& cache, std::int32_t trackNumber)
    {
        // Asking check() first separates a track that was never stored from one whose stored text
        // is empty.
        return cache.check(trackNumber) ? cache.get(trackNumber) : "<none>";
    }
};

TEST_F(EventObjectsTest, GivesOneObjectPerEntryWithWidenedBoxAndCaption)
{
    // Objects are given 0.3 s while m_enableMetadata is on and 1.2 s, four times as long, while it
    // is off.
    const struct
    {
        bool enableMetadata;
        std::int64_t durationUs;
    } settings[] = {{true, 300000}, {false, 1200000}};
    for (const auto& setting: settings)
    {
        SCOPED_TRACE(setting.enableMetadata);
        m_state.m_enableMetadata = setting.enableMetadata;
        // The track number 13003.9 is cut to 13003. The members "score" and "face" have no effect,
        // so the confidence below stays 1.0 despite the 0.9 here.
        const auto packet = build(eventWithObjects(R"([{"tid":13003.9,"class":"face",
            "score":0.9,"face":{"name":"x"},"bbox":{"x0":0.4,"y0":0.4,"x1":0.45,"y1":0.5}}])"));

        ASSERT_TRUE(packet);
        EXPECT_EQ(packet->timestampUs(), kFrameTimestampUs);
        EXPECT_EQ(packet->durationUs(), setting.durationUs);
        const auto objects = itemsOf(*packet);
        ASSERT_EQ(objects.size(), 1U);
        EXPECT_STREQ(objects[0]->typeId(), "zelvaron.plugin.obj_unregistered");
        EXPECT_EQ(objects[0]->trackId(), trackUuidFor(kTrackBase, 13003));
        EXPECT_FLOAT_EQ(objects[0]->confidence(), 1.0F);
        const Rect box = objects[0]->boundingBox();
        // The corners (0.4, 0.4) and (0.45, 0.5) move out by 0.05 on each side. The width grows
        // from 0.05 to 0.15 and the height from 0.1 to 0.2; the tolerance absorbs float rounding.
        EXPECT_NEAR(box.x, 0.35F, 1e-6);
        EXPECT_NEAR(box.y, 0.35F, 1e-6);
        EXPECT_NEAR(box.width, 0.15F, 1e-6);
        EXPECT_NEAR(box.height, 0.2F, 1e-6);

        const auto attributes = attributesOf(*objects[0]);
        ASSERT_EQ(attributes.size(), 1U);
        EXPECT_EQ(attributes[0].type, IAttribute::Type::string);
        EXPECT_EQ(attributes[0].name, "caption");
        EXPECT_EQ(attributes[0].value, "LPR");
        EXPECT_FLOAT_EQ(attributes[0].confidence, 1.0F);

        EXPECT_EQ(cached(m_captionCache, 13003), "LPR");
        // Without an lp_text neither of these caches gets an entry, not even an empty one.
        EXPECT_EQ(m_plateCache.size(), 0U);
        EXPECT_EQ(m_groupCache.size(), 0U);
    }
    EXPECT_TRUE(logLines().empty());
}

TEST_F(EventObjectsTest, PlateTextsBecomeAttributesAndAreRemembered)
{
    const struct
    {
        const char* plateMembers;
        std::vector<std::string> attributes;
        const char* plate;
        const char* group;
    } cases[] = {
        {R"("lp_text":"ABC123","lp_group_str":"VIP")", {"caption=LPR", "plate=ABC123", "group=VIP"},
            "ABC123", "VIP"},
        {R"("lp_text":"","lp_group_str":"VIP")", {"caption=LPR", "group=VIP"}, "<none>", "VIP"},
        {R"("lp_text":"ABC123","lp_group_str":"")", {"caption=LPR", "plate=ABC123"}, "ABC123",
            "<none>"},
        // Without a plate text the group is not looked at, whatever it holds.
        {R"("lp_text":null,"lp_group_str":"VIP")", {"caption=LPR"}, "<none>", "<none>"},
        {R"("lp_group_str":5)", {"caption=LPR"}, "<none>", "<none>"},
    };
    for (const auto& c: cases)
    {
        SCOPED_TRACE(c.plateMembers);
        LruCache captionCache(zelvaron::product::kTrackCacheCapacity);
        LruCache plateCache(zelvaron::product::kTrackCacheCapacity);
        LruCache groupCache(zelvaron::product::kTrackCacheCapacity);
        TranslationState state(m_trackBaseUuidText);
        // Refers to the three local caches, which is why the checks below can read the results
        // from them directly.
        TranslationCaches caches{captionCache, plateCache, groupCache};
        state.m_printPrefix = kPrintPrefix;

        // Called directly because build() would use the fixture's caches.
        const auto packet = generateObjectMetadataPacket(
            parse(eventWithObjects(std::string(R"([{"tid":11,"class":"lp",)")
                + R"("bbox":{"x0":0.1,"y0":0.1,"x1":0.9,"y1":0.8},)" + c.plateMembers + "}]")),
            state, caches);

        ASSERT_TRUE(packet);
        const auto objects = itemsOf(*packet);
        ASSERT_EQ(objects.size(), 1U);
        EXPECT_STREQ(objects[0]->typeId(), "zelvaron.plugin.obj_lp");
        // Compares whole lists, so the order caption, plate, group is checked too.
        EXPECT_EQ(attributeTexts(*objects[0]), c.attributes);
        for (const AttributeView& attribute: attributesOf(*objects[0]))
            EXPECT_EQ(attribute.type, IAttribute::Type::string);
        EXPECT_EQ(cached(captionCache, 11), "LPR");
        EXPECT_EQ(cached(plateCache, 11), c.plate);
        EXPECT_EQ(cached(groupCache, 11), c.group);
    }
    EXPECT_TRUE(logLines().empty());
}

TEST_F(EventObjectsTest, KeepsListOrderAndTheLastTextOfARepeatedTrack)
{
    // Three entries share track 7 and are not merged: each becomes an object of its own. Only the
    // cache keeps a single text per track, the last one in list order.
    const auto packet = build(eventWithObjects(R"([
        {"tid":7,"class":"car","bbox":{"x0":0.1,"y0":0.1,"x1":0.9,"y1":0.8}},
        {"tid":7,"class":"lp","bbox":{"x0":0.1,"y0":0.1,"x1":0.9,"y1":0.8},
            "lp_text":"FIRST","lp_group_str":"A"},
        {"tid":7,"class":"lp","bbox":{"x0":0.1,"y0":0.1,"x1":0.9,"y1":0.8},
            "lp_text":"SECOND","lp_group_str":"B"},
        {"tid":8,"class":"human","bbox":{"x0":true,"y0":false,"x1":1,"y1":1}}])"));

    ASSERT_TRUE(packet);
    const auto objects = itemsOf(*packet);
    ASSERT_EQ(objects.size(), 4U);
    EXPECT_STREQ(objects[0]->typeId(), "zelvaron.plugin.obj_car");
    EXPECT_STREQ(objects[1]->typeId(), "zelvaron.plugin.obj_lp");
    EXPECT_STREQ(objects[3]->typeId(), "zelvaron.plugin.obj_person");
    // The track id depends on the track number and not on the class, so a car and a plate with the
    // same number share it.
    EXPECT_EQ(objects[0]->trackId(), objects[2]->trackId());
    EXPECT_NE(objects[0]->trackId(), objects[3]->trackId());
    EXPECT_EQ(cached(m_plateCache, 7), "SECOND");
    EXPECT_EQ(cached(m_groupCache, 7), "B");
    // Booleans read as 1 and 0: corners (1, 0) to (1, 1) give a widened box at the right edge.
    EXPECT_NEAR(objects[3]->boundingBox().x, 0.85F, 1e-6);
}

TEST_F(EventObjectsTest, VisitsTheMembersOfAnObjectListInNameOrder)
{
    // The list may also be an object, whose member values are taken as entries. The JSON library
    // keeps members sorted by name, so "a" comes first although "b" is written first.
    const auto packet = build(eventWithObjects(R"({
        "b":{"tid":2,"class":"car","bbox":{"x0":0,"y0":0,"x1":1,"y1":1}},
        "a":{"tid":1,"class":"bike","bbox":{"x0":0,"y0":0,"x1":1,"y1":1}}})"));

    ASSERT_TRUE(packet);
    const auto objects = itemsOf(*packet);
    ASSERT_EQ(objects.size(), 2U);
    EXPECT_STREQ(objects[0]->typeId(), "zelvaron.plugin.obj_bike");
    EXPECT_STREQ(objects[1]->typeId(), "zelvaron.plugin.obj_car");
}

TEST_F(EventObjectsTest, AnEmptyListGivesNoPacketSilently)
{
    // The caption 5 would fail if it were read. No log line therefore shows that the empty list
    // ends the call before the caption is touched.
    const char* const cases[] = {
        R"({"caption":5,"event":{"object_list":[]}})",
        R"({"caption":5,"event":{"object_list":{}}})",
        R"({"caption":5,"event":{"object_list":null}})",
        R"({"caption":5,"event":{}})",
    };
    for (const char* text: cases)
    {
        SCOPED_TRACE(text);
        EXPECT_FALSE(build(text));
    }
    EXPECT_TRUE(logLines().empty());
    EXPECT_EQ(m_captionCache.size(), 0U);
}

TEST_F(EventObjectsTest, AFailureWritesOneLineAndGivesNoPacket)
{
    // A valid box for the rows that test something else, so that a box error cannot hide the fault
    // they are about.
    const std::string box = R"("bbox":{"x0":0.1,"y0":0.1,"x1":0.2,"y1":0.2})";
    // The expected text shows which read failed first. A list of 5 is visited as one entry and
    // fails on its type, while a null entry acts as if its members were null and fails on the
    // class. A bbox given as an array fails because 'x0' is no index, and one given as a string
    // because it cannot be stepped into. The rows with lp_text show that the group must then be a
    // text, even beside an empty plate.
    const struct
    {
        std::string text;
        const char* what;
    } cases[] = {
        {R"({"caption":"c","event":null})",
            "[json.exception.type_error.305] cannot use operator[] with a string argument with "
            "null"},
        {R"({"caption":"c","event":[{"object_list":[]}]})",
            "[json.exception.type_error.305] cannot use operator[] with a string argument with "
            "array"},
        {R"({"caption":"c","event":"e"})",
            "[json.exception.type_error.305] cannot use operator[] with a string argument with "
            "string"},
        {eventWithObjects("5"),
            "[json.exception.type_error.305] cannot use operator[] with a string argument with "
            "number"},
        {eventWithObjects("[null]"),
            "[json.exception.type_error.302] type must be string, but is null"},
        {eventWithObjects(R"([{"tid":1,)" + box + "}]"),
            "[json.exception.type_error.302] type must be string, but is null"},
        {eventWithObjects(R"([{"tid":1,"class":5,)" + box + "}]"),
            "[json.exception.type_error.302] type must be string, but is number"},
        {eventWithObjects(R"([{"class":"car",)" + box + "}]"),
            "[json.exception.type_error.302] type must be number, but is null"},
        {eventWithObjects(R"([{"tid":"1","class":"car",)" + box + "}]"),
            "[json.exception.type_error.302] type must be number, but is string"},
        {eventWithObjects(R"([{"tid":1,"class":"car"}])"),
            "[json.exception.type_error.302] type must be number, but is null"},
        {eventWithObjects(R"([{"tid":1,"class":"car","bbox":{"x0":0.1,"y0":0.1,"x1":0.2}}])"),
            "[json.exception.type_error.302] type must be number, but is null"},
        {eventWithObjects(
             R"([{"tid":1,"class":"car","bbox":{"x0":"0.1","y0":0.1,"x1":0.2,"y1":0.2}}])"),
            "[json.exception.type_error.302] type must be number, but is string"},
        {eventWithObjects(R"([{"tid":1,"class":"car","bbox":[0.1,0.1,0.2,0.2]}])"),
            "[json.exception.parse_error.109] parse error: array index 'x0' is not a number"},
        {eventWithObjects(R"([{"tid":1,"class":"car","bbox":"0.1,0.1,0.2,0.2"}])"),
            "[json.exception.out_of_range.404] unresolved reference token 'x0'"},
        {eventWithObjects(R"([{"tid":1,"class":"car",)" + box + "}]", "null"),
            "[json.exception.type_error.302] type must be string, but is null"},
        {R"({"event":{"object_list":[{"tid":1,"class":"car",)" + box + "}]}}",
            "[json.exception.type_error.302] type must be string, but is null"},
        {eventWithObjects(R"([{"tid":1,"class":"car",)" + box + "}]", "7"),
            "[json.exception.type_error.302] type must be string, but is number"},
        {eventWithObjects(R"([{"tid":1,"class":"lp","lp_text":5,)" + box + "}]"),
            "[json.exception.type_error.302] type must be string, but is number"},
        {eventWithObjects(R"([{"tid":1,"class":"lp","lp_text":"A",)" + box + "}]"),
            "[json.exception.type_error.302] type must be string, but is null"},
        {eventWithObjects(R"([{"tid":1,"class":"lp","lp_text":"","lp_group_str":[],)" + box + "}]"),
            "[json.exception.type_error.302] type must be string, but is array"},
    };
    for (const auto& c: cases)
    {
        SCOPED_TRACE(c.text);
        // expectOneFailureLine() expects a single line, so the one from the case before must be
        // gone.
        clearLog();
        EXPECT_FALSE(build(c.text));
        expectOneFailureLine("generateObjectMetadataPacket", c.what);
    }
}

TEST_F(EventObjectsTest, CacheWritesBeforeAFailureStay)
{
    // The first entry is complete, the second has a plate but no group and throws there, and the
    // third would be fine but is not reached. The object already built for track 1 is lost with
    // the packet.
    EXPECT_FALSE(build(eventWithObjects(R"([
        {"tid":1,"class":"lp","bbox":{"x0":0,"y0":0,"x1":1,"y1":1},
            "lp_text":"AAA","lp_group_str":"G"},
        {"tid":2,"class":"lp","bbox":{"x0":0,"y0":0,"x1":1,"y1":1},"lp_text":"ABC123"},
        {"tid":3,"class":"car","bbox":{"x0":0,"y0":0,"x1":1,"y1":1}}])")));

    // One line for the whole message, since the first failure ends the loop.
    EXPECT_EQ(logLines().size(), 1U);
    EXPECT_EQ(cached(m_captionCache, 1), "LPR");
    EXPECT_EQ(cached(m_plateCache, 1), "AAA");
    EXPECT_EQ(cached(m_groupCache, 1), "G");
    // The failing entry's caption and plate were stored before its group was read.
    EXPECT_EQ(cached(m_captionCache, 2), "LPR");
    EXPECT_EQ(cached(m_plateCache, 2), "ABC123");
    // The group is stored after it has been read as a text, so the failed read leaves nothing for
    // track 2.
    EXPECT_EQ(cached(m_groupCache, 2), "<none>");
    // Shows that entries behind the failing one leave no trace in the caches.
    EXPECT_EQ(cached(m_captionCache, 3), "<none>");
}

} // namespace
} // namespace nx::vms_server_plugins::analytics::sample
