#pragma once

// Packets for the tests of the HTML report, and a small run made of them whose every box,
// event and fault is known.

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "host/cli/run_report.h"
#include "host/observed_packet.h"
#include "host/testing/report_fixtures.h"

namespace zelvaron::testing {

/** Some time in 2023, as the packets' frame times are: microseconds since the epoch. */
inline constexpr std::int64_t kRunStartUs = 1'700'000'000'000'000;
inline constexpr std::int64_t kSecondUs = 1'000'000;

inline host::DeclaredTypes reportTypes()
{
    return host::DeclaredTypes(nlohmann::ordered_json::parse(R"({
        "eventTypes": [{"id": "p.evt_lpr", "name": "LPR"},
            {"id": "p.evt_intrusion", "name": "Intrusion Detection"}],
        "objectTypes": [{"id": "p.obj_person", "name": "person"}, {"id": "p.obj_car", "name": "car"}]
    })"));
}

struct FixtureObject
{
    std::string typeId;
    std::uint8_t track = 0;
    float x = 0;
    float y = 0;
    float width = 0;
    float height = 0;
    std::string caption;
};

inline host::ObservedPacket reportObjectPacket(const std::string& camera, std::uint64_t sequence,
    std::int64_t timestampUs, std::int64_t durationUs, const std::vector<FixtureObject>& objects)
{
    host::ObservedPacket packet;
    packet.sequence = sequence;
    packet.camera = camera;
    packet.kind = host::ObservedPacket::Kind::object;
    packet.timestampUs = timestampUs;
    packet.durationUs = durationUs;
    for (const FixtureObject& fixture: objects)
    {
        host::ObservedObject object;
        object.typeId = fixture.typeId;
        object.trackId = trackId(fixture.track);
        object.boundingBox = {fixture.x, fixture.y, fixture.width, fixture.height};
        object.confidence = 1;
        if (!fixture.caption.empty())
        {
            object.attributes.push_back(
                {"caption", fixture.caption, nx::sdk::IAttribute::Type::string, 1});
        }
        packet.objects.push_back(object);
    }
    packet.jsonLine = host::toJsonLine(packet);
    return packet;
}

inline host::ObservedPacket reportEventPacket(const std::string& camera, std::uint64_t sequence,
    std::int64_t timestampUs, const std::vector<std::string>& typeIds)
{
    host::ObservedPacket packet;
    packet.sequence = sequence;
    packet.camera = camera;
    packet.kind = host::ObservedPacket::Kind::event;
    packet.timestampUs = timestampUs;
    packet.durationUs = 300'000;
    for (const std::string& typeId: typeIds)
        packet.events.push_back({typeId, "caption of " + typeId, "description", true, 1, {}});
    packet.jsonLine = host::toJsonLine(packet);
    return packet;
}

/**
 * Ten seconds of two cameras, in seconds after kRunStartUs:
 * camera A: at 1.0 for 1 s a person (track 1) and a car (track 2); at 1.5 for 1 s track 1 moved;
 * at 2.0 the events LPR and Intrusion Detection; at 4.0 for 0.5 s a person (track 3) whose
 * caption tries to end the page's script. Camera B: at 1.2 for 1 s a car in pixels (track 5,
 * x 320, y 180, width 200, height 120) and a car inside the frame (track 6); at 6.0 an event of
 * a type the manifest does not declare (a violation).
 */
inline void feedReportFixture(host::RunReport& report)
{
    report.addCamera(kCameraA, reportTypes());
    report.addCamera(kCameraB, reportTypes());
    report.noteFrameTime(kRunStartUs);
    const auto at = [](double seconds)
    {
        return kRunStartUs + static_cast<std::int64_t>(seconds * kSecondUs);
    };
    report.onPacket(reportObjectPacket(kCameraA, 0, at(1.0), kSecondUs,
        {{"p.obj_person", 1, 0.1F, 0.2F, 0.1F, 0.3F, "Intrusion"},
            {"p.obj_car", 2, 0.5F, 0.5F, 0.3F, 0.2F, ""}}));
    report.onPacket(reportObjectPacket(kCameraB, 1, at(1.2), kSecondUs,
        {{"p.obj_car", 5, 320, 180, 200, 120, "LPR"},
            {"p.obj_car", 6, 0.6F, 0.1F, 0.2F, 0.2F, "LPR"}}));
    report.onPacket(reportObjectPacket(kCameraA, 2, at(1.5), kSecondUs,
        {{"p.obj_person", 1, 0.15F, 0.2F, 0.1F, 0.3F, "Intrusion"}}));
    report.onPacket(reportEventPacket(kCameraA, 3, at(2.0), {"p.evt_lpr", "p.evt_intrusion"}));
    report.onPacket(reportObjectPacket(kCameraA, 4, at(4.0), kSecondUs / 2,
        {{"p.obj_person", 3, 0.4F, 0.4F, 0.1F, 0.3F, "</script><script>throw 1</script>"}}));
    report.onPacket(reportEventPacket(kCameraB, 5, at(6.0), {"p.evt_unknown"}));
    report.noteFrameTime(at(10.0));
}

} // namespace zelvaron::testing
