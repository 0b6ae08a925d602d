/*
 * Collects what a run shows for each camera (object packets, events, faults, gaps, log lines) and
 * turns it into one JSON document set into an HTML page. onPacket is the main way in: it notes the
 * time, settles the previous event packet, records violations, then stores the packet as objects
 * or events. For long runs, drawn packets and events are thinned to ever wider time slots, peaks
 * are merged into wider bins, and full lists only count what they omit. data() reads this state
 * out and reportHtml() embeds it. The Locked methods expect m_mutex to be held, and it is not
 * recursive, so no public method that takes it may call another.
 */
#include "host/cli/run_report.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string_view>

#include "host/cli/plugin_log.h"
#include "host/packet_checker.h"
#include "host/report_page_template.h"
#include "host/uuid_text.h"

namespace zelvaron::host {

namespace {

using Json = nlohmann::ordered_json;

// Far beyond any real run (some 36,000 years), and far inside 64 bits for a difference of two.
constexpr std::int64_t kTimeBound = std::int64_t{1} << 60;
// A box edge this far past 0 or 1 is still a rounding of the frame's edge.
constexpr float kRangeTolerance = 1e-3F;
// A text of a box beyond this many bytes is cut: it is a caption on a picture.
constexpr std::size_t kMaxValueBytes = 160;

// Rounds towards minus infinity, where C++ division rounds towards zero. For -15 and 10 the
// quotient is -1 with a remainder, and the signs differ, so the result is -2. Without this, the
// slots on both sides of time zero would fall together as slot 0.
std::int64_t floorDiv(std::int64_t value, std::int64_t divisor)
{
    std::int64_t quotient = value / divisor;
    if ((value % divisor != 0) && ((value < 0) != (divisor < 0)))
        --quotient;
    return quotient;
}

/** Cut at a UTF-8 character's start, so that the cut leaves no broken character. */
std::string cut(const std::string& text, std::size_t maxBytes, const char* mark)
{
    if (text.size() <= maxBytes)
        return text;
    std::size_t end = maxBytes;
    // Bytes of the form 10xxxxxx continue a character, so the end moves back to a byte that starts
    // one. For "aé" (61 C3 A9) cut at 2, byte 2 is A9, so the end becomes 1 and "a" is kept. The
    // mark is added after the cut, so the result can be longer than maxBytes.
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
        --end;
    return text.substr(0, end) + mark;
}

/** Five decimals are a tenth of a pixel on an 8K picture: plenty for drawing, and short. */
Json drawn(float value)
{
    // JSON has no NaN or infinity, so such a coordinate becomes null.
    if (!std::isfinite(value))
        return nullptr;
    const double rounded = std::round(static_cast<double>(value) * 1e5) / 1e5;
    // A whole number is stored as an integer so that it prints without a fraction: 320.0 gives
    // "320", while 0.123456 gives 0.12346. The bound of 1e15 keeps the cast to 64 bits in range.
    if (rounded == std::floor(rounded) && std::fabs(rounded) < 1e15)
        return static_cast<std::int64_t>(rounded);
    return rounded;
}

// A plug-in declares a few dozen types; one that sends a new type id with every packet must not
// make every bin and every packet's count as long as the run.
constexpr std::size_t kMaxTypesShown = 64;
// No type id is empty and declared, so this key names no type of its own.
const std::string kOtherTypes;

// Returns the row of a type id and adds the row at its first use. The table and the index grow
// together: the value stored under a key is the table's size before its row is appended. nameOf
// runs only for a new row that has its own id.
template <class NameOf>
std::uint32_t indexIn(std::vector<std::pair<std::string, std::string>>& table,
    TextMap<std::uint32_t>& index, const std::string& id, NameOf nameOf)
{
    if (const auto found = index.find(id); found != index.end())
        return found->second;
    // With 64 rows taken, a new id gets no row of its own: it and each later new id share the row
    // of kOtherTypes, so the table has 65 rows at most. Ids that already have a row keep it.
    const bool full = table.size() >= kMaxTypesShown;
    const std::string& key = full ? kOtherTypes : id;
    const auto [entry, added] = index.try_emplace(key, static_cast<std::uint32_t>(table.size()));
    if (added)
        table.emplace_back(key, full ? std::string("(other types)") : nameOf(id));
    return entry->second;
}

/** At most this many of an item's texts are shown beside its box. */
constexpr std::size_t kMaxTextLines = 8;

std::string boxText(float x, float y, float width, float height)
{
    const auto number = [](float value)
    {
        return drawn(value).dump();
    };
    return "x " + number(x) + ", y " + number(y) + ", width " + number(width) + ", height "
        + number(height);
}

/** The texts shown beside a box: one "name: value" line per attribute. */
std::string objectText(const ObservedObject& object)
{
    std::string text;
    for (std::size_t i = 0; i < object.attributes.size(); ++i)
    {
        if (!text.empty())
            text += '\n';
        // With 10 attributes the first 8 get a line each, and at index 8 the text ends with "… 2
        // more".
        if (i == kMaxTextLines)
        {
            text += "… " + std::to_string(object.attributes.size() - i) + " more";
            break;
        }
        const ObservedAttribute& attribute = object.attributes[i];
        text += cut(attribute.name, kMaxValueBytes, "…") + ": "
            + cut(attribute.value, kMaxValueBytes, "…");
    }
    return text;
}

Json timeOrNull(const std::optional<std::int64_t>& timeUs, std::int64_t originUs)
{
    if (!timeUs)
        return nullptr;
    return *timeUs - originUs;
}

} // namespace

bool boxOutOfRange(float x, float y, float width, float height)
{
    // Every comparison with NaN is false, so without this test a NaN box would pass the checks
    // below as being in range.
    if (!std::isfinite(x) || !std::isfinite(y) || !std::isfinite(width) || !std::isfinite(height))
        return true;
    // The tolerance applies to the edges only, and a width or height of zero is already out of
    // range. A box at x 0.6 with width 0.4005 ends at 1.0005 and passes; with width 0.5 it ends at
    // 1.1 and does not.
    return x < -kRangeTolerance || y < -kRangeTolerance || width <= 0 || height <= 0
        || x + width > 1 + kRangeTolerance || y + height > 1 + kRangeTolerance;
}

// Mixes both halves of the id, so that ids differing in only one half still spread. The last shift
// brings high bits down into the low ones, which matter to a hash table that picks its bucket from
// them.
std::size_t RunReport::TrackIdHash::operator()(const nx::sdk::Uuid& trackId) const noexcept
{
    std::uint64_t low = 0;
    std::uint64_t high = 0;
    std::memcpy(&low, trackId.bytes.data(), sizeof(low));
    std::memcpy(&high, trackId.bytes.data() + sizeof(low), sizeof(high));
    std::uint64_t mixed = (low ^ (high * 0x9E3779B97F4A7C15ULL)) * 0xBF58476D1CE4E5B9ULL;
    mixed ^= mixed >> 31;
    return static_cast<std::size_t>(mixed);
}

RunReport::RunReport(Limits limits): m_limits(limits) {}

RunReport::RunReport(): RunReport(Limits()) {}

// A camera that has already sent packets keeps all it has gathered; only its declared types are
// replaced. Packets that came before this call were checked and named without them.
void RunReport::addCamera(const std::string& camera, DeclaredTypes declaredTypes)
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    cameraLocked(camera).declaredTypes = std::move(declaredTypes);
}

