/*
 * Feeds hand-made packets to a LiveView whose writer collects the lines in m_lines, then compares
 * the whole list, so an extra or missing line fails as well. Times are offsets from kBaseUs, which
 * makes the seconds in the expected texts readable from the offsets.
 */
#include "host/cli/live_view.h"

#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "host/testing/report_fixtures.h"

namespace zelvaron::host {
namespace {

using ::testing::ElementsAre;

using zelvaron::testing::kCameraA;
using zelvaron::testing::kCameraB;
using zelvaron::testing::trackId;
// 2024-05-14 09:30:00 UTC.
constexpr std::int64_t kBaseUs = 1'715'679'000'000'000;

// Builds an object packet of camera A from pairs of type id and track id. The objects share the
// packet's time and duration, so their tracks end together at timestampUs + durationUs.
ObservedPacket objectPacket(std::int64_t timestampUs, std::int64_t durationUs,
    const std::vector<std::pair<std::string, nx::sdk::Uuid>>& objects)
{
    ObservedPacket packet;
    packet.camera = kCameraA;
    packet.kind = ObservedPacket::Kind::object;
    packet.timestampUs = timestampUs;
    packet.durationUs = durationUs;
    for (const auto& [typeId, trackId]: objects)
    {
        ObservedObject object;
        object.typeId = typeId;
        object.trackId = trackId;
        packet.objects.push_back(object);
    }
    return packet;
}

class LiveViewTest: public ::testing::Test
{
protected:
    LiveViewTest():
        m_view(
            [this](const std::string& line)
            {
                m_lines.push_back(line);
            })
    {
        const DeclaredTypes types(nlohmann::ordered_json::parse(R"({
            "eventTypes": [{"id": "p.evt_intrusion", "name": "Intrusion Detection"}],
            "objectTypes": [{"id": "p.obj_person", "name": "person"},
                {"id": "p.obj_car", "name": "car"}]
        })"));
        m_view.addCamera(kCameraA, types);
        m_view.addCamera(kCameraB, types);
    }

    // Declared before m_view, whose writer appends here, so that it is constructed first and
    // destroyed last.
    std::vector<std::string> m_lines;
    LiveView m_view;
};

TEST_F(LiveViewTest, EachEventIsOneLineWithTimeCameraTypeNameCaptionAndDescription)
{
    ObservedPacket packet;
    packet.camera = kCameraA;
    packet.kind = ObservedPacket::Kind::event;
    packet.timestampUs = kBaseUs + 2'250'000;
    packet.durationUs = 300'000;
    packet.events.push_back(
        {"p.evt_intrusion", "Intrusion", "Person entered\nzone 'Lobby'", true, 1, {}});
    // An undeclared type id is printed as it is, and the empty caption leaves two blanks between
    // the bars.
    packet.events.push_back({"p.evt_undeclared", "", "no name", true, 1, {}});
    m_view.onPacket(packet);
    // Objects change only the tracks; the expected list below has no line for this packet.
    m_view.onPacket(objectPacket(kBaseUs, 1'200'000, {{"p.obj_person", trackId(1)}}));

    EXPECT_THAT(m_lines,
        ElementsAre("09:30:02.250 " + kCameraA
                + " Intrusion Detection | Intrusion | Person entered zone 'Lobby'",
            "09:30:02.250 " + kCameraA + " p.evt_undeclared |  | no name"));
}

TEST_F(LiveViewTest, TracksAreActiveWhileTheirLatestObjectIsShown)
{
    // All four tracks would end at 1.0 s + 1.2 s = 2.2 s.
    m_view.onPacket(objectPacket(kBaseUs + 1'000'000, 1'200'000,
        {{"p.obj_person", trackId(1)}, {"p.obj_person", trackId(2)}, {"p.obj_car", trackId(3)},
            {"p.obj_unknown", trackId(4)}}));
    // Track 1's latest object is shown only until 1.8 s, however long its first one was.
    m_view.onPacket(objectPacket(kBaseUs + 1'500'000, 300'000, {{"p.obj_person", trackId(1)}}));

    // One microsecond before the end, tracks 2, 3 and 4 still count while track 1 ended at 1.8 s.
    // The milliseconds are cut, not rounded, hence 02.199.
    m_view.showTracks(kBaseUs + 2'199'999);
    // The end itself is exclusive: at exactly 2.2 s nothing is active.
    m_view.showTracks(kBaseUs + 2'200'000);
    // A track that has ended comes back with its next object.
    m_view.onPacket(objectPacket(kBaseUs + 2'500'000, 1'200'000, {{"p.obj_car", trackId(2)}}));
    // Track 2 is back as a car and runs until 3.7 s; its earlier type, person, is gone.
    m_view.showTracks(kBaseUs + 2'600'000);

    EXPECT_THAT(m_lines,
        ElementsAre("09:30:02.199 " + kCameraA + " active tracks: car 1, p.obj_unknown 1, person 1",
            "09:30:02.199 " + kCameraB + " active tracks: none",
            "09:30:02.200 " + kCameraA + " active tracks: none",
            "09:30:02.200 " + kCameraB + " active tracks: none",
            "09:30:02.600 " + kCameraA + " active tracks: car 1",
            "09:30:02.600 " + kCameraB + " active tracks: none"));
}

TEST(UtcClockText, TimeOfDayInUtcWithMilliseconds)
{
    // 3723.456789 s is 1 h 2 min 3.456789 s, added to 09:30:00.
    EXPECT_EQ(utcClockText(kBaseUs + 3'723'456'789), "10:32:03.456");
    EXPECT_EQ(utcClockText(0), "00:00:00.000");
    EXPECT_EQ(utcClockText(-1), "23:59:59.999");
}

} // namespace
} // namespace zelvaron::host
