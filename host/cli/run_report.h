#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>
#include <nx/sdk/uuid.h>

#include "host/cli/run_summary.h"
#include "host/declared_types.h"
#include "host/packet_dispatcher.h"
#include "host/text_map.h"

namespace zelvaron::host {

/**
 * What a run looked like, gathered for the HTML report (reportHtml): per camera the object
 * packets' boxes, the events, the peak objects per type over time, the stretches without any
 * packet, the faults with the packet that caused each, and the plug-in's exception lines.
 *
 * Memory stays bounded however long the run: what is kept for drawing is thinned as it comes,
 * while every count (the summary's figures, the out-of-range boxes, the tracks seen once) stays
 * exact. Each camera may keep its share of maxDrawnObjects (the run's cameras share it
 * equally, but each may keep minDrawnObjects), and of maxDrawnEvents likewise. The thinning
 * of a camera's object packets: once more objects than its share would be kept, time is cut
 * into slots of slotUs (firstSlotUs, doubled until the objects kept
 * fit), and of each slot only the packets of the first frame time that arrived in it stay. The
 * page then draws each box for at least one slot, so a thinned run shows no blinking. Events
 * are thinned the same way against their share, keeping the first event of each type per
 * slot, so every type stays marked. The peaks per type are kept in bins that double in width
 * beyond maxBins (a merged bin keeps the larger peak); stretches without packets, faults and
 * log lines beyond maxListed are counted, not listed.
 *
 * Packets arrive on the session's dispatching thread; the other calls come from the run's
 * thread. All may be called at any time; data() gives what has been gathered so far.
 */
class RunReport: public IPacketObserver
{
public:
    struct Limits
    {
        /** Of all cameras together: about 40 bytes of the page each. */
        std::size_t maxDrawnObjects = 40'000;
        std::size_t minDrawnObjects = 1'000;
        std::size_t maxDrawnEvents = 10'000;
        std::size_t minDrawnEvents = 500;
        std::size_t maxListed = 1'000;
        std::int64_t firstSlotUs = 100'000;
        std::size_t maxBins = 600;
        std::int64_t firstBinUs = 250'000;
        /** A camera with no packet for this long has a gap on its timeline. */
        std::int64_t gapUs = 1'000'000;
        /** A fault's packet line is cut beyond this many bytes. */
        std::size_t maxPacketLineBytes = 4'096;
    };

    explicit RunReport(Limits limits);
    RunReport();

    /** Cameras are shown in the order added; cameras not added follow as their packets come. */
    void addCamera(const std::string& camera, DeclaredTypes declaredTypes);

    void onPacket(const ObservedPacket& packet) override;
    void onUnrecognisedPacket(const std::string& camera, const std::string& what) override;

    /** The latest frame timestamp delivered; the run's time axis spans the first to the last. */
    void noteFrameTime(std::int64_t timestampUs);

    /**
     * A line of the plug-in's log, with the latest frame time when it was read (none when no
     * frame had been delivered yet). Only lines that report a failure (" exception: ") are kept,
     * under the camera whose print prefix begins them, or the engine's.
     */
    void addLogLine(const std::string& line, std::optional<std::int64_t> frameTimeUs);

    /** What the page shows besides what was gathered. */
    struct Header
    {
        std::string title;
        /** The recording replayed; empty for a live run. */
        std::string recording;
        RunFigures figures;
    };

    /**
     * The page's data (times in microseconds after "originUs", the run's first frame time):
     * {"title","recording","originUs","endUs","messagesForNoAgent","pace"(paceText, or null for a
 * live run),"engineLines":[[t,line]],
     * "engineLinesOmitted","cameras":[{"id","figures"(as summaryJson's camera),"objectTypes":
     * [[id,name]],"eventTypes":[[id,name]],"tracks":[[trackId,objects]],"texts":[text],
     * "packets":[[t,duration,sequence,[[track,type,x,y,width,height,text,outOfRange]]]],
     * "drawing":{"slotUs","packetsSeen","packetsDrawn","objectsDrawn","eventSlotUs",
     * "eventsSeen","eventsDrawn"},"events":[[t,type,caption,description,sequence,
     * withoutObjects]],"eventsWithoutObjects",
     * "series":{"binUs","bins":[[t,[type,peak,...]]]},"gaps":[[from,to]],"gapsOmitted",
     * "boxesOutOfRange","tracksSeenOnce","findings":[[t,sequence,kind,text,packetLine]],
     * "findingsOmitted","exceptionLines":[[t,line]],"exceptionLinesOmitted"}]}.
     * A finding's kind is "violation" (what the server refuses; the checker's text) or "range"
     * (a box outside the frame's 0 to 1 space: the plug-in passes such boxes on unchanged and
     * nothing refuses them, but no picture can show them). A time is null where none is known; a non-finite box member is null.
     */
    nlohmann::ordered_json data(const Header& header) const;

private:
    struct DrawnObject
    {
        std::uint32_t track = 0;
        std::uint32_t type = 0;
        float x = 0;
        float y = 0;
        float width = 0;
        float height = 0;
        std::uint32_t text = 0;
        bool outOfRange = false;
    };

