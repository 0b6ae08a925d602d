/*
 * Counts each camera's events, objects, attributes and distinct tracks as packets arrive, then
 * turns a run's figures into a text table, JSON and fault lines. RunSummary gathers under one
 * mutex and hands out copies through figures(); the free functions after it keep no state and read
 * only what they are passed, so they take no lock. addCamera belongs before a camera's first
 * packet, because a name is looked up when an id is first counted and earlier counts stay under
 * the name they got. The two fault functions return an empty list when there is nothing to report.
 */
#include "host/cli/run_summary.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <utility>
#include <vector>

#include "host/cli/plugin_log.h"

namespace zelvaron::host {

namespace {

// Copied with memcpy because the id's bytes need not be aligned for a 64-bit read. The values
// depend on the machine's byte order, which is harmless as they are only hashed and compared
// within the process.
std::pair<std::uint64_t, std::uint64_t> halves(const nx::sdk::Uuid& id)
{
    std::uint64_t low = 0;
    std::uint64_t high = 0;
    std::memcpy(&low, id.bytes.data(), sizeof(low));
    std::memcpy(&high, id.bytes.data() + sizeof(low), sizeof(high));
    return {low, high};
}

// Finds the count for an id, asking nameOf only the first time the id is seen. Two ids with the
// same name end up with pointers to the same entry of byName, so their items add up in one row.
template <class NameOf>
std::uint64_t& counterOf(TextMap<std::uint64_t*>& counters, const std::string& typeId,
    std::map<std::string, std::uint64_t>& byName, NameOf nameOf)
{
    const auto found = counters.find(typeId);
    if (found != counters.end())
        return *found->second;
    // operator[] starts a new name at zero. The pointer may be kept because std::map never moves
    // its nodes; a container that relocates its elements, or erasing from byName, would leave it
    // dangling.
    std::uint64_t* const counter = &byName[nameOf(typeId)];
    counters.emplace(typeId, counter);
    return *counter;
}

} // namespace

std::size_t RunSummary::TrackIdHash::operator()(const nx::sdk::Uuid& trackId) const noexcept
{
    // Track ids often differ in a few bytes only: both halves are mixed into every bit.
    const auto [low, high] = halves(trackId);
    std::uint64_t mixed = (low ^ (high * 0x9E3779B97F4A7C15ULL)) * 0xBF58476D1CE4E5B9ULL;
    // A multiplication carries bits only upwards, so the low bits of the product know nothing of
    // the high ones. The shift folds the upper bits back down, for hash tables that pick a bucket
    // by the low bits.
    mixed ^= mixed >> 31;
    return static_cast<std::size_t>(mixed);
}

bool RunSummary::SameTrackId::operator()(
    const nx::sdk::Uuid& a, const nx::sdk::Uuid& b) const noexcept
{
    return halves(a) == halves(b);
}

void RunSummary::addCamera(const std::string& camera, DeclaredTypes declaredTypes)
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    Camera& entry = cameraLocked(camera);
    entry.declaredTypes = std::move(declaredTypes);
    // Names may differ now: ids seen from here on are named anew.
    entry.eventCounters.clear();
    // Clearing drops only the pointers: counts made so far stay in the figures under their old
    // names. attributeCounters is left alone since an attribute is counted under its own name,
    // which declared types cannot change.
    entry.objectCounters.clear();
}

// The caller must hold m_mutex, which is not recursive, so this must not lock it again. A camera
// seen for the first time is entered in the map and in the order list together, which figures()
// relies on.
RunSummary::Camera& RunSummary::cameraLocked(const std::string& camera)
{
    const auto [found, added] = m_cameras.try_emplace(camera);
    if (added)
    {
        m_cameraOrder.push_back(camera);
        found->second.figures.camera = camera;
    }
    return found->second;
}

