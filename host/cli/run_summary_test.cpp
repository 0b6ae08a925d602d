/*
 * Checks how a run's packets become per-camera figures, and how those figures are then rendered
 * and judged. One fixture feeds a fixed packet sequence through a RunSummary and adds the figures
 * that do not come from packets. The first three tests compare the result with hand-counted
 * numbers, with the table text and with the JSON. The remaining tests skip the packets: they fill
 * in CameraFigures directly and walk through tables of cases for the pace, the silent cameras and
 * the count disagreements. Changing a packet in the fixture therefore means recounting the
 * expectations in all three tests that share it.
 */
#include "host/cli/run_summary.h"

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "host/testing/report_fixtures.h"

namespace zelvaron::host {

namespace {

using nx::sdk::IAttribute;

using zelvaron::testing::kCameraA;
using zelvaron::testing::kCameraB;
using zelvaron::testing::trackId;
// Never passed to addCamera, so its figures can come only from a packet arriving for it.
const std::string kCameraC = "{C0000000-0000-4000-8000-000000000000}";

ObservedPacket eventPacket(const std::string& camera, const std::string& typeId)
{
    ObservedPacket packet;
    packet.camera = camera;
    packet.kind = ObservedPacket::Kind::event;
    packet.events.push_back({typeId, "caption", "description", true, 1, {}});
    return packet;
}

// Each tuple is type id, track number and attribute names. An empty list gives an object packet
// without objects, which is counted separately.
ObservedPacket objectPacket(const std::string& camera,
    const std::vector<std::tuple<std::string, std::uint8_t, std::vector<std::string>>>& objects)
{
    ObservedPacket packet;
    packet.camera = camera;
    packet.kind = ObservedPacket::Kind::object;
    for (const auto& [typeId, trackNumber, attributeNames]: objects)
    {
        ObservedObject object;
        object.typeId = typeId;
        // Equal numbers must give equal ids: the distinct track count relies on number 2 meaning
        // the same track in two packets.
        object.trackId = trackId(trackNumber);
        // Value, type and confidence are the same for every attribute, because the figures break
        // attributes down by name alone.
        for (const std::string& name: attributeNames)
            object.attributes.push_back({name, "v", IAttribute::Type::string, 1});
        packet.objects.push_back(object);
    }
    return packet;
}

/** Camera A: two kinds of events, a counter, a track seen twice, an empty packet; B: nothing. */
RunFigures knownFigures()
{
    // The declared names differ from the ids, so the expectations show that breakdowns are keyed
    // by name: "p.evt_lpr" is counted under "LPR".
    const DeclaredTypes types(nlohmann::ordered_json::parse(R"({
        "eventTypes": [{"id": "p.evt_lpr", "name": "LPR"}, {"id": "p.evt_other", "name": "Event"}],
        "objectTypes": [{"id": "p.obj_lp", "name": "lp"}, {"id": "p.obj_car", "name": "car"},
            {"id": "p.obj_counter", "name": "counter"}]
    })"));
    RunSummary summary;
    // The order of these two calls is the order of the figures: index 0 is camera A and index 1 is
    // camera B below.
    summary.addCamera(kCameraA, types);
    summary.addCamera(kCameraB, types);
    summary.onPacket(objectPacket(kCameraA, {{"p.obj_counter", 99, {"People In"}}}));
    summary.onPacket(eventPacket(kCameraA, "p.evt_lpr"));
    summary.onPacket(objectPacket(
        kCameraA, {{"p.obj_car", 1, {"caption"}}, {"p.obj_lp", 2, {"caption", "plate", "group"}}}));
    summary.onPacket(eventPacket(kCameraA, "p.evt_lpr"));
    summary.onPacket(eventPacket(kCameraA, "p.evt_other"));
    // Raises the object packet count but not the object count, and is the one packet behind
    // "without objects".
    summary.onPacket(objectPacket(kCameraA, {}));
    // Repeats track 2 with two of its three attributes: objects and attributes grow, distinct
    // tracks do not.
    summary.onPacket(objectPacket(kCameraA, {{"p.obj_lp", 2, {"caption", "plate"}}}));
    // A camera the run did not create still gets its figures, after the others.
    summary.onPacket(objectPacket(kCameraC, {{"p.obj_unknown", 1, {}}}));

    RunFigures figures;
    figures.cameras = summary.figures();
    // From here on the figures are set by hand, since no packet carries them. They must be set
    // after figures() has returned its result.
    figures.cameras[0].messagesPublished = 150;
    // The total, then the breakdown by operation; the total of 2 is the sum of the two entries.
    figures.cameras[0].exceptionLines = {
        2, {{"generateObjectMetadataPacket_only", 1}, {"threadFuncZeromqProcess", 1}}};
    figures.cameras[0].violations = 1;
    figures.cameras[1].messagesPublished = 7;
    figures.messagesForNoAgent = 3;
    figures.packetsNotWritten = 5;
    return figures;
}

TEST(RunSummary, CountsPacketsObjectsTracksAndAttributesPerCamera)
{
    const RunFigures figures = knownFigures();
    // An assertion that ends the test, because the lines below index up to element 2.
    ASSERT_EQ(figures.cameras.size(), 3u);
    const CameraFigures& a = figures.cameras[0];
    EXPECT_EQ(a.camera, kCameraA);
    EXPECT_EQ(a.eventPackets, 3u);
    EXPECT_EQ(a.eventsByType, (std::map<std::string, std::uint64_t>{{"Event", 1}, {"LPR", 2}}));
    // The counter, the car with the plate, the empty packet and the repeated plate: four packets,
    // one of them without objects.
    EXPECT_EQ(a.objectPackets, 4u);
    EXPECT_EQ(a.objectPacketsWithoutObjects, 1u);
    // Tracks 99, 1 and 2; the second sighting of 2 adds nothing.
    EXPECT_EQ(a.distinctTrackIds, 3u);
    // 1 + 2 + 0 + 1 over the four object packets.
    EXPECT_EQ(a.objects, 4u);
    EXPECT_EQ(a.objectsByType,
        (std::map<std::string, std::uint64_t>{{"car", 1}, {"counter", 1}, {"lp", 2}}));
    // 1 for the counter, 1 for the car, 3 and then 2 for the plate. "caption" occurs on the car
    // and on both plate sightings, hence 3 below.
    EXPECT_EQ(a.attributes, 7u);
    EXPECT_EQ(a.attributesByName,
        (std::map<std::string, std::uint64_t>{
            {"People In", 1}, {"caption", 3}, {"group", 1}, {"plate", 2}}));

    // A camera that was added but got no packets keeps its place with zero figures.
    EXPECT_EQ(figures.cameras[1].camera, kCameraB);
    EXPECT_EQ(figures.cameras[1].eventPackets + figures.cameras[1].objectPackets, 0u);
    EXPECT_EQ(figures.cameras[2].camera, kCameraC);
    // An undeclared type is counted under its id. A missing key makes at() throw, which fails the
    // test.
    EXPECT_EQ(figures.cameras[2].objectsByType.at("p.obj_unknown"), 1u);
}

TEST(SummaryTable, OneAlignedBlockPerCamera)
{
    RunFigures figures = knownFigures();
    // Drops camera C, leaving the two blocks spelled out below.
    figures.cameras.pop_back();
    // Compared character by character, spacing included. The longest label, with its indent, takes
    // 37 columns; two spaces and the three digits of 150 bring each figure line to 42. Camera B
    // keeps that width although its own labels are shorter, and its empty breakdowns add no lines.
    EXPECT_EQ(summaryTable(figures),
        "camera " + kCameraA
            + "\n"
              "  messages published                   150\n"
              "  event packets                          3\n"
              "    Event                                1\n"
              "    LPR                                  2\n"
              "  object packets                         4\n"
              "    without objects                      1\n"
              "  distinct track ids                     3\n"
              "  objects                                4\n"
              "    car                                  1\n"
              "    counter                              1\n"
              "    lp                                   2\n"
              "  attributes                             7\n"
              "    People In                            1\n"
              "    caption                              3\n"
              "    group                                1\n"
              "    plate                                2\n"
              "  exception lines                        2\n"
              "    generateObjectMetadataPacket_only    1\n"
              "    threadFuncZeromqProcess              1\n"
              "  violations                             1\n"
              "\n"
              "camera "
            + kCameraB
            + "\n"
              "  messages published                     7\n"
              "  event packets                          0\n"
              "  object packets                         0\n"
              "    without objects                      0\n"
              "  distinct track ids                     0\n"
              "  objects                                0\n"
              "  attributes                             0\n"
              "  exception lines                        0\n"
              "  violations                             0\n"
              "\n"
              "3 messages published for no camera of this run\n"
              "5 packets not written to the output: it is incomplete\n");
}

TEST(SummaryJson, CarriesEveryFigure)
{
    RunFigures figures = knownFigures();
    figures.cameras.resize(2);
    const auto json = summaryJson(figures);
    // Parsing and dumping the expected text strips its layout, while ordered_json keeps the key
    // order, so a moved key fails as well. Empty breakdowns must appear as {} rather than be left
    // out.
    EXPECT_EQ(json.dump(),
        nlohmann::ordered_json::parse(R"({"cameras": [
        {"id": ")"
            + kCameraA + R"(", "messagesPublished": 150,
            "eventPackets": {"total": 3, "byType": {"Event": 1, "LPR": 2}},
            "objectPackets": {"total": 4, "withoutObjects": 1},
            "distinctTrackIds": 3,
            "objects": {"total": 4, "byType": {"car": 1, "counter": 1, "lp": 2}},
            "attributes": {"total": 7,
                "byName": {"People In": 1, "caption": 3, "group": 1, "plate": 2}},
            "exceptionLines": {"total": 2, "byOperation":
                {"generateObjectMetadataPacket_only": 1, "threadFuncZeromqProcess": 1}},
            "violations": 1},
        {"id": ")"
            + kCameraB + R"(", "messagesPublished": 7,
            "eventPackets": {"total": 0, "byType": {}},
            "objectPackets": {"total": 0, "withoutObjects": 0},
            "distinctTrackIds": 0,
            "objects": {"total": 0, "byType": {}},
            "attributes": {"total": 0, "byName": {}},
            "exceptionLines": {"total": 0, "byOperation": {}},
            "violations": 0}
        ], "messagesForNoAgent": 3, "packetsNotWritten": 5})")
            .dump());
}

