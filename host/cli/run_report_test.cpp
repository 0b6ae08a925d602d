/*
 * Feeds RunReport packets, frame times and log lines, then checks the JSON that data() returns and
 * the page that reportHtml() makes from it. The usual path is to construct a report, with Limits
 * where a small budget matters, announce cameras with addCamera, note the first frame time, feed
 * packets, and read the result. Much of the JSON is positional arrays instead of named fields, so
 * the indexes used here pin down the order of their elements. Times in the output are microseconds
 * after the first frame, while times fed in are absolute.
 */
#include "host/cli/run_report.h"

#include <cmath>
#include <cstdio>
#include <fstream>
#include <limits>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "host/cli/plugin_log.h"
#include "host/testing/report_page_fixtures.h"

namespace zelvaron::host {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using zelvaron::testing::kCameraA;
using zelvaron::testing::kCameraB;
using zelvaron::testing::kRunStartUs;
using zelvaron::testing::kSecondUs;
using zelvaron::testing::reportEventPacket;
using zelvaron::testing::reportObjectPacket;
using Json = nlohmann::ordered_json;

// Runs the shared fixture through a fresh report and returns its data under a default header, so a
// test can look at the result without the report having to stay alive.
Json fixtureData()
{
    RunReport report;
    zelvaron::testing::feedReportFixture(report);
    return report.data({});
}

// Searches the cameras in order and returns a reference into `data`, so `data` has to outlive the
// result. A miss records a failure without stopping the test and returns a static null value,
// which keeps the reference valid after the function ends.
const Json& cameraOf(const Json& data, const std::string& id)
{
    for (const Json& camera: data["cameras"])
    {
        if (camera["id"] == id)
            return camera;
    }
    static const Json kNone;
    ADD_FAILURE() << "no camera " << id << " in " << data.dump();
    return kNone;
}

TEST(RunReport, TimesAreAfterTheFirstFrameAndTypesHaveTheManifestsNames)
{
    const Json data = fixtureData();
    // The origin stays absolute, while the end is counted from it: a run of ten seconds gives
    // 10,000,000 here, whatever the start time is.
    EXPECT_EQ(data["originUs"], kRunStartUs);
    EXPECT_EQ(data["endUs"], 10 * kSecondUs);
    const Json& a = cameraOf(data, kCameraA);
    // The position in this list is the type number used elsewhere. Event 1 below has type 1, which
    // is "p.evt_intrusion", and the first box of packet 0 has type 0, "p.obj_person", in the
    // object list.
    EXPECT_EQ(a["eventTypes"],
        Json::parse(R"([["p.evt_lpr","LPR"],["p.evt_intrusion","Intrusion Detection"]])"));
    EXPECT_EQ(a["objectTypes"], Json::parse(R"([["p.obj_person","person"],["p.obj_car","car"]])"));
    // [t, type, caption, description, packet, without objects]
    EXPECT_EQ(a["events"][1],
        Json::parse(R"([2000000,1,"caption of p.evt_intrusion","description",3,1])"));
    // [t, duration, packet, [[track, type, x, y, width, height, text, out of range]]]
    EXPECT_EQ(a["packets"][0], Json::parse(R"([1000000,1000000,0,
        [[0,0,0.1,0.2,0.1,0.3,0,0],[1,1,0.5,0.5,0.3,0.2,1,0]]])"));
    EXPECT_EQ(a["packets"][1][3][0][0], 0) << "the same track keeps its number";
    // Boxes refer to texts by index. In packet 0 the first box has text 0, this caption, and the
    // second has text 1, the empty text, so a box without attributes still has a valid index.
    EXPECT_EQ(a["texts"][0], "caption: Intrusion");
    EXPECT_EQ(a["texts"][1], "");
    EXPECT_EQ(a["tracks"].size(), 3u);
    // Track 0 appears in packets 0 and 1, as checked above, so the two tracks seen once are the
    // remaining two of the three.
    EXPECT_EQ(a["tracks"][0], Json::array({"{11000000-0000-0000-0000-000000000001}", 2}));
    EXPECT_EQ(a["tracksSeenOnce"], 2);
}

TEST(RunReport, GapsAreTheStretchesOfASecondOrMoreWithoutPacketsIncludingStartAndEnd)
{
    // The half-second steps from 1.0 to 1.5 and from 1.5 to 2.0 are too short to be listed, while
    // the stretch from 0 to 1.0 is exactly one second and is listed, so the limit is inclusive.
    // The packet at 1.5 therefore appears in no gap.
    const Json data = fixtureData();
    // A: packets at 1.0, 1.5, 2.0, 4.0; the run ends at 10.
    EXPECT_EQ(cameraOf(data, kCameraA)["gaps"],
        Json::parse("[[0,1000000],[2000000,4000000],[4000000,10000000]]"));
    // B: packets at 1.2 and 6.0.
    EXPECT_EQ(cameraOf(data, kCameraB)["gaps"],
        Json::parse("[[0,1200000],[1200000,6000000],[6000000,10000000]]"));

    // A camera that delivered nothing still gets one gap, from the first noted frame time to the
    // last. Its times come from noteFrameTime alone, since there is no packet to take them from.
    RunReport silent;
    silent.addCamera(kCameraA, {});
    silent.noteFrameTime(kRunStartUs);
    silent.noteFrameTime(kRunStartUs + 3 * kSecondUs);
    EXPECT_EQ(silent.data({})["cameras"][0]["gaps"], Json::parse("[[0,3000000]]"));
}

TEST(RunReport, FaultsCarryTheirPacketAndBoxesOutsideTheFrameAreFlaggedNotRefused)
{
    // This has to be a copy. cameraOf returns a reference into the temporary made by
    // fixtureData(), which is destroyed at the end of this statement.
    const Json b = cameraOf(fixtureData(), kCameraB);
    ASSERT_EQ(b["findings"].size(), 2u) << b["findings"].dump(2);
    // A finding reads as time, packet, kind, message and the packet's own JSON. The time is
    // relative to the first frame, so 1'200'000 is the packet at 1.2 s that also bounds the
    // camera's first gap.
    const Json& range = b["findings"][0];
    EXPECT_EQ(range[0], 1'200'000);
    EXPECT_EQ(range[1], 1);
    EXPECT_EQ(range[2], "range");
    EXPECT_THAT(range[3].get<std::string>(),
        HasSubstr("object 0: box x 320, y 180, width 200, height 120 is not inside the frame's"));
    EXPECT_THAT(range[4].get<std::string>(), HasSubstr(R"("boundingBox":{"x":320.0,"y":180.0,)"));
    const Json& violation = b["findings"][1];
    EXPECT_EQ(violation[2], "violation");
    EXPECT_EQ(violation[3],
        "event 0: type id \"p.evt_unknown\" is not declared in the manifest's \"eventTypes\"");
    EXPECT_EQ(b["boxesOutOfRange"], 1);
    // The flag belongs to the single box: object 0 with its pixel values is marked, object 1 of
    // the same packet is not, and both stay in the drawn packet.
    EXPECT_EQ(b["packets"][0][3][0][7], 1);
    EXPECT_EQ(b["packets"][0][3][1][7], 0);
}

TEST(RunReport, AnEventWithoutObjectsIsOneWhoseNextPacketBringsNoneOfItsFrameTime)
{
    using Packets = std::vector<ObservedPacket>;
    const std::int64_t t = kRunStartUs + kSecondUs;
    const zelvaron::testing::FixtureObject person{"p.obj_person", 1, 0.1F, 0.1F, 0.1F, 0.1F, ""};
    // `without` is the number of events expected to end up without objects, summed over the whole
    // case and not per packet.
    struct Case
    {
        const char* what;
        Packets packets;
        int without;
    };
    // An event is settled by the next packet of its own camera. It has objects only if that packet
    // carries at least one with exactly the event's frame time, so `t + 1`, one microsecond later,
    // leaves both event types of that case unmatched and gives 2. Where another event follows, the
    // first event is settled by the second and counts, while the second finds its objects, which
    // gives 1. A packet of the other camera in between settles nothing.
    const std::vector<Case> cases = {
        {"its objects follow",
            {reportEventPacket(kCameraA, 0, t, {"p.evt_lpr"}),
                reportObjectPacket(kCameraA, 1, t, kSecondUs, {person})},
            0},
        {"an empty packet follows",
            {reportEventPacket(kCameraA, 0, t, {"p.evt_lpr"}),
                reportObjectPacket(kCameraA, 1, t, kSecondUs, {})},
            1},
        {"a later frame's objects follow",
            {reportEventPacket(kCameraA, 0, t, {"p.evt_lpr", "p.evt_intrusion"}),
                reportObjectPacket(kCameraA, 1, t + 1, kSecondUs, {person})},
            2},
        {"another event follows",
            {reportEventPacket(kCameraA, 0, t, {"p.evt_lpr"}),
                reportEventPacket(kCameraA, 1, t, {"p.evt_lpr"}),
                reportObjectPacket(kCameraA, 2, t, kSecondUs, {person})},
            1},
        {"the run ends", {reportEventPacket(kCameraA, 0, t, {"p.evt_lpr"})}, 1},
        {"another camera's objects follow",
            {reportEventPacket(kCameraA, 0, t, {"p.evt_lpr"}),
                reportObjectPacket(kCameraB, 1, t, kSecondUs, {person}),
                reportObjectPacket(kCameraA, 2, t, kSecondUs, {person})},
            0},
    };
    for (const Case& c: cases)
    {
        SCOPED_TRACE(c.what);
        // A new report per case keeps an event still waiting at the end of one case from being
        // settled by the first packet of the next.
        RunReport report;
        report.addCamera(kCameraA, zelvaron::testing::reportTypes());
        report.noteFrameTime(kRunStartUs);
        for (const ObservedPacket& packet: c.packets)
            report.onPacket(packet);
        // Copied out of the temporary that data() returns, since a reference to the inner element
        // would dangle after this line. Index 0 is camera A because it was added first, even in
        // the case where camera B also sends.
        const Json a = report.data({})["cameras"][0];
        EXPECT_EQ(a["eventsWithoutObjects"], c.without);
        // The per-event flags at index 5 are summed so that the total and the individual marks
        // cannot drift apart: a case with two unmatched events must show two marks.
        int marked = 0;
        for (const Json& event: a["events"])
            marked += event[5].get<int>();
        EXPECT_EQ(marked, c.without);
    }
}

TEST(RunReport, WhatAPacketHoldsCannotMakeThePageOrItsTablesGrowWithoutBound)
{
    RunReport report;
    report.addCamera(kCameraA, zelvaron::testing::reportTypes());
    report.noteFrameTime(kRunStartUs);
    // A new undeclared type id in every packet, each with a long id, and many texts.
    for (int i = 0; i < 300; ++i)
    {
        // Appending `i` makes each type id different, so 300 packets bring 300 undeclared types of
        // over 10,000 characters each. A table that kept them as they came would hold some three
        // million characters.
        auto packet = reportObjectPacket(kCameraA, static_cast<std::uint64_t>(i),
            kRunStartUs + i * 100'000, 300'000,
            {{"p.obj_" + std::string(10'000, 'x') + std::to_string(i), 1, 0.1F, 0.1F, 0.1F, 0.1F,
                ""}});
        // Fifty attributes of 1,000 characters make about 50,000 characters of text for one box,
        // far more than a caption in the page may take.
        for (int j = 0; j < 50; ++j)
        {
            packet.objects[0].attributes.push_back({"name " + std::to_string(j),
                std::string(1'000, 'v'), nx::sdk::IAttribute::Type::string, 1});
        }
        report.onPacket(packet);
    }
    const Json a = report.data({})["cameras"][0];
    // The first 64 types keep rows of their own, numbers 0 to 63, and the later ones share row 64
    // with an empty id. That makes 65 rows for 300 types, and the box of packet 299 points to the
    // shared row.
    ASSERT_EQ(a["objectTypes"].size(), 65u);
    EXPECT_EQ(a["objectTypes"][64], Json::array({"", "(other types)"}));
    EXPECT_EQ(a["packets"][299][3][0][1], 64);
    const std::string text = a["texts"][0];
    // Eight of the 50 attributes are written out and the other 42 are only counted, hence "42
    // more". The limit of 1,600 characters also shows that values are cut, since eight whole ones
    // would need 8,000.
    EXPECT_LT(text.size(), 8u * 200);
    EXPECT_THAT(text, HasSubstr("\n… 42 more"));
    // The number of findings is not reduced here, one for each of the 300 packets. What is bounded
    // is their length: a message quoting a type id of over 10,000 characters must stay under
    // 4,200.
    EXPECT_EQ(a["findings"].size(), 300u);
    EXPECT_LT(a["findings"][0][3].get<std::string>().size(), 4'200u);
    EXPECT_EQ(a["figures"], nullptr);
}

TEST(RunReport, BoxOutOfRange)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case
    {
        float x, y, width, height;
        bool out;
    };
    // The braced vector is a temporary, but a range-based for keeps it alive until the loop ends.
    // The rows fix the edges of the rule: a box filling the whole frame is inside, 0.0005 beyond
    // the edge is forgiven, and 0.9 + 0.2 = 1.1 is outside. The NaN row matters because
    // comparisons such as `x < 0` or `x > 1` are false for NaN, so a check made of those alone
    // would let it pass.
    for (const Case& c: std::vector<Case>{
             {0, 0, 1, 1, false},
             {0.2F, 0.3F, 0.1F, 0.1F, false},
             {-0.0005F, 0, 1.0005F, 1, false}, // a rounding of the frame's edge
             {320, 180, 200, 120, true}, // pixels
             {0.5F, 0.5F, -0.1F, -0.1F, true}, // corners swapped
             {0.5F, 0.5F, 0, 0.1F, true}, // empty
             {0.9F, 0.1F, 0.2F, 0.1F, true}, // over the right edge
             {0.1F, -0.2F, 0.1F, 0.1F, true},
             {nan, 0, 0.1F, 0.1F, true},
         })
    {
        EXPECT_EQ(boxOutOfRange(c.x, c.y, c.width, c.height), c.out)
            << c.x << " " << c.y << " " << c.width << " " << c.height;
    }
}

TEST(RunReport, ANonFiniteBoxIsTheCheckersViolationOnlyAndDrawsAsNull)
{
    RunReport report;
    report.addCamera(kCameraA, zelvaron::testing::reportTypes());
    report.noteFrameTime(kRunStartUs);
    // Infinity is used for x alone, the other three values being ordinary, so a single bad
    // coordinate must be enough for the violation.
    report.onPacket(reportObjectPacket(kCameraA, 0, kRunStartUs, kSecondUs,
        {{"p.obj_person", 1, std::numeric_limits<float>::infinity(), 0, 0.1F, 0.1F, ""}}));
    const Json a = report.data({})["cameras"][0];
    ASSERT_EQ(a["findings"].size(), 1u) << a["findings"].dump();
    EXPECT_EQ(a["findings"][0][2], "violation");
    EXPECT_THAT(a["findings"][0][3].get<std::string>(), HasSubstr("is not finite"));
    // The box gets one finding and not two: the violation replaces the range finding, and the
    // range counter stays at 0. The box's own flag at index 7 is still 1, so the drawing can tell
    // it from a good one.
    EXPECT_EQ(a["boxesOutOfRange"], 0);
    // Index 2 is x. JSON has no notation for infinity, so the value has to be null for the page's
    // data to stay parseable.
    EXPECT_EQ(a["packets"][0][3][0][2], nullptr);
    EXPECT_EQ(a["packets"][0][3][0][7], 1);
}

/** Packets every 100 ms, each with `perPacket` objects of tracks that change every 7 packets. */
void feedLongRun(RunReport& report, int packets, int perPacket)
{
    report.addCamera(kCameraA, zelvaron::testing::reportTypes());
    report.noteFrameTime(kRunStartUs);
    for (int i = 0; i < packets; ++i)
    {
        std::vector<zelvaron::testing::FixtureObject> objects;
        // The track number moves on by one every seven packets, so at packet 7 object 0 takes the
        // number object 1 had before. The remainder of 250 keeps it within std::uint8_t: at packet
        // 1999 `i / 7` is already 285. The objects of one packet share a caption that no other
        // packet has, which ties the number of texts to the packets drawn.
        for (int j = 0; j < perPacket; ++j)
        {
            objects.push_back(
                {j % 2 ? "p.obj_car" : "p.obj_person", static_cast<std::uint8_t>((i / 7 + j) % 250),
                    0.1F, 0.1F, 0.2F, 0.2F, "caption " + std::to_string(i)});
        }
        report.onPacket(reportObjectPacket(
            kCameraA, static_cast<std::uint64_t>(i), kRunStartUs + i * 100'000, 300'000, objects));
        // One event in 50 packets, alternating between two types: packet 0 is an intrusion, packet
        // 50 an LPR, packet 100 an intrusion again. A run of 50 packets therefore has one event
        // type, and a run of 100 has both.
        if (i % 50 == 0)
        {
            report.onPacket(reportEventPacket(kCameraA, static_cast<std::uint64_t>(i),
                kRunStartUs + i * 100'000, {i % 100 ? "p.evt_lpr" : "p.evt_intrusion"}));
        }
    }
    // Ends the run one packet interval after the last packet, so 100 packets make a run of ten
    // seconds.
    report.noteFrameTime(kRunStartUs + packets * 100'000);
}

TEST(RunReport, ALongRunIsThinnedToTheFirstFrameTimeOfEachSlotWhileCountsStayExact)
{
    struct Case
    {
        int packets;
        int perPacket;
        std::size_t maxObjects;
        std::int64_t slotUs; // 0: nothing thinned
    };
    // The first row has 100 x 3 = 300 boxes and fits exactly. With a budget of 299, slots of 200
    // ms keep 50 packets, or 150 boxes. In the third row 2000 x 4 = 8000 boxes are far over 1000:
    // a slot of 800 ms spans eight packets, which leaves 250 x 4 = 1000, just within the budget.
    // In the last row a single packet has 30 boxes against a budget of 20.
    for (const Case& c: std::vector<Case>{
             {100, 3, 300, 0}, // at the budget exactly
             {100, 3, 299, 200'000}, // just over: 100 ms slots keep all, so 200 ms
             {2000, 4, 1000, 800'000},
             {50, 30, 20, 0}, // one frame time alone over the budget: nothing can be drawn
         })
    {
        SCOPED_TRACE(std::to_string(c.packets) + " packets of " + std::to_string(c.perPacket));
        // The minimums are set to 0 because a camera's guaranteed least can lift its share above
        // the maximum, and then the budgets in the table would not be the ones applied.
        RunReport::Limits limits;
        limits.maxDrawnObjects = c.maxObjects;
        limits.minDrawnObjects = 0;
        limits.maxDrawnEvents = 8;
        limits.minDrawnEvents = 0;
        RunReport report(limits);
        feedLongRun(report, c.packets, c.perPacket);
        const Json a = report.data({})["cameras"][0];

        const Json& drawing = a["drawing"];
        EXPECT_EQ(drawing["packetsSeen"], c.packets);
        EXPECT_LE(drawing["objectsDrawn"].get<std::size_t>(), c.maxObjects);
        std::size_t objects = 0;
        std::set<std::int64_t> slots;
        // The set rejects a second packet in the same slot. Packets come every 100 ms from time 0
        // and the slots are multiples of that, so the first frame time of a slot is at its very
        // start and leaves no remainder.
        for (const Json& packet: a["packets"])
        {
            objects += packet[3].size();
            if (c.slotUs > 0)
            {
                const std::int64_t t = packet[0].get<std::int64_t>();
                EXPECT_TRUE(slots.insert(t / c.slotUs).second)
                    << "two packets in one slot at " << t;
                EXPECT_EQ(t % c.slotUs, 0) << "not the first frame time of its slot";
            }
        }
        EXPECT_EQ(objects, drawing["objectsDrawn"].get<std::size_t>());
        // The three outcomes follow from the table's numbers: everything fits and the slot width
        // is 0, one packet alone is too big and none is drawn, or the run is thinned to the
        // expected slot width.
        if (c.perPacket * c.packets <= static_cast<int>(c.maxObjects))
        {
            EXPECT_EQ(drawing["slotUs"], 0);
            EXPECT_EQ(a["packets"].size(), static_cast<std::size_t>(c.packets));
        }
        else if (c.perPacket > static_cast<int>(c.maxObjects))
        {
            EXPECT_EQ(a["packets"].size(), 0u);
        }
        else
        {
            EXPECT_EQ(drawing["slotUs"], c.slotUs);
            EXPECT_EQ(slots.size(), a["packets"].size());
        }
        // Only the texts and tracks of drawn boxes are in the page.
        std::set<std::size_t> texts;
        for (const Json& packet: a["packets"])
        {
            for (const Json& object: packet[3])
                texts.insert(object[6].get<std::size_t>());
        }
        EXPECT_EQ(texts.size(), a["texts"].size());

        // Every event type stays marked, within the budget.
        EXPECT_LE(a["events"].size(), 8u);
        std::set<std::int64_t> eventTypes;
        for (const Json& event: a["events"])
            eventTypes.insert(event[1].get<std::int64_t>());
        // Rounded up, since packet 0 already brings an event: 50 packets give 1, 100 give 2 and
        // 2000 give 40. The 40 are counted in full although at most 8 are drawn.
        EXPECT_EQ(drawing["eventsSeen"], (c.packets + 49) / 50);
        EXPECT_EQ(eventTypes.size(), c.packets > 50 ? 2u : 1u);
    }
}

TEST(RunReport, TheCamerasShareTheBudgetButEachKeepsItsLeast)
{
    struct Case
    {
        std::size_t least;
        std::size_t perCamera;
    };
    // Four cameras share 400 boxes, so each gets 100 and a least of 10 changes nothing. A least of
    // 150 is above that share and wins, so the total may then reach 600, more than
    // maxDrawnObjects.
    for (const Case& c: std::vector<Case>{{10, 100}, {150, 150}})
    {
        SCOPED_TRACE(c.least);
        RunReport::Limits limits;
        limits.maxDrawnObjects = 400;
        limits.minDrawnObjects = c.least;
        RunReport report(limits);
        const std::vector<std::string> cameras = {kCameraA, kCameraB,
            "{C0000000-0000-4000-8000-000000000000}", "{D0000000-0000-4000-8000-000000000000}"};
        for (const std::string& camera: cameras)
            report.addCamera(camera, zelvaron::testing::reportTypes());
        for (int i = 0; i < 300; ++i)
        {
            for (const std::string& camera: cameras)
            {
                report.onPacket(reportObjectPacket(camera, static_cast<std::uint64_t>(i),
                    kRunStartUs + i * 100'000, 300'000,
                    {{"p.obj_person", 1, 0.1F, 0.1F, 0.1F, 0.1F, ""}}));
            }
        }
        const Json data = report.data({});
        for (const Json& camera: data["cameras"])
        {
            // Each camera offers 300 boxes, so both shares force thinning. The lower bound of half
            // the share catches a report that stays within the budget by dropping too much.
            EXPECT_LE(camera["drawing"]["objectsDrawn"].get<std::size_t>(), c.perCamera);
            EXPECT_GT(camera["drawing"]["objectsDrawn"].get<std::size_t>(), c.perCamera / 2);
        }
    }
}

TEST(RunReport, PeaksPerTypeAreKeptInBinsThatDoubleAndKeepTheLargerPeak)
{
    // Bins start at 100 ms and ten are allowed, but the packets span 9.9 s. Doubling gives 200,
    // 400, 800 and then 1600 ms. At 800 ms the span would still need at least 12 bins, and at 1600
    // ms it fits in 7.
    RunReport::Limits limits;
    limits.maxBins = 10;
    limits.firstBinUs = 100'000;
    RunReport report(limits);
    report.addCamera(kCameraA, zelvaron::testing::reportTypes());
    report.noteFrameTime(kRunStartUs);
    for (int i = 0; i < 100; ++i)
    {
        // Three persons once, at 4.2 s; one otherwise.
        std::vector<zelvaron::testing::FixtureObject> objects(i == 42 ? 3 : 1,
            {"p.obj_person", static_cast<std::uint8_t>(i), 0.1F, 0.1F, 0.1F, 0.1F, ""});
        report.onPacket(reportObjectPacket(
            kCameraA, static_cast<std::uint64_t>(i), kRunStartUs + i * 100'000, 300'000, objects));
    }
    const Json series = report.data({})["cameras"][0]["series"];
    EXPECT_EQ(series["binUs"], 1'600'000);
    ASSERT_EQ(series["bins"].size(), 7u) << series.dump();
    std::map<std::int64_t, std::int64_t> peaks;
    for (const Json& bin: series["bins"])
        peaks[bin[0].get<std::int64_t>()] = bin[1][1].get<std::int64_t>();
    // The run begins at no multiple of the bin: bins lie on multiples of their width.
    const std::int64_t firstBin = -(kRunStartUs % 1'600'000);
    EXPECT_EQ(peaks.begin()->first, firstBin);
    for (const auto& [t, peak]: peaks)
    {
        // A bin holds its start but not its end, so exactly one contains 4.2 s. Its peak stays 3
        // after the merges and the other bins stay at 1; adding up instead would give about 16 for
        // a full bin of 16 packets.
        const bool holds42 = t <= 4'200'000 && 4'200'000 < t + 1'600'000;
        EXPECT_EQ(peak, holds42 ? 3 : 1) << t;
    }
}

TEST(RunReport, ExceptionLinesGoToTheirCameraOrTheEngineAndOthersAreLeftOut)
{
    RunReport::Limits limits;
    // Two lines are listed per camera. Camera B gets three exception lines, so two appear and the
    // third is only counted as omitted.
    limits.maxListed = 2;
    RunReport report(limits);
    report.addCamera(kCameraA, {});
    report.addCamera(kCameraB, {});
    report.noteFrameTime(kRunStartUs);
    const std::int64_t at = kRunStartUs + kSecondUs;
    // The abbreviated id in the prefix decides the camera. The "start!!" line has a valid prefix
    // too, but reports no exception and must not show up.
    report.addLogLine("[device_{6F1C2A9E..}] threadFuncZeromqProcess exception: parse error", at);
    report.addLogLine("[device_{6F1C2A9E..}] threadFuncZeromqProcess start!!", at);
    report.addLogLine("[device_{A4E93B07..}] generateEventMetadataPacket exception: x", at);
    report.addLogLine("[device_{A4E93B07..}] generateEventMetadataPacket exception: y", at);
    report.addLogLine("[device_{A4E93B07..}] generateEventMetadataPacket exception: z", at);
    // A line without a time is kept and carries null in its place, so it cannot be mistaken for
    // one at time 0.
    report.addLogLine("[engine_{00000000..}] threadFuncZeromqLoop exception: bind", std::nullopt);
    const Json data = report.data({});
    EXPECT_EQ(cameraOf(data, kCameraA)["exceptionLines"],
        Json::parse(
            R"([[1000000,"[device_{6F1C2A9E..}] threadFuncZeromqProcess exception: parse error"]])"));
    EXPECT_EQ(cameraOf(data, kCameraB)["exceptionLines"].size(), 2u);
    EXPECT_EQ(cameraOf(data, kCameraB)["exceptionLinesOmitted"], 1);
    EXPECT_EQ(data["engineLines"],
        Json::parse(R"([[null,"[engine_{00000000..}] threadFuncZeromqLoop exception: bind"]])"));
}

TEST(RunReport, ThePageHoldsTheDataAsJsonThatNoTextCanBreakOutOf)
{
    RunReport report;
    zelvaron::testing::feedReportFixture(report);
    RunReport::Header header;
    // Both sequences matter to an HTML parser inside a script element: the closing tag would end
    // the data early, and a comment opening can change how the rest is read.
    header.title = "<!-- title </script>";
    const Json data = report.data(header);
    const std::string page = reportHtml(data);

    const std::string open = "<script type=\"application/json\" id=\"report-data\">";
    const std::size_t start = page.find(open);
    ASSERT_NE(start, std::string::npos);
    // Takes the first closing tag after the opening one, as a browser would. If the title's own
    // tag got through, the cut would come too early and the parse below would fail.
    const std::size_t end = page.find("</script>", start);
    const std::string embedded = page.substr(start + open.size(), end - start - open.size());
    // No "<" may appear in the embedded text, and yet it must parse back to the same data with the
    // title intact. Both hold only if the character is written as a JSON escape.
    EXPECT_EQ(embedded.find('<'), std::string::npos);
    EXPECT_EQ(Json::parse(embedded), data);
    // Self-contained: nothing is fetched from elsewhere (the one address is SVG's name).
    for (const char* fetching: {"<link", " src=", "https:", "@import", "url(http"})
        EXPECT_THAT(page, Not(HasSubstr(fetching)));
    for (std::size_t at = page.find("http://"); at != std::string::npos;
         at = page.find("http://", at + 1))
    {
        EXPECT_EQ(page.compare(at, 26, "http://www.w3.org/2000/svg"), 0) << page.substr(at, 40);
    }
}

} // namespace
} // namespace zelvaron::host