void RunSummary::onPacket(const ObservedPacket& packet)
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    Camera& camera = cameraLocked(packet.camera);
    CameraFigures& figures = camera.figures;
    if (packet.kind == ObservedPacket::Kind::event)
    {
        ++figures.eventPackets;
        for (const ObservedEvent& event: packet.events)
        {
            // If the packet brings three events of one type, the name is looked up at most once,
            // for the first; the other two go straight to the counter.
            ++counterOf(camera.eventCounters, event.typeId, figures.eventsByType,
                [&camera](const std::string& id)
                {
                    return camera.declaredTypes.eventTypeName(id);
                });
            countAttributes(camera, event.attributes);
        }
        // An event packet ends here, so it never touches the object figures or the track ids.
        return;
    }

    ++figures.objectPackets;
    // A packet without objects still counts as an object packet; this figure is a part of
    // objectPackets, not an addition to it.
    if (packet.objects.empty())
        ++figures.objectPacketsWithoutObjects;
    for (const ObservedObject& object: packet.objects)
    {
        ++figures.objects;
        ++counterOf(camera.objectCounters, object.typeId, figures.objectsByType,
            [&camera](const std::string& id)
            {
                return camera.declaredTypes.objectTypeName(id);
            });
        camera.trackIds.insert(object.trackId);
        countAttributes(camera, object.attributes);
    }
    // Taken from the set's size, as a track seen in many packets is inserted once. Set before the
    // lock is released, so a reader never sees it lag behind the objects counted.
    figures.distinctTrackIds = camera.trackIds.size();
}

void RunSummary::countAttributes(Camera& camera, const std::vector<ObservedAttribute>& attributes)
{
    for (const ObservedAttribute& attribute: attributes)
    {
        ++camera.figures.attributes;
        ++counterOf(camera.attributeCounters, attribute.name, camera.figures.attributesByName,
            [](const std::string& name)
            {
                return name;
            });
    }
}

// Copies the figures alone, not the whole Camera: the counter pointers lead into the original's
// maps and would be wrong beside a copy.
std::vector<CameraFigures> RunSummary::figures() const
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<CameraFigures> result;
    for (const std::string& camera: m_cameraOrder)
        result.push_back(m_cameras.at(camera).figures);
    return result;
}

namespace {

using Json = nlohmann::ordered_json;
using Counts = std::map<std::string, std::uint64_t>;

struct Row
{
    std::string label;
    std::uint64_t value = 0;
};

// Indents a figure by two spaces and its breakdown by four. The rows come in name order because
// Counts is a sorted map.
void addRows(std::vector<Row>& rows, const std::string& label, std::uint64_t value,
    const Counts& breakdown = {})
{
    rows.push_back({"  " + label, value});
    for (const auto& [name, count]: breakdown)
        rows.push_back({"    " + name, count});
}

std::vector<Row> cameraRows(const CameraFigures& camera)
{
    std::vector<Row> rows;
    addRows(rows, "messages published", camera.messagesPublished);
    addRows(rows, "event packets", camera.eventPackets, camera.eventsByType);
    // This breakdown has one fixed entry, so its row appears even when the count is zero, unlike
    // the type breakdowns, which list only names that were counted.
    addRows(rows, "object packets", camera.objectPackets,
        {{"without objects", camera.objectPacketsWithoutObjects}});
    addRows(rows, "distinct track ids", camera.distinctTrackIds);
    addRows(rows, "objects", camera.objects, camera.objectsByType);
    addRows(rows, "attributes", camera.attributes, camera.attributesByName);
    addRows(
        rows, "exception lines", camera.exceptionLines.total, camera.exceptionLines.byOperation);
    addRows(rows, "violations", camera.violations);
    if (camera.plugin)
    {
        // Beside the host's own figures, so that a difference shows at a glance.
        const PluginCameraCounts& plugin = *camera.plugin;
        addRows(rows, "plug-in: messages received", plugin.messagesReceived);
        addRows(rows, "plug-in: before the first frame", plugin.messagesBeforeFirstFrame);
        addRows(rows, "plug-in: event packets", plugin.eventPackets);
        addRows(rows, "plug-in: object packets", plugin.objectPackets);
        addRows(rows, "plug-in: exception messages", plugin.exceptionMessages);
        addRows(rows, "plug-in: refused messages", plugin.refusedMessages);
    }
    return rows;
}

Json counted(std::uint64_t total, const char* breakdownName, const Counts& breakdown)
{
    Json object;
    object["total"] = total;
    // Set to an object explicitly: with an empty breakdown the member would otherwise stay null,
    // and readers expect {}.
    object[breakdownName] = Json::object();
    for (const auto& [name, count]: breakdown)
        object[breakdownName][name] = count;
    return object;
}

} // namespace

