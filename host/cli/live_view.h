#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <nx/sdk/uuid.h>

#include "host/declared_types.h"
#include "host/line_sink.h"
#include "host/packet_dispatcher.h"

namespace zelvaron::host {

/**
 * A readable account of a run as it goes, for a person watching a terminal:
 *
 *   09:30:02.000 {6F1C2A9E-...} Intrusion Detection | Intrusion | Person entered zone 1
 *
 * for every event (the packet's time in UTC, the camera, the type's name from the agent's
 * manifest, the caption and the description), and on showTracks() one line per camera
 *
 *   09:30:03.000 {6F1C2A9E-...} active tracks: object 1, person 2
 *
 * counting the tracks whose latest object is still shown at the latest frame time (its packet's
 * timestamp plus duration lies after it), by the type name of that latest object, names in
 * alphabetical order; "active tracks: none" when there are none. Line breaks inside texts
 * become blanks so that every line stays one line. Type ids the manifest does not name are
 * shown as they are.
 *
 * Packets arrive on the plug-in's threads, showTracks() comes from the run's thread.
 */
class LiveView: public IPacketObserver
{
public:
    explicit LiveView(LineWriter writer);

    /** Cameras get their tracks lines in the order they were added; others follow as they come. */
    void addCamera(const std::string& camera, DeclaredTypes declaredTypes);

    void onPacket(const ObservedPacket& packet) override;

    void showTracks(std::int64_t latestFrameTimestampUs);

private:
    struct Track
    {
        std::string typeName;
        std::int64_t shownUntilUs = 0;
    };

    struct Camera
    {
        DeclaredTypes declaredTypes;
        std::map<nx::sdk::Uuid, Track> tracks;
    };

    Camera& cameraLocked(const std::string& camera);

private:
    const LineWriter m_writer;
    std::mutex m_mutex;
    std::vector<std::string> m_cameraOrder;
    std::map<std::string, Camera> m_cameras;
};

/** "HH:MM:SS.mmm" of a timestamp in microseconds since the epoch, in UTC. */
std::string utcClockText(std::int64_t timestampUs);

} // namespace zelvaron::host