// Finds the camera or creates it, so a packet from a camera never added is recorded too.
// m_cameraOrder gets each id once, at its creation, and that is the order data() lists the cameras
// in after those of the summary.
RunReport::Camera& RunReport::cameraLocked(const std::string& camera)
{
    const auto [found, added] = m_cameras.try_emplace(camera);
    if (added)
    {
        m_cameraOrder.push_back(camera);
        found->second.binUs = m_limits.firstBinUs;
    }
    return found->second;
}

// Splits a limit for the whole run evenly between the cameras known so far, but never below the
// given least, so with many cameras the shares can add up to more than the limit. A camera that
// joins later lowers the others' share, which they apply when they next store something drawn.
std::size_t RunReport::shareLocked(std::size_t all, std::size_t least) const
{
    return std::max(least, all / std::max<std::size_t>(1, m_cameras.size()));
}

// Packet times can be any 64-bit value. Clamped to 2^60 either way, two of them differ by at most
// 2^61, so the subtractions of the origin cannot overflow.
std::int64_t RunReport::drawableTime(std::int64_t timestampUs) const
{
    return std::clamp(timestampUs, -kTimeBound, kTimeBound);
}

std::int64_t RunReport::slotOf(std::int64_t timestampUs, std::int64_t widthUs) const
{
    return floorDiv(drawableTime(timestampUs), widthUs);
}