// An engine line, expected to explain the silence of every silent camera.
const std::string kBindFailure = "[engine_{E1A2B3C4..}] threadFuncZeromqLoop exception: "
                                 "Permission denied on bind tcp://127.0.0.1:688";
// A device line, expected to be blamed on camera A only.
const std::string kAgentFailureA = "[device_{6F1C2A9E..}] threadFuncZeromqProcess exception: "
                                   "[json.exception.parse_error.101] parse error";

// Figures with just the counts that the tests below compare; the rest keep their defaults,
// including no pace and no plug-in counts.
CameraFigures camera(
    const std::string& id, std::uint64_t published, std::uint64_t events, std::uint64_t objects)
{
    CameraFigures figures;
    figures.camera = id;
    figures.messagesPublished = published;
    figures.eventPackets = events;
    figures.objectPackets = objects;
    return figures;
}

TEST(ReplayPace, TheTableAndTheJsonSayWhichPaceWasUsed)
{
    const struct
    {
        // In order: recorded or not, the multiple of the recorded speed, the rate, and whether
        // recorded pace fell back to the rate. The multiple is shown only for a recorded pace, the
        // rate only otherwise.
        ReplayPace pace;
        const char* line;
        const char* json;
    } cases[] = {
        {{false, 1, 10, false}, "pace: 10 messages per second\n",
            R"({"mode":"rate","rate":10.0,"fellBack":false})"},
        {{false, 1, 2.5, true},
            "pace: 2.5 messages per second (--pace recorded, but the recording has no times)\n",
            R"({"mode":"rate","rate":2.5,"fellBack":true})"},
        {{true, 1, 10, false}, "pace: recorded\n", R"({"mode":"recorded","multiple":1.0})"},
        {{true, 0.5, 10, false}, "pace: recorded, 0.5x\n", R"({"mode":"recorded","multiple":0.5})"},
    };
    for (const auto& c: cases)
    {
        RunFigures figures;
        figures.pace = c.pace;
        figures.cameras.push_back(camera(kCameraA, 1, 0, 0));
        const std::string table = summaryTable(figures);
        // Compares the tail of the table, so the pace must be its last line.
        EXPECT_EQ(table.substr(table.size() - std::strlen(c.line)), c.line) << table;
        // On a missing key, operator[] inserts null, so an absent pace shows up as "null" in the
        // failure.
        EXPECT_EQ(summaryJson(figures)["pace"].dump(), c.json);
    }
    // A live run has no pace.
    RunFigures live;
    live.cameras.push_back(camera(kCameraA, 0, 0, 0));
    EXPECT_EQ(summaryTable(live).find("pace"), std::string::npos);
    EXPECT_FALSE(summaryJson(live).contains("pace"));
}

