/*
 * Turns observed packets into text lines for the writer: a line per event as its packet arrives,
 * and a line per camera with its track counts on request. onPacket() records for each track when
 * its latest object stops being shown, and showTracks() drops the entries that have run out and
 * counts the rest. Both build their lines under m_mutex and call the writer only after releasing
 * it, so slow output does not keep the other thread from the shared maps.
 */
#include "host/cli/live_view.h"

#include <cstdio>
#include <ctime>

namespace zelvaron::host {

namespace {

std::string oneLine(std::string text)
{
    for (char& c: text)
    {
        if (c == '\n' || c == '\r')
            c = ' ';
    }
    return text;
}

} // namespace

std::string utcClockText(std::int64_t timestampUs)
{
    constexpr std::int64_t kUsPerSecond = 1'000'000;
    // Floor division, so that a time before the epoch still reads as a time of day.
    std::int64_t seconds = timestampUs / kUsPerSecond;
    std::int64_t remainderUs = timestampUs % kUsPerSecond;
    // Integer division truncates toward zero, so -1 gives 0 s and -1 us; this makes it -1 s and
    // 999999 us, which prints as 23:59:59.999.
    if (remainderUs < 0)
    {
        --seconds;
        remainderUs += kUsPerSecond;
    }
    const std::time_t time = static_cast<std::time_t>(seconds);
    std::tm parts{};
    if (!gmtime_r(&time, &parts))
        return "??:??:??.???";
    char buffer[32];
    std::snprintf(buffer, sizeof(buffer), "%02d:%02d:%02d.%03d", parts.tm_hour, parts.tm_min,
        parts.tm_sec, static_cast<int>(remainderUs / 1000));
    return buffer;
}

LiveView::LiveView(LineWriter writer): m_writer(std::move(writer)) {}

void LiveView::addCamera(const std::string& camera, DeclaredTypes declaredTypes)
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    // Adding a camera again replaces its declared types but keeps its tracks and its place in the
    // order.
    cameraLocked(camera).declaredTypes = std::move(declaredTypes);
}

// The caller must hold m_mutex. Only an id new to the map is appended to m_cameraOrder, so the
// vector names each map key once.
LiveView::Camera& LiveView::cameraLocked(const std::string& camera)
{
    const auto [found, added] = m_cameras.try_emplace(camera);
    if (added)
        m_cameraOrder.push_back(camera);
    return found->second;
}

void LiveView::onPacket(const ObservedPacket& packet)
{
    std::vector<std::string> lines;
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        Camera& camera = cameraLocked(packet.camera);
        for (const ObservedEvent& event: packet.events)
        {
            lines.push_back(utcClockText(packet.timestampUs) + " " + oneLine(packet.camera) + " "
                + oneLine(camera.declaredTypes.eventTypeName(event.typeId)) + " | "
                + oneLine(event.caption) + " | " + oneLine(event.description));
        }
        for (const ObservedObject& object: packet.objects)
        {
            // Replaces the track's earlier entry even if that one would have ended later: the
            // object that arrived last decides both type and end.
            camera.tracks[object.trackId] = {camera.declaredTypes.objectTypeName(object.typeId),
                packet.timestampUs + packet.durationUs};
        }
    }
    if (m_writer)
    {
        for (const std::string& line: lines)
            m_writer(line);
    }
}

void LiveView::showTracks(std::int64_t latestFrameTimestampUs)
{
    std::vector<std::string> lines;
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        for (const std::string& id: m_cameraOrder)
        {
            Camera& camera = m_cameras[id];
            std::map<std::string, int> activeByType;
            // No step in the loop header, because erase() already returns the track that follows.
            for (auto track = camera.tracks.begin(); track != camera.tracks.end();)
            {
                // A track that has ended comes back with its next object, so it need not stay.
                if (track->second.shownUntilUs <= latestFrameTimestampUs)
                {
                    track = camera.tracks.erase(track);
                    continue;
                }
                ++activeByType[track->second.typeName];
                ++track;
            }
            std::string counts;
            for (const auto& [typeName, count]: activeByType)
                counts +=
                    (counts.empty() ? "" : ", ") + oneLine(typeName) + " " + std::to_string(count);
            lines.push_back(utcClockText(latestFrameTimestampUs) + " " + oneLine(id)
                + " active tracks: " + (counts.empty() ? "none" : counts));
        }
    }
    if (m_writer)
    {
        for (const std::string& line: lines)
            m_writer(line);
    }
}

} // namespace zelvaron::host