void RunReport::noteFrameTime(std::int64_t timestampUs)
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    // The first time seen, from a frame or from a packet, becomes the zero of the report's axis
    // and stays it. Anything earlier that arrives later gets a negative offset.
    if (!m_originUs)
        m_originUs = drawableTime(timestampUs);
    m_lastFrameUs = drawableTime(timestampUs);
}

void RunReport::onPacket(const ObservedPacket& packet)
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    Camera& camera = cameraLocked(packet.camera);
    if (!m_originUs)
        m_originUs = drawableTime(packet.timestampUs);
    notePacketTimeLocked(camera, packet.timestampUs);
    // Must run before this packet's own events are stored: it looks for the awaiting packet's
    // events at the end of camera.events.
    settleEventObjectsLocked(camera, packet);

    for (std::string& violation: packetViolations(packet, camera.declaredTypes))
    {
        addFindingLocked(camera,
            {packet.timestampUs, packet.sequence, "violation", std::move(violation),
                cut(packet.jsonLine, m_limits.maxPacketLineBytes, " …")});
    }
    if (packet.kind == ObservedPacket::Kind::event)
        addEventsLocked(camera, packet);
    else
        addObjectPacketLocked(camera, packet);
}

void RunReport::settleEventObjectsLocked(Camera& camera, const ObservedPacket& packet)
{
    // The plug-in pushes an event's objects in one packet of the same frame time right after
    // the event's packet: an event without them is one an operator sees no box for.
    if (camera.eventPacketAwaitingObjects)
    {
        const auto [sequence, timestampUs] = *camera.eventPacketAwaitingObjects;
        // The objects count only if they come in the very next packet of this camera, with exactly
        // the same timestamp and at least one object. Any other packet settles the wait as failed.
        const bool objectsCame = packet.kind == ObservedPacket::Kind::object
            && packet.timestampUs == timestampUs && !packet.objects.empty();
        if (!objectsCame)
        {
            // Counts all events of the packet, also those that thinning kept out of camera.events,
            // so this total can exceed the number of events marked below.
            camera.eventsWithoutObjects += camera.eventsAwaitingObjects;
            // The events of one packet stand together at the end of the list, so the walk back
            // stops at the first one with another sequence.
            for (auto event = camera.events.rbegin();
                 event != camera.events.rend() && event->sequence == sequence; ++event)
            {
                event->withoutObjects = true;
            }
        }
        camera.eventPacketAwaitingObjects.reset();
        camera.eventsAwaitingObjects = 0;
    }
    if (packet.kind == ObservedPacket::Kind::event && !packet.events.empty())
    {
        camera.eventPacketAwaitingObjects = {packet.sequence, packet.timestampUs};
        camera.eventsAwaitingObjects = packet.events.size();
    }
}

// Such a packet has no time or sequence to report, so it leaves only a finding: it neither ends a
// gap nor settles an event that awaits its objects.
void RunReport::onUnrecognisedPacket(const std::string& camera, const std::string& what)
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    addFindingLocked(cameraLocked(camera),
        {std::nullopt, 0, "violation", "a packet of neither kind: " + what, std::string()});
}

void RunReport::notePacketTimeLocked(Camera& camera, std::int64_t timestampUs)
{
    const std::int64_t t = drawableTime(timestampUs);
    // Measured from the latest time so far, not from the previous packet. A packet that arrives
    // out of order gives a negative difference, so it opens no gap, and the max below keeps the
    // latest time from moving back.
    if (camera.lastPacketUs && t - *camera.lastPacketUs >= m_limits.gapUs)
    {
        if (camera.gaps.size() < m_limits.maxListed)
            camera.gaps.emplace_back(*camera.lastPacketUs, t);
        else
            ++camera.gapsOmitted;
    }
    camera.firstPacketUs = std::min(camera.firstPacketUs.value_or(t), t);
    camera.lastPacketUs = std::max(camera.lastPacketUs.value_or(t), t);
}

void RunReport::addFindingLocked(Camera& camera, Finding finding)
{
    // A fault's text quotes what the packet holds, which may be anything.
    finding.text = cut(finding.text, m_limits.maxPacketLineBytes, " …");
    // The first maxListed findings are kept, and later ones are only counted.
    if (camera.findings.size() < m_limits.maxListed)
        camera.findings.push_back(std::move(finding));
    else
        ++camera.findingsOmitted;
}