TEST(SilentCameras, ACameraSentMessagesThatGotNoPacketIsAFaultWithTheLikelyCause)
{
    const std::string kNothing = ": sent 150 messages, the plug-in delivered nothing for it; ";
    struct Case
    {
        const char* name;
        std::vector<CameraFigures> cameras;
        // No value means there is no log of this run, which gives a different message from a log
        // that names no cause.
        std::optional<std::string> log;
        std::vector<std::string> faults;
    };
    // The first case has a failure in the log but no silent camera, so the log alone makes no
    // fault. The fourth repeats the bind failure after a harmless start line and still expects one
    // fault per camera.
    const std::vector<Case> cases = {
        {"both delivered", {camera(kCameraA, 150, 9, 137), camera(kCameraB, 150, 4, 136)},
            kBindFailure + "\n", {}},
        {"events alone, or object packets alone, are deliveries",
            {camera(kCameraA, 150, 1, 0), camera(kCameraB, 150, 0, 1)}, "", {}},
        {"a camera the replay sent nothing is no fault", {camera(kCameraA, 0, 0, 0)}, "", {}},
        {"the relay's failure is named for every silent camera",
            {camera(kCameraA, 150, 0, 0), camera(kCameraB, 150, 0, 0)},
            "[engine_{E1A2B3C4..}] threadFuncZeromqLoop start!!\n" + kBindFailure + "\n"
                + kBindFailure + "\n",
            {"camera " + kCameraA + kNothing
                    + "likely cause, from the plug-in's log: " + kBindFailure,
                "camera " + kCameraB + kNothing
                    + "likely cause, from the plug-in's log: " + kBindFailure}},
        {"else the camera's own failure, not another camera's",
            {camera(kCameraA, 150, 0, 0), camera(kCameraB, 150, 0, 0)}, kAgentFailureA + "\n",
            {"camera " + kCameraA + kNothing
                    + "likely cause, from the plug-in's log: " + kAgentFailureA,
                "camera " + kCameraB + kNothing + "the plug-in's log names no cause"}},
        {"no log of this run", {camera(kCameraA, 150, 0, 0)}, std::nullopt,
            {"camera " + kCameraA + kNothing
                + "the plug-in wrote no log of this run in the working directory"}},
    };
    for (const Case& c: cases)
    {
        // Names the failing case; the trace ends with each pass of the loop.
        SCOPED_TRACE(c.name);
        RunFigures figures;
        figures.cameras = c.cameras;
        EXPECT_EQ(silentCameraFaults(figures, c.log), c.faults);
    }
}

