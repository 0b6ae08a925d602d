/*
 * Runs one message that is both an event and a detection through the three builders and checks
 * which packets come out, and in what order. The fixture repeats the dispatch order over one set
 * of caches, so a caption stored by the event-objects builder is there when the meta builder runs.
 * One test covers the full sequence, the other a failure in the first builder.
 */
#include "translation/metadata_builders.h"

#include <string>
#include <vector>

#include "translation/message_format.h"
#include "translation/test_support.h"
#include "translation/track_identity.h"

namespace nx::vms_server_plugins::analytics::sample {
namespace {

using namespace zelvaron::testing;

using namespace nx::sdk;
using namespace nx::sdk::analytics;

// An event of track 21 and a detection of the same track in one message.
constexpr char kBothKinds[] = R"({"src_uuid":"x","caption":"Zone 1","description":"d",
    "source":"zone_occupancy",
    "event":{"counter":%COUNTER%,"object_list":[
        {"tid":21,"class":"person","bbox":{"x0":0.1,"y0":0.1,"x1":0.9,"y1":0.8}}]},
    "meta":{"metadata":{"annotations":[{"track_id":21,"class":"person","bbox":[0,0,1,1]}]}}})";

std::string bothKinds(const std::string& counter)
{
    std::string text = kBothKinds;
    // 9 is the length of "%COUNTER%"; if the placeholder is renamed, this count must change with
    // it.
    text.replace(text.find("%COUNTER%"), 9, counter);
    return text;
}

/** The intake loop's dispatch of one message, pushing into the same list as the counter. */
class DispatchTest: public BuilderTest
{
protected:
    void dispatch(const nlohmann::json& message)
    {
        if (isEventMessage(message))
        {
            if (auto packet = generateEventMetadataPacket(message, m_state))
                m_pushed.push_back(std::move(packet));
            if (auto packet = generateObjectMetadataPacket(message, m_state, m_caches))
                m_pushed.push_back(std::move(packet));
        }
        // No else here: a message of both kinds must take both branches, event first, or the
        // caches are still empty for the meta builder.
        if (isMetaMessage(message))
        {
            if (auto packet = generateObjectMetadataPacket_only(message, m_state, m_caches))
                m_pushed.push_back(std::move(packet));
        }
    }
};

TEST_F(DispatchTest, PacketsFollowInOrderAndTheMetaObjectLearnsFromTheSameMessage)
{
    m_state.m_showCounter = true;
    // With this off, an annotation is kept only if its track has a cached caption, so track 21
    // passes only through the event handled just before.
    m_state.m_enableMetadata = false;
    dispatch(parse(bothKinds(R"({"value":[3]})")));

    ASSERT_EQ(m_pushed.size(), 4U);
    const auto counter = queryInterfacePtr<IObjectMetadataPacket>(m_pushed[0]);
    const auto event = queryInterfacePtr<IEventMetadataPacket>(m_pushed[1]);
    const auto eventObjects = queryInterfacePtr<IObjectMetadataPacket>(m_pushed[2]);
    const auto metaObjects = queryInterfacePtr<IObjectMetadataPacket>(m_pushed[3]);
    ASSERT_TRUE(counter && event && eventObjects && metaObjects);

    EXPECT_EQ(counter->durationUs(), 600000000);
    EXPECT_STREQ(itemsOf(*event).at(0)->typeId(), "zelvaron.plugin.evt_zone_occupancy");
    EXPECT_EQ(itemsOf(*eventObjects).at(0)->trackId(), trackUuidFor(kTrackBase, 21));
    const auto metaObject = itemsOf(*metaObjects).at(0);
    EXPECT_EQ(metaObject->trackId(), trackUuidFor(kTrackBase, 21));
    EXPECT_EQ(attributeTexts(*metaObject), std::vector<std::string>{"caption=Zone 1"});
    EXPECT_TRUE(logLines().empty());
}

TEST_F(DispatchTest, AFailingEventBuilderLeavesTheOthersAlone)
{
    // The counter is read only while this is on; otherwise the null counter would go unnoticed and
    // the event packet would be pushed.
    m_state.m_showCounter = true;
    m_state.m_enableMetadata = false;
    dispatch(parse(bothKinds("null")));

    expectOneFailureLine("generateEventMetadataPacket",
        "[json.exception.out_of_range.404] unresolved reference token 'value'");
    // The counter fails before either packet is pushed, leaving the event's objects at 0 and the
    // meta objects at 1.
    ASSERT_EQ(m_pushed.size(), 2U);
    const auto metaObjects = queryInterfacePtr<IObjectMetadataPacket>(m_pushed[1]);
    ASSERT_TRUE(metaObjects);
    // A packet is pushed even when no annotation passes, so the count is what shows that the
    // caption was cached.
    EXPECT_EQ(metaObjects->count(), 1);
}

} // namespace
} // namespace nx::vms_server_plugins::analytics::sample