void RunReport::addObjectPacketLocked(Camera& camera, const ObservedPacket& packet)
{
    ++camera.packetsSeen;
    Slots& slots = camera.packetSlots;
    bool drawnNow = true;
    // A width of 0 means that nothing has been thinned yet and every packet is drawn.
    if (slots.widthUs > 0)
    {
        // Once thinning has begun, a slot belongs to the first packet time that reaches it. With
        // slots of 200,000 µs, packets at 1,000,000 and 1,100,000 both fall in slot 5, so the
        // second is not drawn. Another packet at exactly 1,000,000 is, since several packets can
        // make up one frame's picture.
        const auto [first, added] = slots.firstTimeUs.try_emplace(
            {slotOf(packet.timestampUs, slots.widthUs), 0}, packet.timestampUs);
        drawnNow = added || first->second == packet.timestampUs;
    }

    DrawnPacket drawnPacket{packet.timestampUs, packet.durationUs, packet.sequence, {}};
    // Sized to the types known before this packet; a type that this packet introduces extends it
    // in the loop.
    std::vector<std::uint32_t> typeCounts(camera.objectTypes.idsAndNames.size(), 0);
    for (std::size_t i = 0; i < packet.objects.size(); ++i)
    {
        const ObservedObject& object = packet.objects[i];
        const auto [trackEntry, newTrack] = camera.trackIndex.try_emplace(
            object.trackId, static_cast<std::uint32_t>(camera.tracks.size()));
        if (newTrack)
            camera.tracks.push_back({object.trackId, 0});
        // Tracks, type counts and range faults are taken from every packet, drawn or not, so this
        // stands before the check of drawnNow. Only the texts and boxes after that check are
        // subject to thinning.
        ++camera.tracks[trackEntry->second].objects;

        const std::uint32_t type =
            indexIn(camera.objectTypes.idsAndNames, camera.objectTypes.indexById, object.typeId,
                [&camera](const std::string& id)
                {
                    return camera.declaredTypes.objectTypeName(id);
                });
        if (type >= typeCounts.size())
            typeCounts.resize(type + 1, 0);
        ++typeCounts[type];

        const nx::sdk::analytics::Rect& box = object.boundingBox;
        const bool outOfRange = boxOutOfRange(box.x, box.y, box.width, box.height);
        // A box that is not finite is the checker's already.
        if (outOfRange && std::isfinite(box.x) && std::isfinite(box.y) && std::isfinite(box.width)
            && std::isfinite(box.height))
        {
            ++camera.boxesOutOfRange;
            addFindingLocked(camera,
                {packet.timestampUs, packet.sequence, "range",
                    "object " + std::to_string(i) + ": box "
                        + boxText(box.x, box.y, box.width, box.height)
                        + " is not inside the frame's 0 to 1 space (a box in pixels, or corners"
                          " swapped?); nothing refuses it, and no picture can show it",
                    cut(packet.jsonLine, m_limits.maxPacketLineBytes, " …")});
        }
        if (!drawnNow)
            continue;

        // Texts only of what is drawn: a caption that changes with every message would
        // otherwise grow the table for the whole run.
        const std::string text = objectText(object);
        const auto [textEntry, newText] =
            camera.textIndex.try_emplace(text, static_cast<std::uint32_t>(camera.texts.size()));
        if (newText)
            camera.texts.push_back(text);
        drawnPacket.objects.push_back({trackEntry->second, type, box.x, box.y, box.width,
            box.height, textEntry->second, outOfRange});
    }
    // Comes before the early return, so that the peaks also cover packets that are not drawn.
    addPeaksLocked(camera, packet.timestampUs, typeCounts);
    if (!drawnNow)
        return;

    camera.objectsDrawn += drawnPacket.objects.size();
    camera.packets.push_back(std::move(drawnPacket));
    const std::size_t budget = shareLocked(m_limits.maxDrawnObjects, m_limits.minDrawnObjects);
    // One pass may free too little, so the slots keep doubling until the boxes fit the camera's
    // share or the width reaches the bound.
    while (camera.objectsDrawn > budget && slots.widthUs < kTimeBound)
        rethinPacketsLocked(camera);
    if (camera.objectsDrawn > budget)
    {
        // Only when one frame time alone holds more than the budget.
        camera.objectsDrawn -= camera.packets.back().objects.size();
        camera.packets.pop_back();
    }
}

