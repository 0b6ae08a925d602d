/*
 * Checks which annotations of a meta message become objects, what those objects carry, and what is
 * left after bad input. Most tests go through `build`, which works on the fixture's state and
 * caches; the table of keep rules makes its own for each case, so that no case sees another's
 * entries. The last two tests observe cache look-ups indirectly: they fill a cache with 128 keys,
 * build a packet, insert one more key and see which old key was dropped.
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

// Puts `annotations` into the message as raw JSON, so a caller can pass something other than a
// list, such as `5` or `null`, and must pass valid JSON.
std::string metaWith(const std::string& annotations)
{
    return R"({"src_uuid":"x","meta":{"source":"cam","timestamp":1.5,"metadata":{"annotations":)"
        + annotations + "}}}";
}

constexpr char kBox[] = R"("bbox":[0.1,0.2,0.4,0.6])";

class MetaObjectsTest: public BuilderTest
{
protected:
    // Parses the text a second time to compare with the message after the call, which shows that
    // looking up missing members did not insert them. The check is an EXPECT because an ASSERT
    // cannot be used in a function that returns a value.
    Ptr<IObjectMetadataPacket> build(const std::string& text)
    {
        const nlohmann::json message = parse(text);
        auto packet = generateObjectMetadataPacket_only(message, m_state, m_caches);
        EXPECT_EQ(message, parse(text)) << "the message was changed";
        return packet;
    }
};

TEST_F(MetaObjectsTest, WithTheDefaultSettingsAnUnnamedTrackGivesAnEmptyPacket)
{
    // Turns the caption rule on; track 5 has no caption in the cache, so its annotation is
    // skipped.
    m_state.m_enableMetadata = false;
    const auto packet =
        build(metaWith(R"([{"track_id":5,"class":"car",)" + std::string(kBox) + "}]"));

    // Nothing passed the rules, yet the Ptr must not be empty: that result is kept for an empty
    // list or a failure.
    ASSERT_TRUE(packet);
    EXPECT_EQ(packet->timestampUs(), kFrameTimestampUs);
    EXPECT_EQ(packet->durationUs(), 1200000);
    EXPECT_EQ(packet->count(), 0);
    EXPECT_TRUE(logLines().empty());
}

TEST_F(MetaObjectsTest, AnAnnotationOfANamedTrackCarriesTheTextsOfItsEvent)
{
    m_state.m_enableMetadata = false;
    // The event has to be built first: it leaves "LPR" and "ABC123" in the caches under track 11,
    // where the meta message below finds them. Without it the caption rule would skip the
    // annotation.
    ASSERT_TRUE(generateObjectMetadataPacket(parse(R"({"caption":"LPR","event":{"object_list":[
        {"tid":11,"class":"lp","bbox":{"x0":0.1,"y0":0.1,"x1":0.9,"y1":0.8},
        "lp_text":"ABC123","lp_group_str":""}]}})"),
        m_state, m_caches));

    // The null "lp_text" does not stop this plate, because its text is already known for track 11.
    // The "score" of 0.4 is there to show that it does not become the object's confidence, which
    // stays 1.0.
    const auto packet = build(metaWith(
        R"([{"track_id":11,"class":"lp","lp_text":null,"score":0.4,)" + std::string(kBox) + "}]"));

    ASSERT_TRUE(packet);
    const auto objects = itemsOf(*packet);
    ASSERT_EQ(objects.size(), 1U);
    EXPECT_STREQ(objects[0]->typeId(), "zelvaron.plugin.obj_lp");
    EXPECT_EQ(objects[0]->trackId(), trackUuidFor(kTrackBase, 11));
    EXPECT_FLOAT_EQ(objects[0]->confidence(), 1.0F);
    // The whole list is compared, so the order, caption before plate, counts too, and an
    // additional attribute would fail the test.
    EXPECT_EQ(
        attributeTexts(*objects[0]), (std::vector<std::string>{"caption=LPR", "plate=ABC123"}));
    for (const AttributeView& attribute: attributesOf(*objects[0]))
    {
        EXPECT_EQ(attribute.type, IAttribute::Type::string);
        EXPECT_FLOAT_EQ(attribute.confidence, 1.0F);
    }
}

TEST_F(MetaObjectsTest, KeepRulesFollowTheSettingsAndTheCaches)
{
    // Each row sets the three switches and the two caches for track 5. Pairs of rows differ in one
    // condition, for example "plate unread and unknown" against "plate unread but known", so that
    // a failing row points to the rule concerned.
    const struct
    {
        const char* what;
        bool enableMetadata;
        bool skipNullPlate;
        bool skipNullFace;
        bool captioned; //< The caption cache holds the track.
        bool plated; //< The plate cache holds the track.
        // Holds no box, even for kept rows; the loop adds it where needed.
        std::string annotation; //< Members besides "track_id":5.
        bool kept;
    } cases[] = {
        {"uncaptioned track", false, false, false, false, false, R"("class":"car")", false},
        {"captioned track", false, false, false, true, false, R"("class":"car")", true},
        {"uncaptioned track with metadata on", true, false, false, false, false, R"("class":"car")",
            true},
        {"plate unread and unknown", true, true, false, true, false,
            R"("class":"lp","lp_text":null)", false},
        {"plate missing and unknown", true, true, false, true, false, R"("class":"lp")", false},
        {"plate unread, rule off", true, false, true, true, false, R"("class":"lp","lp_text":null)",
            true},
        {"plate unread but known", true, true, false, true, true, R"("class":"lp","lp_text":null)",
            true},
        {"plate read", true, true, false, false, false, R"("class":"lp","lp_text":"X")", true},
        {"plate rule is case-sensitive", true, true, false, false, false, R"("class":"LP")", true},
        {"face unanalysed", true, false, true, false, false, R"("class":"face","face":null)",
            false},
        {"face missing", true, false, true, false, false, R"("class":"face")", false},
        {"face analysed", true, false, true, false, false, R"("class":"face","face":{})", true},
        {"face unanalysed, rule off", true, true, false, false, false,
            R"("class":"face","face":null)", true},
        {"face rule is case-sensitive", true, false, true, false, false, R"("class":"Face")", true},
        // A skipped annotation is not read further: no class and no box are needed.
        {"skipped before its class", false, false, false, false, false, R"("bbox":"none")", false},
        {"skipped before its box", true, true, true, false, false, R"("class":"face")", false},
    };
    for (const auto& c: cases)
    {
        SCOPED_TRACE(c.what);
        // New caches for each row: an entry for track 5 left from an earlier row would let a later
        // annotation through.
        LruCache captionCache(zelvaron::product::kTrackCacheCapacity);
        LruCache plateCache(zelvaron::product::kTrackCacheCapacity);
        LruCache groupCache(zelvaron::product::kTrackCacheCapacity);
        if (c.captioned)
            captionCache.insertOrAssign(5, "Cap");
        if (c.plated)
            plateCache.insertOrAssign(5, "P-5");
        TranslationState state(m_trackBaseUuidText);
        TranslationCaches caches{captionCache, plateCache, groupCache};
        state.m_printPrefix = kPrintPrefix;
        state.m_enableMetadata = c.enableMetadata;
        state.m_skipNullPlateObject = c.skipNullPlate;
        state.m_skipNullFaceObject = c.skipNullFace;

        // A skipped row gets no valid box. If the builder read on after a skip, it would throw and
        // return an empty Ptr, and the check of `packet` below would catch it.
        const std::string box = c.kept ? std::string(",") + kBox : std::string();
        const auto packet = generateObjectMetadataPacket_only(
            parse(metaWith(R"([{"track_id":5,)" + c.annotation + box + "}]")), state, caches);

        ASSERT_TRUE(packet);
        // Must stop the test on a mismatch, since `at(0)` below needs an object.
        ASSERT_EQ(packet->count(), c.kept ? 1 : 0);
        if (c.kept)
        {
            // Attributes follow what the caches hold, not the annotation: the "plate read" row has
            // "lp_text" "X" but an empty plate cache, so it expects no attribute.
            std::vector<std::string> expected;
            if (c.captioned)
                expected.push_back("caption=Cap");
            if (c.plated)
                expected.push_back("plate=P-5");
            EXPECT_EQ(attributeTexts(*itemsOf(*packet).at(0)), expected);
        }
    }
    // Holds for the skipped rows with no class or an unusable box as well; reading those members
    // would have logged a failure.
    EXPECT_TRUE(logLines().empty());
}

TEST_F(MetaObjectsTest, AFaceKeptWithoutItsRuleIsAnUnregisteredObject)
{
    // With the rule on, this annotation would be skipped for its missing "face" member and its
    // type could not be seen.
    m_state.m_skipNullFaceObject = false;
    const auto packet =
        build(metaWith(R"([{"track_id":5,"class":"face",)" + std::string(kBox) + "}]"));
    ASSERT_TRUE(packet);
    EXPECT_STREQ(itemsOf(*packet).at(0)->typeId(), "zelvaron.plugin.obj_unregistered");
}

TEST_F(MetaObjectsTest, TheBoxIsTheCornersUnchanged)
{
    // Width and height are plain differences, neither sorted nor clamped: x from 0.5 to 0.4 gives
    // -0.1, and x from -0.5 to 2 gives 2.5. A fifth element is ignored, and booleans read as 1 and
    // 0, so `[true,false,1,1]` has width 0 and height 1.
    const struct
    {
        const char* bbox;
        float x, y, width, height;
    } cases[] = {
        {"[0.1,0.2,0.4,0.6]", 0.1F, 0.2F, 0.3F, 0.4F},
        {"[0.5,0.5,0.4,0.4]", 0.5F, 0.5F, -0.1F, -0.1F},
        {"[-0.5,0,2,1.5,9]", -0.5F, 0.0F, 2.5F, 1.5F},
        {"[true,false,1,1]", 1.0F, 0.0F, 0.0F, 1.0F},
        {R"({"0":0.1,"1":0.2,"2":0.4,"3":0.6})", 0.1F, 0.2F, 0.3F, 0.4F},
    };
    for (const auto& c: cases)
    {
        SCOPED_TRACE(c.bbox);
        const auto packet =
            build(metaWith(std::string(R"([{"track_id":1,"class":"car","bbox":)") + c.bbox + "}]"));
        ASSERT_TRUE(packet);
        const Rect box = itemsOf(*packet).at(0)->boundingBox();
        // A tolerance is needed because the sizes come from float subtraction: 0.4F - 0.1F need
        // not equal 0.3F exactly.
        EXPECT_NEAR(box.x, c.x, 1e-6);
        EXPECT_NEAR(box.y, c.y, 1e-6);
        EXPECT_NEAR(box.width, c.width, 1e-6);
        EXPECT_NEAR(box.height, c.height, 1e-6);
    }
}

TEST_F(MetaObjectsTest, AnEmptyListGivesNoPacketSilently)
{
    // The last case lacks "annotations" altogether, which reads as null. The same gap one level
    // higher, `{"meta":{}}`, is a failure instead, because "annotations" would then be looked up
    // in a null; the failure table below has that case.
    const char* const cases[] = {
        R"({"meta":{"metadata":{"annotations":[]}}})",
        R"({"meta":{"metadata":{"annotations":{}}}})",
        R"({"meta":{"metadata":{"annotations":null}}})",
        R"({"meta":{"metadata":{}}})",
    };
    for (const char* text: cases)
    {
        SCOPED_TRACE(text);
        EXPECT_FALSE(build(text));
    }
    // An empty Ptr alone would not tell an empty list from a failure; the silent log does.
    EXPECT_TRUE(logLines().empty());
}

TEST_F(MetaObjectsTest, AFailureWritesOneLineAndLosesTheWholePacket)
{
    const std::string box = kBox;
    // In the first row only the middle annotation is bad, and the good ones around it are lost
    // with it. For boxes, the error depends on the type: text or a number cannot be looked into
    // and gives error 404 for '0', while a short array or an object without the keys "0" to "3"
    // reads as null and gives error 302.
    const struct
    {
        std::string text;
        const char* what;
    } cases[] = {
        {metaWith(R"([{"track_id":1,"class":"car",)" + box + R"(},{"track_id":"7","class":"car",)"
             + box + R"(},{"track_id":3,"class":"car",)" + box + "}]"),
            "[json.exception.type_error.302] type must be number, but is string"},
        {metaWith(R"([{"class":"car",)" + box + "}]"),
            "[json.exception.type_error.302] type must be number, but is null"},
        {metaWith(R"([{"track_id":[1],"class":"car",)" + box + "}]"),
            "[json.exception.type_error.302] type must be number, but is array"},
        {metaWith(R"([{"track_id":1,)" + box + "}]"),
            "[json.exception.type_error.302] type must be string, but is null"},
        {metaWith(R"([{"track_id":1,"class":5,)" + box + "}]"),
            "[json.exception.type_error.302] type must be string, but is number"},
        {metaWith(R"([{"track_id":1,"class":"car"}])"),
            "[json.exception.type_error.302] type must be number, but is null"},
        {metaWith(R"([{"track_id":1,"class":"car","bbox":[0.1,0.2,0.3]}])"),
            "[json.exception.type_error.302] type must be number, but is null"},
        {metaWith(R"([{"track_id":1,"class":"car","bbox":[0.1,"0.2",0.3,0.4]}])"),
            "[json.exception.type_error.302] type must be number, but is string"},
        {metaWith(R"([{"track_id":1,"class":"car","bbox":"0.1 0.2 0.3 0.4"}])"),
            "[json.exception.out_of_range.404] unresolved reference token '0'"},
        {metaWith(R"([{"track_id":1,"class":"car","bbox":5}])"),
            "[json.exception.out_of_range.404] unresolved reference token '0'"},
        {metaWith(R"([{"track_id":1,"class":"car","bbox":{"x0":0.1,"y0":0.2,"x1":0.4,"y1":0.6}}])"),
            "[json.exception.type_error.302] type must be number, but is null"},
        {R"({"meta":null})",
            "[json.exception.type_error.305] cannot use operator[] with a string argument with "
            "null"},
        {R"({"meta":[{"metadata":{}}]})",
            "[json.exception.type_error.305] cannot use operator[] with a string argument with "
            "array"},
        {R"({"meta":{}})",
            "[json.exception.type_error.305] cannot use operator[] with a string argument with "
            "null"},
        {R"({"meta":{"metadata":5}})",
            "[json.exception.type_error.305] cannot use operator[] with a string argument with "
            "number"},
        {metaWith(R"("annotations")"),
            "[json.exception.type_error.305] cannot use operator[] with a string argument with "
            "string"},
        {metaWith("true"),
            "[json.exception.type_error.305] cannot use operator[] with a string argument with "
            "boolean"},
        {metaWith("[5]"),
            "[json.exception.type_error.305] cannot use operator[] with a string argument with "
            "number"},
        {metaWith("[null]"), "[json.exception.type_error.302] type must be number, but is null"},
    };
    for (const auto& c: cases)
    {
        SCOPED_TRACE(c.text);
        // Each row expects one line, so the line of the row before must go first.
        clearLog();
        EXPECT_FALSE(build(c.text));
        expectOneFailureLine("generateObjectMetadataPacket_only", c.what);
    }
}

TEST_F(MetaObjectsTest, ARuleLookUpCountsAsAUseEvenWhenAnotherRuleSkips)
{
    // Fills the cache in key order, which leaves key 0 as the least recently used and key 1 next.
    for (std::int32_t key = 0; key < 128; ++key)
        m_captionCache.insertOrAssign(key, "Cap");
    // Makes the builder look up key 0 in the caption cache, which moves it behind key 127 in the
    // order of eviction.
    m_state.m_enableMetadata = false;

    // Passes the caption rule (a use of key 0), then the face rule skips it.
    const auto packet = build(metaWith(R"([{"track_id":0,"class":"face"}])"));
    ASSERT_TRUE(packet);
    EXPECT_EQ(packet->count(), 0);
    EXPECT_EQ(m_captionCache.size(), 128U);

    // One key over the 128 pushes out the oldest. That is key 1 if the rule's look-up renewed key
    // 0, and key 0 if it did not.
    m_captionCache.insertOrAssign(128, "new");
    EXPECT_TRUE(m_captionCache.check(0));
    EXPECT_FALSE(m_captionCache.check(1));
}

TEST_F(MetaObjectsTest, ThePlateRuleLooksAtItsCacheOnlyForAPlateWithoutText)
{
    // The same filling as in the test above, with the opposite outcome expected: key 0 should stay
    // the oldest.
    for (std::int32_t key = 0; key < 128; ++key)
        m_plateCache.insertOrAssign(key, "ABC123");
    m_state.m_enableMetadata = true; //< The caption rule looks at no cache.

    // Not a plate: the plate rule must not touch key 0 before the face rule skips it.
    const auto packet = build(metaWith(R"([{"track_id":0,"class":"face"}])"));
    // The skip matters here: a kept object would have its attributes looked up for track 0, which
    // could renew the key apart from the plate rule.
    ASSERT_TRUE(packet);
    EXPECT_EQ(packet->count(), 0);

    // Drops key 0, provided that nothing touched it during the build; a look-up would have made
    // key 1 the one to go.
    m_plateCache.insertOrAssign(128, "new");
    EXPECT_FALSE(m_plateCache.check(0)) << "key 0 was renewed by a rule that did not apply";
    EXPECT_TRUE(m_plateCache.check(1));
}

} // namespace
} // namespace nx::vms_server_plugins::analytics::sample