std::string summaryTable(const RunFigures& figures)
{
    std::vector<std::vector<Row>> blocks;
    // Both widths are taken over all cameras before any text is written, so the columns line up
    // across blocks.
    std::size_t labelWidth = 0;
    std::size_t valueWidth = 1;
    for (const CameraFigures& camera: figures.cameras)
    {
        blocks.push_back(cameraRows(camera));
        for (const Row& row: blocks.back())
        {
            labelWidth = std::max(labelWidth, row.label.size());
            valueWidth = std::max(valueWidth, std::to_string(row.value).size());
        }
    }

    std::string text;
    for (std::size_t i = 0; i < blocks.size(); ++i)
    {
        if (i > 0)
            text += '\n';
        text += "camera " + figures.cameras[i].camera + "\n";
        for (const Row& row: blocks[i])
        {
            const std::string value = std::to_string(row.value);
            // With labelWidth 12 and valueWidth 3, "  objects" (9 characters) and 42 give 12 - 9 +
            // 2 = 5 spaces, then 3 - 2 = 1 more, then the number. The subtractions cannot wrap, as
            // the widths are maxima over these same rows.
            text += row.label + std::string(labelWidth - row.label.size() + 2, ' ')
                + std::string(valueWidth - value.size(), ' ') + value + "\n";
        }
    }
    std::string runLines;
    if (figures.messagesForNoAgent > 0)
    {
        runLines += std::to_string(figures.messagesForNoAgent)
            + " messages published for no camera of this run\n";
    }
    if (figures.packetsNotWritten > 0)
    {
        runLines += std::to_string(figures.packetsNotWritten)
            + " packets not written to the output: it is incomplete\n";
    }
    if (figures.pace)
        runLines += "pace: " + paceText(*figures.pace) + "\n";
    // A blank line parts the run's lines from the camera blocks; without cameras the text is still
    // empty and they start at the top.
    if (!runLines.empty())
        text += (text.empty() ? "" : "\n") + runLines;
    return text;
}

std::string paceText(const ReplayPace& pace)
{
    // %g: 2 and 0.5 as they were given, not 2.000000.
    const auto number = [](double value)
    {
        // Ample for %g, which prints at most six significant digits plus sign, point and exponent.
        char text[32];
        std::snprintf(text, sizeof(text), "%g", value);
        return std::string(text);
    };
    // Recorded at 1 gives "recorded", at 1.5 "recorded, 1.5x". Otherwise the rate alone is shown,
    // and fellBack matters only in that case.
    if (pace.recorded)
        return pace.multiple == 1 ? "recorded" : "recorded, " + number(pace.multiple) + "x";
    return number(pace.rate) + " messages per second"
        + (pace.fellBack ? " (--pace recorded, but the recording has no times)" : "");
}

Json summaryJson(const RunFigures& figures)
{
    Json cameras = Json::array();
    for (const CameraFigures& camera: figures.cameras)
    {
        Json entry;
        entry["id"] = camera.camera;
        entry["messagesPublished"] = camera.messagesPublished;
        entry["eventPackets"] = counted(camera.eventPackets, "byType", camera.eventsByType);
        entry["objectPackets"]["total"] = camera.objectPackets;
        entry["objectPackets"]["withoutObjects"] = camera.objectPacketsWithoutObjects;
        entry["distinctTrackIds"] = camera.distinctTrackIds;
        entry["objects"] = counted(camera.objects, "byType", camera.objectsByType);
        entry["attributes"] = counted(camera.attributes, "byName", camera.attributesByName);
        entry["exceptionLines"] =
            counted(camera.exceptionLines.total, "byOperation", camera.exceptionLines.byOperation);
        entry["violations"] = camera.violations;
        if (camera.plugin)
        {
            const PluginCameraCounts& plugin = *camera.plugin;
            entry["plugin"] = {{"messagesReceived", plugin.messagesReceived},
                {"messagesBeforeFirstFrame", plugin.messagesBeforeFirstFrame},
                {"eventPackets", plugin.eventPackets}, {"objectPackets", plugin.objectPackets},
                {"exceptionMessages", plugin.exceptionMessages},
                {"refusedMessages", plugin.refusedMessages}};
        }
        cameras.push_back(std::move(entry));
    }
    Json summary;
    summary["cameras"] = std::move(cameras);
    summary["messagesForNoAgent"] = figures.messagesForNoAgent;
    summary["packetsNotWritten"] = figures.packetsNotWritten;
    // Without a pace the key is absent altogether rather than null.
    if (figures.pace)
    {
        Json& pace = summary["pace"];
        if (figures.pace->recorded)
        {
            pace["mode"] = "recorded";
            pace["multiple"] = figures.pace->multiple;
        }
        else
        {
            pace["mode"] = "rate";
            pace["rate"] = figures.pace->rate;
            pace["fellBack"] = figures.pace->fellBack;
        }
    }
    return summary;
}