// Doubles the slot width, or sets the first one, and filters the stored packets again in order of
// arrival. The rule for keeping a packet must match the one in addObjectPacketLocked, because
// firstTimeUs, refilled here, decides about the packets still to come.
void RunReport::rethinPacketsLocked(Camera& camera)
{
    Slots& slots = camera.packetSlots;
    slots.widthUs = slots.widthUs == 0 ? m_limits.firstSlotUs : slots.widthUs * 2;
    // The keys are slot numbers of the old width and mean other times under the new one.
    slots.firstTimeUs.clear();
    std::vector<DrawnPacket> kept;
    std::vector<std::string> texts;
    TextMap<std::uint32_t> textIndex;
    camera.objectsDrawn = 0;
    for (DrawnPacket& packet: camera.packets)
    {
        const auto [first, added] = slots.firstTimeUs.try_emplace(
            {slotOf(packet.timestampUs, slots.widthUs), 0}, packet.timestampUs);
        if (!added && first->second != packet.timestampUs)
            continue;
        // The texts of dropped boxes go too.
        for (DrawnObject& object: packet.objects)
        {
            std::string& text = camera.texts[object.text];
            const auto [entry, newText] =
                textIndex.try_emplace(text, static_cast<std::uint32_t>(texts.size()));
            if (newText)
                texts.push_back(std::move(text));
            object.text = entry->second;
        }
        camera.objectsDrawn += packet.objects.size();
        kept.push_back(std::move(packet));
    }
    camera.packets = std::move(kept);
    camera.texts = std::move(texts);
    camera.textIndex = std::move(textIndex);
}

void RunReport::addEventsLocked(Camera& camera, const ObservedPacket& packet)
{
    for (const ObservedEvent& event: packet.events)
    {
        ++camera.eventsSeen;
        const std::uint32_t type =
            indexIn(camera.eventTypes.idsAndNames, camera.eventTypes.indexById, event.typeId,
                [&camera](const std::string& id)
                {
                    return camera.declaredTypes.eventTypeName(id);
                });
        Slots& slots = camera.eventSlots;
        if (slots.widthUs > 0)
        {
            // Events are keyed by slot and type, so a frequent type cannot push out a rare one.
            // Unlike packets, a second event of the same type in a slot is left out even at the
            // same timestamp; it still counts in eventsSeen.
            const auto [first, added] = slots.firstTimeUs.try_emplace(
                {slotOf(packet.timestampUs, slots.widthUs), type}, packet.timestampUs);
            if (!added)
                continue;
        }
        // The final false is withoutObjects, which settleEventObjectsLocked sets once the camera's
        // next packet shows that no objects came.
        camera.events.push_back({packet.timestampUs, type, cut(event.caption, kMaxValueBytes, "…"),
            cut(event.description, 2 * kMaxValueBytes, "…"), packet.sequence, false});
        const std::size_t budget = shareLocked(m_limits.maxDrawnEvents, m_limits.minDrawnEvents);
        while (camera.events.size() > budget && slots.widthUs < kTimeBound)
            rethinEventsLocked(camera);
        if (camera.events.size() > budget)
            camera.events.pop_back();
    }
}

// Keeps the first stored event of each type in each wider slot, in the order of arrival. The
// refilled firstTimeUs then also turns away later events for those slots.
void RunReport::rethinEventsLocked(Camera& camera)
{
    Slots& slots = camera.eventSlots;
    slots.widthUs = slots.widthUs == 0 ? m_limits.firstSlotUs : slots.widthUs * 2;
    slots.firstTimeUs.clear();
    std::vector<DrawnEvent> kept;
    for (DrawnEvent& event: camera.events)
    {
        if (slots.firstTimeUs
                .try_emplace(
                    {slotOf(event.timestampUs, slots.widthUs), event.type}, event.timestampUs)
                .second)
        {
            kept.push_back(std::move(event));
        }
    }
    camera.events = std::move(kept);
}