    struct DrawnPacket
    {
        std::int64_t timestampUs = 0;
        std::int64_t durationUs = 0;
        std::uint64_t sequence = 0;
        std::vector<DrawnObject> objects;
    };

    struct DrawnEvent
    {
        std::int64_t timestampUs = 0;
        std::uint32_t type = 0;
        std::string caption;
        std::string description;
        std::uint64_t sequence = 0;
        bool withoutObjects = false;
    };

    struct Finding
    {
        std::optional<std::int64_t> timestampUs;
        std::uint64_t sequence = 0;
        const char* kind = "violation";
        std::string text;
        std::string packetLine;
    };

    struct LoggedLine
    {
        std::optional<std::int64_t> frameTimeUs;
        std::string line;
    };

    /** Names by index, indexes by id: the tables the page's items refer to. */
    struct TypeTable
    {
        std::vector<std::pair<std::string, std::string>> idsAndNames;
        TextMap<std::uint32_t> indexById;
    };

    struct TrackIdHash
    {
        std::size_t operator()(const nx::sdk::Uuid& trackId) const noexcept;
    };

    struct Track
    {
        nx::sdk::Uuid id;
        std::uint64_t objects = 0;
    };

    /** Keeps what is drawn of one kind of item within its budget (see the class comment). */
    struct Slots
    {
        std::int64_t widthUs = 0;
        /** The first frame time that arrived in each (slot, type) kept so far. */
        std::map<std::pair<std::int64_t, std::uint32_t>, std::int64_t> firstTimeUs;
    };

    struct Camera
    {
        DeclaredTypes declaredTypes;
        TypeTable objectTypes;
        TypeTable eventTypes;
        std::vector<Track> tracks;
        std::unordered_map<nx::sdk::Uuid, std::uint32_t, TrackIdHash> trackIndex;
        std::vector<std::string> texts;
        TextMap<std::uint32_t> textIndex;

        std::vector<DrawnPacket> packets;
        std::size_t objectsDrawn = 0;
        std::uint64_t packetsSeen = 0;
        Slots packetSlots;

        std::vector<DrawnEvent> events;
        std::uint64_t eventsSeen = 0;
        /** An event packet whose objects, if any, come in the camera's next packet. */
        std::optional<std::pair<std::uint64_t, std::int64_t>> eventPacketAwaitingObjects;
        std::uint64_t eventsAwaitingObjects = 0;
        std::uint64_t eventsWithoutObjects = 0;
        Slots eventSlots;

        std::int64_t binUs = 0;
        std::map<std::int64_t, std::vector<std::uint32_t>> peaks;

        std::optional<std::int64_t> firstPacketUs;
        std::optional<std::int64_t> lastPacketUs;
        std::vector<std::pair<std::int64_t, std::int64_t>> gaps;
        std::uint64_t gapsOmitted = 0;

        std::uint64_t boxesOutOfRange = 0;
        std::vector<Finding> findings;
        std::uint64_t findingsOmitted = 0;
        std::vector<LoggedLine> exceptionLines;
        std::uint64_t exceptionLinesOmitted = 0;
    };

    Camera& cameraLocked(const std::string& camera);
    void addObjectPacketLocked(Camera& camera, const ObservedPacket& packet);
    void addEventsLocked(Camera& camera, const ObservedPacket& packet);
    /** Whether the packet brings the objects of the camera's event packet before it. */
    void settleEventObjectsLocked(Camera& camera, const ObservedPacket& packet);
    void addFindingLocked(Camera& camera, Finding finding);
    void notePacketTimeLocked(Camera& camera, std::int64_t timestampUs);
    void rethinPacketsLocked(Camera& camera);
    void rethinEventsLocked(Camera& camera);
    void addPeaksLocked(
        Camera& camera, std::int64_t timestampUs, const std::vector<std::uint32_t>& typeCounts);
    /** A camera's share of a budget. */
    std::size_t shareLocked(std::size_t all, std::size_t least) const;
    std::int64_t slotOf(std::int64_t timestampUs, std::int64_t widthUs) const;
    /** Clamped so that differences of any two stay far inside 64 bits. */
    std::int64_t drawableTime(std::int64_t timestampUs) const;
    nlohmann::ordered_json cameraData(const Camera& camera, const CameraFigures* figures) const;

private:
    const Limits m_limits;
    mutable std::mutex m_mutex;
    std::optional<std::int64_t> m_originUs;
    std::optional<std::int64_t> m_lastFrameUs;
    std::vector<std::string> m_cameraOrder;
    TextMap<Camera> m_cameras;
    std::vector<LoggedLine> m_engineLines;
    std::uint64_t m_engineLinesOmitted = 0;
};

/**
 * Whether a box leaves the frame's 0 to 1 space (beyond a rounding's worth), or is empty or
 * inverted: what a box sent in pixels, or with its corners swapped, looks like. A non-finite
 * member counts as out of range as well.
 */
bool boxOutOfRange(float x, float y, float width, float height);

/**
 * The report page: the template built into the program with the data embedded as JSON in it
 * (every "<" escaped, so no text of the data can end its script element). One self-contained
 * file: no network, no other file.
 */
std::string reportHtml(const nlohmann::ordered_json& data);

} // namespace zelvaron::host