TEST(CountDisagreements, EachFigureThePluginCountedOtherwiseIsOneLine)
{
    // Takes the figures by value, so the host's counts stay as given and the plug-in's are set
    // beside them.
    const auto withPlugin = [](CameraFigures figures, std::uint64_t received, std::uint64_t events,
                                std::uint64_t objects)
    {
        PluginCameraCounts plugin;
        plugin.messagesReceived = received;
        plugin.eventPackets = events;
        plugin.objectPackets = objects;
        figures.plugin = plugin;
        return figures;
    };
    struct Case
    {
        const char* name;
        // Shares its name with the helper function; the initialisers below stand outside the
        // struct and still call the function.
        CameraFigures camera;
        bool replay;
        std::vector<std::string> lines;
    };
    // In the third case both sides total 146 packets (9 + 137 and 10 + 136), yet two lines are
    // expected: the kinds are compared separately, events first. In the last, 149 received against
    // 0 published gives no line because it is not a replay.
    const std::vector<Case> cases = {
        {"agreeing", withPlugin(camera(kCameraA, 150, 9, 137), 150, 9, 137), true, {}},
        {"no counts of the plug-in's", camera(kCameraA, 150, 9, 137), true, {}},
        {"packets of both kinds", withPlugin(camera(kCameraA, 150, 9, 137), 150, 10, 136), true,
            {"camera " + kCameraA + ": the plug-in counted 10 event packets, the host received 9",
                "camera " + kCameraA
                    + ": the plug-in counted 136 object packets, the host received 137"}},
        {"messages lost on the way", withPlugin(camera(kCameraA, 150, 9, 137), 149, 9, 137), true,
            {"camera " + kCameraA
                + ": the plug-in counted 149 messages received, the host published 150"}},
        {"outside a replay nothing was published",
            withPlugin(camera(kCameraA, 0, 9, 137), 149, 9, 137), false, {}},
    };
    for (const Case& c: cases)
    {
        SCOPED_TRACE(c.name);
        RunFigures figures;
        figures.cameras = {c.camera};
        EXPECT_EQ(countDisagreements(figures, c.replay), c.lines);
    }
}

} // namespace

} // namespace zelvaron::host