// Keeps, for each time bin and type, the highest count in a single packet, not a sum: packets with
// 2 and 3 objects of a type give 3. A packet without objects still creates its bin, which tells
// "nothing seen" from "no packet".
void RunReport::addPeaksLocked(
    Camera& camera, std::int64_t timestampUs, const std::vector<std::uint32_t>& typeCounts)
{
    std::vector<std::uint32_t>& peaks = camera.peaks[slotOf(timestampUs, camera.binUs)];
    // Types can appear after a bin was made, so bins differ in length, and a missing entry means
    // zero.
    if (peaks.size() < typeCounts.size())
        peaks.resize(typeCounts.size(), 0);
    for (std::size_t i = 0; i < typeCounts.size(); ++i)
        peaks[i] = std::max(peaks[i], typeCounts[i]);

    // Only bins that hold a packet are counted, so a long silence costs nothing. Each pass doubles
    // the width and may have to repeat when the bins are sparse and few of them share a pair.
    while (camera.peaks.size() > m_limits.maxBins && camera.binUs < kTimeBound)
    {
        camera.binUs *= 2;
        std::map<std::int64_t, std::vector<std::uint32_t>> merged;
        for (auto& [bin, binPeaks]: camera.peaks)
        {
            // Bins 6 and 7 become bin 3, and bins -4 and -3 become -2. Rounding down gives the
            // same bin that slotOf computes for those times at the doubled width, so new packets
            // land in the right one.
            std::vector<std::uint32_t>& into = merged[floorDiv(bin, 2)];
            if (into.size() < binPeaks.size())
                into.resize(binPeaks.size(), 0);
            for (std::size_t i = 0; i < binPeaks.size(); ++i)
                into[i] = std::max(into[i], binPeaks[i]);
        }
        camera.peaks = std::move(merged);
    }
}

void RunReport::addLogLine(const std::string& line, std::optional<std::int64_t> frameTimeUs)
{
    // Only lines that report an exception are kept; the rest are dropped before the lock is taken.
    if (line.find(" exception: ") == std::string::npos)
        return;
    const std::lock_guard<std::mutex> lock(m_mutex);
    LoggedLine logged{frameTimeUs, cut(line, m_limits.maxPacketLineBytes, " …")};
    for (const std::string& id: m_cameraOrder)
    {
        // rfind from position 0 tests whether the line begins with the prefix. A line that matches
        // no camera known at this moment goes to the engine's lines below.
        if (line.rfind(deviceLogPrefix(id), 0) != 0)
            continue;
        Camera& camera = m_cameras.at(id);
        if (camera.exceptionLines.size() < m_limits.maxListed)
            camera.exceptionLines.push_back(std::move(logged));
        else
            ++camera.exceptionLinesOmitted;
        return;
    }
    if (m_engineLines.size() < m_limits.maxListed)
        m_engineLines.push_back(std::move(logged));
    else
        ++m_engineLinesOmitted;
}

