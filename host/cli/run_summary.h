#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include <nlohmann/json.hpp>
#include <nx/sdk/uuid.h>

#include "host/cli/plugin_log.h"
#include "host/declared_types.h"
#include "host/packet_dispatcher.h"
#include "host/text_map.h"

namespace zelvaron::host {

/** What one camera's agent was sent and what it gave the host in a run. */
struct CameraFigures
{
    std::string camera;
    /** Messages of this camera the replay's publisher sent; 0 outside a replay. */
    std::uint64_t messagesPublished = 0;
    std::uint64_t eventPackets = 0;
    /** The events of those packets, by the type name the manifest gives (else by id). */
    std::map<std::string, std::uint64_t> eventsByType;
    std::uint64_t objectPackets = 0;
    std::uint64_t objectPacketsWithoutObjects = 0;
    /** Of the objects in object packets. */
    std::uint64_t distinctTrackIds = 0;
    std::uint64_t objects = 0;
    std::map<std::string, std::uint64_t> objectsByType;
    /** Of events and objects alike. */
    std::uint64_t attributes = 0;
    std::map<std::string, std::uint64_t> attributesByName;
    ExceptionLines exceptionLines;
    std::uint64_t violations = 0;
    /** What the plug-in counted for the camera, from its log; absent without a log. */
    std::optional<PluginCameraCounts> plugin;
};

/** How a replay's messages were paced. */
struct ReplayPace
{
    /** At the recording's own times (a capture), `multiple` times as fast; else `rate`. */
    bool recorded = false;
    double multiple = 1;
    /** Messages per second, when not recorded. */
    double rate = 10;
    /** The recorded pace was asked for, but the recording has no times. */
    bool fellBack = false;
};

/**
 * The pace for people: "recorded", "recorded, 2x", "10 messages per second", or that with
 * " (--pace recorded, but the recording has no times)".
 */
std::string paceText(const ReplayPace& pace);

/** A run's figures: per camera, and the messages published that no agent of the run takes. */
struct RunFigures
{
    /** Of a replay; none for a live run. */
    std::optional<ReplayPace> pace;
    std::vector<CameraFigures> cameras;
    std::uint64_t messagesForNoAgent = 0;
    /** Packets whose JSON lines did not reach the output (it failed, or a stop left them). */
    std::uint64_t packetsNotWritten = 0;
};

/**
 * Counts the packets of every camera (CameraFigures) as they arrive. The figures from outside
 * the packets (messages published, exception lines, violations) are the caller's to fill in.
 * Packets arrive on the plug-in's threads; figures() may be called from any thread.
 */
class RunSummary: public IPacketObserver
{
public:
    /** Cameras are listed in the order added; cameras not added follow as their packets come. */
    void addCamera(const std::string& camera, DeclaredTypes declaredTypes);

    void onPacket(const ObservedPacket& packet) override;

    std::vector<CameraFigures> figures() const;

private:
    /** Each type id's count in figures.eventsByType or objectsByType (whose nodes stay put),
     * so that a packet's items cost a hash look-up each and no name look-up or copy. */
    using CountersById = TextMap<std::uint64_t*>;

    struct TrackIdHash
    {
        std::size_t operator()(const nx::sdk::Uuid& trackId) const noexcept;
    };

    /** Two words compared in place rather than a call to compare sixteen bytes. */
    struct SameTrackId
    {
        bool operator()(const nx::sdk::Uuid& a, const nx::sdk::Uuid& b) const noexcept;
    };

    struct Camera
    {
        DeclaredTypes declaredTypes;
        CameraFigures figures;
        std::unordered_set<nx::sdk::Uuid, TrackIdHash, SameTrackId> trackIds;
        CountersById eventCounters;
        CountersById objectCounters;
        /** The same for figures.attributesByName, by the attribute's name. */
        CountersById attributeCounters;
    };

    Camera& cameraLocked(const std::string& camera);
    static void countAttributes(Camera& camera, const std::vector<ObservedAttribute>& attributes);

private:
    mutable std::mutex m_mutex;
    std::vector<std::string> m_cameraOrder;
    TextMap<Camera> m_cameras;
};

/**
 * The figures as a table for people, one block per camera: a line per figure, the breakdowns
 * indented beneath it in name order, labels padded and numbers right-aligned to one column for
 * the whole table. Ends with a line about the messages no agent took, when there were any, and
 * a replay's pace. Several lines, each ending in a newline.
 */
std::string summaryTable(const RunFigures& figures);

/**
 * The same figures for programs:
 * {"cameras":[{"id","messagesPublished","eventPackets":{"total","byType"},
 * "objectPackets":{"total","withoutObjects"},"distinctTrackIds","objects":{"total","byType"},
 * "attributes":{"total","byName"},"exceptionLines":{"total","byOperation"},"violations"}],
 * "messagesForNoAgent","packetsNotWritten"} and, for a replay, "pace":{"mode":"recorded",
 * "multiple"} or {"mode":"rate","rate","fellBack"} (fellBack: the recorded pace was asked for,
 * and the recording has no times); breakdowns are objects of counts by name.
 */
nlohmann::ordered_json summaryJson(const RunFigures& figures);

/**
 * The cameras of a replay that were sent messages but got no packet at all from the plug-in:
 * for each, one line (without the program's name) saying so and naming the likely cause from
 * the plug-in's log of this run: a failure line of the engine or its relay (a port it could not
 * bind, say), else the first failure line of the camera's own agent, else that the log names
 * none (or that there is no log of this run). The server's operator would see such a camera
 * stay empty with no other sign, so a replay counts each as a fault.
 */
std::vector<std::string> silentCameraFaults(
    const RunFigures& figures, const std::optional<std::string>& pluginLog);

/**
 * Where the plug-in's counts of a camera disagree with the host's: packets of each kind it
 * pushed against those the host received, and, in a replay, the messages it received against
 * those published for the camera. One line (without the program's name) per disagreement;
 * none for a camera without the plug-in's counts.
 */
std::vector<std::string> countDisagreements(const RunFigures& figures, bool replay);

} // namespace zelvaron::host
