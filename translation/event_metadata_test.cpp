/*
 * Exercises generateEventMetadataPacket() through its two outputs, the event packet it returns and
 * the counter packet it pushes through the state's callback. A test builds message text, parses
 * it, calls the function with m_state, then inspects the returned packet, m_pushed and the log
 * lines. expectEvent() and expectCounter() hold the values that stay fixed for messages from
 * eventMessage(), so the tests name just what varies. Pushed packets and log lines pile up within
 * a test, so a loop that expects an exact number per case has to clear them before each call.
 */
#include "translation/metadata_builders.h"

#include <optional>
#include <string>

#include <nx/sdk/analytics/i_metadata_packet.h>

#include "translation/test_support.h"

namespace nx::vms_server_plugins::analytics::sample {
namespace {

using namespace zelvaron::testing;

using namespace nx::sdk;
using namespace nx::sdk::analytics;

// Both arguments are pasted in as raw JSON, so a text caption must bring its own quotes. The
// description and source are fixed here, and expectEvent() relies on both; change them together.
std::string eventMessage(const std::string& eventMember, const std::string& caption = "\"Count\"")
{
    return R"({"src_uuid":"x","timestamp":123,"caption":)" + caption
        + R"(,"description":"People in zone","source":"people_counting","event":)" + eventMember
        + "}";
}

class EventMetadataTest: public BuilderTest
{
protected:
    /** Expects the returned packet to hold the one event of eventMessage(). */
    void expectEvent(const Ptr<IEventMetadataPacket>& packet, const std::string& caption)
    {
        // A failed ASSERT leaves this helper but not the calling test. It is needed here because
        // the following lines dereference the packet, and the size check below guards events[0] in
        // the same way.
        ASSERT_TRUE(packet);
        EXPECT_EQ(packet->timestampUs(), kFrameTimestampUs);
        EXPECT_EQ(packet->durationUs(), 300000);
        const auto events = itemsOf(*packet);
        ASSERT_EQ(events.size(), 1U);
        EXPECT_STREQ(events[0]->typeId(), "zelvaron.plugin.evt_people_counting");
        EXPECT_EQ(events[0]->caption(), caption);
        EXPECT_STREQ(events[0]->description(), "People in zone");
        EXPECT_TRUE(events[0]->isActive());
        EXPECT_FLOAT_EQ(events[0]->confidence(), 1.0F);
        // The counter value must not leak into the event, neither as an attribute nor in the
        // caption.
        EXPECT_EQ(events[0]->attributeCount(), 0);
    }