// Builds one camera's entry without changing any state, so data() may be called in the middle of a
// run. Times are written relative to the origin, and most rows are plain arrays, where the
// position of a value is its only name: a reordered or inserted value changes the format for
// whatever reads it.
Json RunReport::cameraData(const Camera& camera, const CameraFigures* figures) const
{
    const std::int64_t origin = m_originUs.value_or(0);
    Json entry;
    if (figures)
    {
        // Runs the summary's own code on this one camera, so that the report's figures have the
        // same form as the summary's.
        RunFigures one;
        one.cameras.push_back(*figures);
        entry["figures"] = summaryJson(one)["cameras"][0];
    }
    else
    {
        entry["figures"] = nullptr;
    }

    const auto typeTable = [](const TypeTable& table)
    {
        Json list = Json::array();
        for (const auto& [id, name]: table.idsAndNames)
            list.push_back(Json::array({id, name}));
        return list;
    };
    entry["objectTypes"] = typeTable(camera.objectTypes);
    entry["eventTypes"] = typeTable(camera.eventTypes);

    // Only the tracks and texts a drawn box refers to are listed, renumbered in order of
    // appearance.
    std::vector<std::int64_t> trackNumber(camera.tracks.size(), -1);
    std::vector<std::int64_t> textNumber(camera.texts.size(), -1);
    Json tracks = Json::array();
    Json texts = Json::array();
    Json packets = Json::array();
    for (const DrawnPacket& packet: camera.packets)
    {
        Json objects = Json::array();
        for (const DrawnObject& object: packet.objects)
        {
            if (trackNumber[object.track] < 0)
            {
                trackNumber[object.track] = static_cast<std::int64_t>(tracks.size());
                const Track& track = camera.tracks[object.track];
                tracks.push_back(Json::array({uuidText(track.id), track.objects}));
            }
            if (textNumber[object.text] < 0)
            {
                textNumber[object.text] = static_cast<std::int64_t>(texts.size());
                texts.push_back(camera.texts[object.text]);
            }
            objects.push_back(Json::array({trackNumber[object.track], object.type, drawn(object.x),
                drawn(object.y), drawn(object.width), drawn(object.height), textNumber[object.text],
                object.outOfRange ? 1 : 0}));
        }
        packets.push_back(Json::array({drawableTime(packet.timestampUs) - origin, packet.durationUs,
            packet.sequence, std::move(objects)}));
    }
    entry["tracks"] = std::move(tracks);
    entry["texts"] = std::move(texts);
    entry["packets"] = std::move(packets);

    Json drawing;
    drawing["slotUs"] = camera.packetSlots.widthUs;
    drawing["packetsSeen"] = camera.packetsSeen;
    drawing["packetsDrawn"] = camera.packets.size();
    drawing["objectsDrawn"] = camera.objectsDrawn;
    drawing["eventSlotUs"] = camera.eventSlots.widthUs;
    drawing["eventsSeen"] = camera.eventsSeen;
    drawing["eventsDrawn"] = camera.events.size();
    entry["drawing"] = std::move(drawing);

    // An event packet still awaiting its objects at the end of the run got none.
    // A flag and a number rather than an optional, which GCC 12 at -O1 takes for one read
    // uninitialised.
    const bool awaiting = camera.eventPacketAwaitingObjects.has_value();
    const std::uint64_t lastWithout = awaiting ? camera.eventPacketAwaitingObjects->first : 0;
    Json events = Json::array();
    for (const DrawnEvent& event: camera.events)
    {
        const bool without = event.withoutObjects || (awaiting && event.sequence == lastWithout);
        events.push_back(Json::array({drawableTime(event.timestampUs) - origin, event.type,
            event.caption, event.description, event.sequence, without ? 1 : 0}));
    }
    entry["events"] = std::move(events);
    // The events still awaiting are added here rather than settled, because the objects may yet
    // come if the run goes on.
    entry["eventsWithoutObjects"] = camera.eventsWithoutObjects + camera.eventsAwaitingObjects;

    Json bins = Json::array();
    for (const auto& [bin, peaks]: camera.peaks)
    {
        Json values = Json::array();
        for (std::size_t i = 0; i < peaks.size(); ++i)
        {
            // Zeros are left out and the rest written as pairs of type index and peak: peaks of 0,
            // 2, 0, 1 become 1, 2, 3, 1.
            if (peaks[i] > 0)
            {
                values.push_back(i);
                values.push_back(peaks[i]);
            }
        }
        // A bin starts at a multiple of its width, not at the origin, so the first can be
        // negative: with an origin of 1,500,000 and bins of 1,000,000, bin 1 starts at -500,000.
        bins.push_back(Json::array({bin * camera.binUs - origin, std::move(values)}));
    }
    entry["series"] = {{"binUs", camera.binUs}, {"bins", std::move(bins)}};

    // The stretches before the first packet and after the last belong to the run's axis.
    Json gaps = Json::array();
    // Packets can be later than the last frame time noted, so the later of the two ends the run.
    const std::int64_t runEnd =
        std::max(m_lastFrameUs.value_or(origin), camera.lastPacketUs.value_or(origin));
    // Without any packet, the whole run is one gap if it lasts at least gapUs.
    if (!camera.firstPacketUs)
    {
        if (runEnd - origin >= m_limits.gapUs)
            gaps.push_back(Json::array({0, runEnd - origin}));
    }
    else
    {
        if (*camera.firstPacketUs - origin >= m_limits.gapUs)
            gaps.push_back(Json::array({0, *camera.firstPacketUs - origin}));
        for (const auto& [from, to]: camera.gaps)
            gaps.push_back(Json::array({from - origin, to - origin}));
        if (runEnd - *camera.lastPacketUs >= m_limits.gapUs)
            gaps.push_back(Json::array({*camera.lastPacketUs - origin, runEnd - origin}));
    }
    entry["gaps"] = std::move(gaps);
    entry["gapsOmitted"] = camera.gapsOmitted;
    entry["boxesOutOfRange"] = camera.boxesOutOfRange;
    std::uint64_t seenOnce = 0;
    for (const Track& track: camera.tracks)
        seenOnce += track.objects == 1 ? 1 : 0;
    entry["tracksSeenOnce"] = seenOnce;

    Json findings = Json::array();
    for (const Finding& finding: camera.findings)
    {
        // The clamp keeps a packet's extreme timestamp from overflowing when the origin is
        // subtracted. A finding without a time is written with null.
        findings.push_back(
            Json::array({timeOrNull(finding.timestampUs
                                 ? std::optional<std::int64_t>(drawableTime(*finding.timestampUs))
                                 : std::nullopt,
                             origin),
                finding.sequence, finding.kind, finding.text, finding.packetLine}));
    }
    entry["findings"] = std::move(findings);
    entry["findingsOmitted"] = camera.findingsOmitted;

    Json lines = Json::array();
    for (const LoggedLine& line: camera.exceptionLines)
        lines.push_back(Json::array({timeOrNull(line.frameTimeUs, origin), line.line}));
    entry["exceptionLines"] = std::move(lines);
    entry["exceptionLinesOmitted"] = camera.exceptionLinesOmitted;
    return entry;
}