namespace {

// Finds the first line that both begins with the camera's log prefix and contains the failure
// marker; a marker in another camera's line does not count.
std::optional<std::string> firstAgentFailure(const std::string& log, const std::string& camera)
{
    const std::string prefix = deviceLogPrefix(camera);
    std::istringstream lines(log);
    for (std::string line; std::getline(lines, line);)
    {
        if (line.rfind(prefix, 0) == 0 && line.find(" exception: ") != std::string::npos)
            return line;
    }
    return std::nullopt;
}

// Engine failures win over the camera's own, so one engine failure is named for every silent
// camera. A log that exists but is empty is told apart from no log at all.
std::string likelyCause(const std::optional<std::string>& log, const std::string& camera)
{
    if (!log)
        return "the plug-in wrote no log of this run in the working directory";
    std::istringstream lines(*log);
    const std::vector<std::string> engineFailures = engineExceptionLines(lines);
    if (!engineFailures.empty())
        return "likely cause, from the plug-in's log: " + engineFailures.front();
    if (const std::optional<std::string> failure = firstAgentFailure(*log, camera))
        return "likely cause, from the plug-in's log: " + *failure;
    return "the plug-in's log names no cause";
}

} // namespace

std::vector<std::string> silentCameraFaults(
    const RunFigures& figures, const std::optional<std::string>& pluginLog)
{
    std::vector<std::string> faults;
    for (const CameraFigures& camera: figures.cameras)
    {
        // A camera that was sent nothing has nothing to answer for, and a single packet of either
        // kind is enough to clear it. Object packets without objects count as delivered too.
        if (camera.messagesPublished == 0 || camera.eventPackets > 0 || camera.objectPackets > 0)
            continue;
        faults.push_back("camera " + camera.camera + ": sent "
            + std::to_string(camera.messagesPublished)
            + " messages, the plug-in delivered nothing for it; "
            + likelyCause(pluginLog, camera.camera));
    }
    return faults;
}

std::vector<std::string> countDisagreements(const RunFigures& figures, bool replay)
{
    std::vector<std::string> lines;
    for (const CameraFigures& camera: figures.cameras)
    {
        // Without the plug-in's counts there is nothing to compare, which is not the same as
        // counts of zero.
        if (!camera.plugin)
            continue;
        const auto compare =
            [&](const char* what, std::uint64_t plugin, const char* hostWord, std::uint64_t host)
        {
            if (plugin != host)
            {
                lines.push_back("camera " + camera.camera + ": the plug-in counted "
                    + std::to_string(plugin) + " " + what + ", the host " + hostWord + " "
                    + std::to_string(host));
            }
        };
        compare("event packets", camera.plugin->eventPackets, "received", camera.eventPackets);
        compare("object packets", camera.plugin->objectPackets, "received", camera.objectPackets);
        // Outside a replay messagesPublished stays 0, so comparing it would report every camera
        // whose plug-in received messages.
        if (replay)
        {
            compare("messages received", camera.plugin->messagesReceived, "published",
                camera.messagesPublished);
        }
    }
    return lines;
}

} // namespace zelvaron::host