    /** Expects exactly one counter packet pushed, showing the value under the caption. */
    void expectCounter(const std::string& caption, const std::string& value)
    {
        // Counts everything pushed since m_pushed was last cleared, so a caller that builds more
        // than one event must clear it in between.
        ASSERT_EQ(m_pushed.size(), 1U);
        // The callback receives a plain IMetadataPacket, so asking for the object interface is
        // what shows which kind of packet was pushed.
        const auto packet = queryInterfacePtr<IObjectMetadataPacket>(m_pushed[0]);
        ASSERT_TRUE(packet);
        EXPECT_EQ(packet->timestampUs(), kFrameTimestampUs);
        // 600 seconds, against 0.3 seconds for the event: the number has to outlive the event that
        // brought it.
        EXPECT_EQ(packet->durationUs(), 600000000);
        const auto objects = itemsOf(*packet);
        ASSERT_EQ(objects.size(), 1U);
        EXPECT_STREQ(objects[0]->typeId(), "zelvaron.plugin.obj_counter");
        EXPECT_EQ(objects[0]->trackId(), m_state.m_counterTrackId);
        // The box is fixed and does not come from the message: 5 % of the frame from the left and
        // top edges, and 0.1 % of it in size.
        const Rect box = objects[0]->boundingBox();
        EXPECT_FLOAT_EQ(box.x, 0.05F);
        EXPECT_FLOAT_EQ(box.y, 0.05F);
        EXPECT_FLOAT_EQ(box.width, 0.001F);
        EXPECT_FLOAT_EQ(box.height, 0.001F);
        const auto attributes = attributesOf(*objects[0]);
        ASSERT_EQ(attributes.size(), 1U);
        EXPECT_EQ(attributes[0].type, IAttribute::Type::number);
        EXPECT_EQ(attributes[0].name, caption);
        EXPECT_EQ(attributes[0].value, value);
        EXPECT_FLOAT_EQ(attributes[0].confidence, 1.0F);
    }
};

TEST_F(EventMetadataTest, GivesOneActiveEventOfTheMappedType)
{
    // The message does carry a readable counter, so the empty m_pushed below is due to the setting
    // and not to a missing value.
    const auto message = parse(eventMessage(R"({"counter":{"value":[5]}})"));
    const auto packet = generateEventMetadataPacket(message, m_state);

    expectEvent(packet, "Count");
    EXPECT_TRUE(m_pushed.empty()); //< The counter is off by default.
    EXPECT_TRUE(logLines().empty());
}

TEST_F(EventMetadataTest, TypeIdFollowsTheSource)
{
    // The type id is not simply a prefix plus the source: "lpr_whitelist" becomes evt_lpr. A
    // source without a mapping still gives an event, of type evt_unregistered.
    const struct
    {
        const char* source;
        const char* typeId;
    } cases[] = {
        {"intrusion", "zelvaron.plugin.evt_intrusion"},
        {"lpr_whitelist", "zelvaron.plugin.evt_lpr"},
        {"something_new", "zelvaron.plugin.evt_unregistered"},
        {"", "zelvaron.plugin.evt_unregistered"},
    };
    for (const auto& c: cases)
    {
        SCOPED_TRACE(c.source);
        auto message = parse(eventMessage("{}"));
        message["source"] = c.source;
        const auto packet = generateEventMetadataPacket(message, m_state);
        ASSERT_TRUE(packet);
        // at(0) throws on an empty list, so a packet without events fails the test instead of
        // reading past the end.
        EXPECT_STREQ(itemsOf(*packet).at(0)->typeId(), c.typeId);
    }
}

TEST_F(EventMetadataTest, PushesACounterObjectWhileTheCounterIsShown)
{
    m_state.m_showCounter = true;
    // Numbers are cut towards zero, so 12.9 shows 12 and -3.7 shows -3, not -4; booleans count as
    // 1 and 0. Zero is a value like the others and is shown. The path step "0" also matches an
    // object member of that name, hence 42. A null or missing value on a path that can still be
    // followed drops the counter but keeps the event.
    const struct
    {
        const char* eventMember;
        std::optional<std::string> shown; //< Nothing: no counter packet.
    } cases[] = {
        {R"({"counter":{"value":[1622,7]}})", "1622"},
        {R"({"counter":{"value":[12.9]}})", "12"},
        {R"({"counter":{"value":[-3.7]}})", "-3"},
        {R"({"counter":{"value":[true]}})", "1"},
        {R"({"counter":{"value":[false]}})", "0"},
        {R"({"counter":{"value":[-3]}})", "-3"},
        {R"({"counter":{"value":[0]}})", "0"},
        {R"({"counter":{"value":{"0":42}}})", "42"},
        {R"({"counter":{"value":[null]}})", std::nullopt},
        {R"({"counter":{"value":[]}})", std::nullopt},
        {R"({"counter":{"value":{"1":42}}})", std::nullopt},
        {R"({"counter":{}})", std::nullopt},
        {R"({"object_list":[]})", std::nullopt},
    };
    for (const auto& c: cases)
    {
        SCOPED_TRACE(c.eventMember);
        // expectCounter() wants exactly one packet, so the one from the case before must go.
        m_pushed.clear();
        const auto packet =
            generateEventMetadataPacket(parse(eventMessage(c.eventMember)), m_state);

        expectEvent(packet, "Count"); //< The caption never carries the number.
        if (c.shown)
            expectCounter("Count", *c.shown);
        else
            EXPECT_TRUE(m_pushed.empty());
    }
    EXPECT_TRUE(logLines().empty());
}

TEST_F(EventMetadataTest, AllCountersOfAnAgentShareOneTrackAndTakeTheCaptionAsName)
{
    m_state.m_showCounter = true;
    // The returned event is dropped on purpose; just the pushed counters matter here.
    generateEventMetadataPacket(
        parse(eventMessage(R"({"counter":{"value":[1]}})", "\"In\"")), m_state);
    generateEventMetadataPacket(
        parse(eventMessage(R"({"counter":{"value":[2]}})", "\"\"")), m_state);

    // Nothing was cleared between the calls, so both counters are here in push order. Sharing a
    // track id is what lets the second replace the first on screen.
    ASSERT_EQ(m_pushed.size(), 2U);
    const auto first = itemsOf(*queryInterfacePtr<IObjectMetadataPacket>(m_pushed[0]));
    const auto second = itemsOf(*queryInterfacePtr<IObjectMetadataPacket>(m_pushed[1]));
    EXPECT_EQ(first.at(0)->trackId(), second.at(0)->trackId());
    EXPECT_EQ(attributeTexts(*first.at(0)), std::vector<std::string>{"In=1"});
    EXPECT_EQ(attributeTexts(*second.at(0)), std::vector<std::string>{"=2"});
}

TEST_F(EventMetadataTest, ANullOrMissingTextGivesNoEventSilently)
{
    m_state.m_showCounter = true;
    // The first three rows hold a counter that would fail if it were read while shown. Their
    // silence proves that the null test on the texts comes before the counter lookup.
    const char* const cases[] = {
        R"({"caption":null,"description":"d","source":"fire","event":{"counter":null}})",
        R"({"caption":"c","description":null,"source":"fire","event":{"counter":null}})",
        R"({"caption":"c","description":"d","source":null,"event":{"counter":null}})",
        R"({"description":"d","source":"fire","event":{}})",
        R"({"caption":"c","source":"fire","event":{}})",
        R"({"caption":"c","description":"d","event":{}})",
        // The null test comes before any text is read.
        R"({"caption":5,"description":"d","source":null,"event":{}})",
    };
    for (const char* text: cases)
    {
        SCOPED_TRACE(text);
        EXPECT_FALSE(generateEventMetadataPacket(parse(text), m_state));
    }
    EXPECT_TRUE(m_pushed.empty());
    EXPECT_TRUE(logLines().empty());
}

TEST_F(EventMetadataTest, AFailureWritesOneLineAndGivesNothing)
{
    // Rows with showCounter off fail on a text member, the others on the counter. The path is
    // /event/counter/value/0: a null or plain value in its way gives "unresolved reference token",
    // an array met by a name gives the parse error, and a found value of the wrong type gives
    // error 302, so the text "7" is not converted. The wording is the JSON library's own and has
    // to be updated if the library changes it.
    const struct
    {
        const char* text;
        bool showCounter;
        const char* what;
    } cases[] = {
        {R"({"caption":5,"description":"d","source":"fire","event":{}})", false,
            "[json.exception.type_error.302] type must be string, but is number"},
        {R"({"caption":"c","description":true,"source":"fire","event":{}})", false,
            "[json.exception.type_error.302] type must be string, but is boolean"},
        {R"({"caption":"c","description":"d","source":["fire"],"event":{}})", false,
            "[json.exception.type_error.302] type must be string, but is array"},
        // The source is read before the caption.
        {R"({"caption":1,"description":"d","source":{},"event":{}})", false,
            "[json.exception.type_error.302] type must be string, but is object"},
        {R"({"caption":"c","description":"d","source":"fire","event":{"counter":null}})", true,
            "[json.exception.out_of_range.404] unresolved reference token 'value'"},
        {R"({"caption":"c","description":"d","source":"fire","event":{"counter":3}})", true,
            "[json.exception.out_of_range.404] unresolved reference token 'value'"},
        {R"({"caption":"c","description":"d","source":"fire","event":null})", true,
            "[json.exception.out_of_range.404] unresolved reference token 'counter'"},
        {R"({"caption":"c","description":"d","source":"fire","event":{"counter":{"value":"7"}}})",
            true, "[json.exception.out_of_range.404] unresolved reference token '0'"},
        {R"({"caption":"c","description":"d","source":"fire","event":[1]})", true,
            "[json.exception.parse_error.109] parse error: array index 'counter' is not a number"},
        {R"({"caption":"c","description":"d","source":"fire","event":{"counter":[1]}})", true,
            "[json.exception.parse_error.109] parse error: array index 'value' is not a number"},
        {R"({"caption":"c","description":"d","source":"fire","event":{"counter":{"value":["7"]}}})",
            true, "[json.exception.type_error.302] type must be number, but is string"},
        {R"({"caption":"c","description":"d","source":"fire","event":{"counter":{"value":[[7]]}}})",
            true, "[json.exception.type_error.302] type must be number, but is array"},
    };
    for (const auto& c: cases)
    {
        SCOPED_TRACE(c.text);
        // Each case must leave one line of its own. m_pushed needs no clearing, as none of these
        // cases may push.
        clearLog();
        m_state.m_showCounter = c.showCounter;
        EXPECT_FALSE(generateEventMetadataPacket(parse(c.text), m_state));
        EXPECT_TRUE(m_pushed.empty());
        expectOneFailureLine("generateEventMetadataPacket", c.what);
    }
}

TEST_F(EventMetadataTest, ACounterThatCannotBeReadIsNotLookedAtWhileHidden)
{
    // One message, two outcomes: turning the counter on makes a bad counter member cost the whole
    // event, not just the counter.
    const auto message = parse(eventMessage(R"({"counter":null})"));

    m_state.m_showCounter = false;
    expectEvent(generateEventMetadataPacket(message, m_state), "Count");
    EXPECT_TRUE(logLines().empty());

    m_state.m_showCounter = true;
    EXPECT_FALSE(generateEventMetadataPacket(message, m_state));
    EXPECT_EQ(logLines().size(), 1U);
}

TEST_F(EventMetadataTest, AFailingPushLosesTheEvent)
{
    m_state.m_showCounter = true;
    // Stands in for the callback that fills m_pushed. The exception leaves the push inside the
    // function's own try block, so it is logged like a bad message and the event packet is not
    // returned.
    m_state.m_pushMetadataPacket = [](Ptr<IMetadataPacket>)
    {
        throw std::runtime_error("handler gone");
    };
    EXPECT_FALSE(
        generateEventMetadataPacket(parse(eventMessage(R"({"counter":{"value":[1]}})")), m_state));
    expectOneFailureLine("generateEventMetadataPacket", "handler gone");
}

} // namespace
} // namespace nx::vms_server_plugins::analytics::sample