Json RunReport::data(const Header& header) const
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    const std::int64_t origin = m_originUs.value_or(0);
    // Covers the packets of all cameras, so that every camera shares one time axis.
    std::int64_t end = m_lastFrameUs.value_or(origin);
    for (const auto& [id, camera]: m_cameras)
    {
        if (camera.lastPacketUs)
            end = std::max(end, *camera.lastPacketUs);
    }

    Json data;
    data["title"] = header.title;
    data["recording"] = header.recording;
    data["originUs"] = origin;
    data["endUs"] = end - origin;
    data["messagesForNoAgent"] = header.figures.messagesForNoAgent;
    data["pace"] = header.figures.pace ? Json(paceText(*header.figures.pace)) : Json();
    Json engineLines = Json::array();
    for (const LoggedLine& line: m_engineLines)
        engineLines.push_back(Json::array({timeOrNull(line.frameTimeUs, origin), line.line}));
    data["engineLines"] = std::move(engineLines);
    data["engineLinesOmitted"] = m_engineLinesOmitted;

    // The summary's order first (the cameras the run created), then any other that sent packets.
    std::vector<std::string> order;
    for (const CameraFigures& figures: header.figures.cameras)
        order.push_back(figures.camera);
    for (const std::string& id: m_cameraOrder)
    {
        if (std::find(order.begin(), order.end(), id) == order.end())
            order.push_back(id);
    }
    // Stands in for a camera that is in the figures but was never added and sent nothing, so it
    // still gets an entry. The lookup below must not create it, as this method is const.
    static const Camera kNothing;
    Json cameras = Json::array();
    for (const std::string& id: order)
    {
        const auto found = m_cameras.find(id);
        const CameraFigures* figures = nullptr;
        for (const CameraFigures& candidate: header.figures.cameras)
        {
            if (candidate.camera == id)
                figures = &candidate;
        }
        Json entry = cameraData(found == m_cameras.end() ? kNothing : found->second, figures);
        Json camera;
        // The JSON type keeps the order of insertion, so the id is set first and the rest copied
        // after it, to lead each camera's entry.
        camera["id"] = id;
        for (auto& [key, value]: entry.items())
            camera[key] = std::move(value);
        cameras.push_back(std::move(camera));
    }
    data["cameras"] = std::move(cameras);
    return data;
}

std::string reportHtml(const Json& data)
{
    // Packet texts may hold invalid UTF-8, on which dump() throws by default; with replace, the
    // bad bytes become the replacement character and the report is still written.
    std::string json = data.dump(-1, ' ', false, Json::error_handler_t::replace);
    // "<" appears in JSON only inside strings, where \u003c reads back as the same text; with
    // none left, no caption can close the script element or open a comment.
    std::string escaped;
    escaped.reserve(json.size() + json.size() / 16);
    for (const char c: json)
    {
        if (c == '<')
            escaped += "\\u003c";
        else
            escaped += c;
    }

    // The quotes belong to the placeholder, so the whole string literal in the template gives way
    // to the JSON value.
    static constexpr std::string_view kPlaceholder = "\"@REPORT_DATA@\"";
    const std::string_view page(kReportPageTemplate, sizeof(kReportPageTemplate));
    const std::size_t at = page.find(kPlaceholder);
    // A template without the placeholder comes back unchanged, with no data in it.
    if (at == std::string_view::npos)
        return std::string(page);
    std::string html;
    html.reserve(page.size() + escaped.size());
    html.append(page.substr(0, at));
    html.append(escaped);
    html.append(page.substr(at + kPlaceholder.size()));
    return html;
}

} // namespace zelvaron::host
