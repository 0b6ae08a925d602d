/*
 * Works out why a frame matched no agent's prefix and turns that into counters and rate-limited
 * log lines. explainUnrouted looks at the first bytes with plain text searches and sets a cause,
 * the camera meant and the text to show. UnroutedFrames::note may then replace an unknown camera
 * with an unheard subscription, counts the frame and picks the limiter key. Unknown ids are
 * tallied in a map between lines and reported together; the other causes get a sentence from
 * explanation().
 */
#include "routing/unrouted_frames.h"

#include <algorithm>
#include <chrono>
#include <utility>
#include <vector>

#include "translation/message_format.h"

namespace nx::vms_server_plugins::analytics::sample {

namespace {

/** The routing member's name with its quotes, as the head of every prefix spells it. */
constexpr std::string_view kMember = kCameraPrefixHead.substr(1, kCameraPrefixHead.size() - 3);
// The slice drops the opening brace at the front and the colon and quote at the end, 13 - 3 = 10
// characters. A head spelled differently would stop the build here instead of spoiling the
// searches.
static_assert(kMember == "\"src_uuid\"");

/** Least time between two lines about frames of one kind that reach no camera. */
constexpr std::chrono::minutes kUnroutedNoticePeriod{1};
/** At most this many such lines a minute, over every kind. */
constexpr int kUnroutedLinesPerPeriod = 20;
constexpr std::size_t kUnroutedKindsRemembered = 1024;
/** Unknown ids counted between two lines; a flood of new ones beyond is counted as others. */
constexpr std::size_t kUnknownIdsRemembered = 1024;
constexpr std::size_t kUnknownIdsShown = 3;

bool isBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// Returns text.size() when nothing but blanks is left, so callers compare the result with the size
// before they index.
std::size_t skipBlanks(std::string_view text, std::size_t at)
{
    while (at < text.size() && isBlank(text[at]))
        ++at;
    return at;
}

/** The text of a JSON string whose opening quote is at `at`, up to its closing quote or the
 * window's end (escapes are not undone: ids have none). */
std::string_view stringAt(std::string_view text, std::size_t at)
{
    if (at >= text.size() || text[at] != '"')
        return {};
    const std::size_t end = text.find('"', at + 1);
    // For "ab" with its quotes at 0 and 3, the length is 3 - 0 - 1 = 2. Without a closing quote,
    // the rest of the window is returned.
    return text.substr(at + 1, (end == std::string_view::npos ? text.size() : end) - at - 1);
}

/** The value of "src_uuid" whose name begins at `at`: after blanks, a colon, blanks. */
std::string_view idAfterMember(std::string_view text, std::size_t at, bool* hasValue)
{
    // hasValue tells an empty id from none: "src_uuid":"" gives true and an empty text, while a
    // number or a missing colon gives false.
    std::size_t i = skipBlanks(text, at + kMember.size());
    *hasValue = false;
    if (i >= text.size() || text[i] != ':')
        return {};
    i = skipBlanks(text, i + 1);
    if (i >= text.size() || text[i] != '"')
        return {};
    *hasValue = true;
    return stringAt(text, i);
}

std::string_view withoutBraces(std::string_view id)
{
    // The size test also keeps front() and back() off an empty id. A brace on one side only is
    // left in place.
    if (id.size() >= 2 && id.front() == '{' && id.back() == '}')
        return id.substr(1, id.size() - 2);
    return id;
}

} // namespace

UnroutedFrame explainUnrouted(std::string_view frame, const AgentPrefixes& agents)
{
    // An id that runs past this window is cut at its end and treated like one without a closing
    // quote.
    const std::string_view text = frame.substr(0, kUnroutedLookBytes);
    UnroutedFrame result;

    std::string_view id;
    bool hasId = false;
    if (text.substr(0, kCameraPrefixHead.size()) == kCameraPrefixHead)
    {
        // The head ends with the id's opening quote, so its last character is where the string
        // starts.
        id = stringAt(text, kCameraPrefixHead.size() - 1);
        hasId = true;
        result.cause = UnroutedCause::unknownCamera;
    }
    else
    {
        const std::size_t open = skipBlanks(text, 0);
        if (open >= text.size() || text[open] != '{')
        {
            result.cause = UnroutedCause::notJsonObject;
            result.shown = printable(text, 32);
            return result;
        }
        // `open` is inside the text, so `first` is at most text.size(), a position substr still
        // accepts; it then gives an empty text that equals no member name.
        const std::size_t first = skipBlanks(text, open + 1);
        if (text.substr(first, kMember.size()) == kMember)
        {
            result.cause = UnroutedCause::layout;
            id = idAfterMember(text, first, &hasId);
        }
        else
        {
            result.cause = UnroutedCause::notFirstMember;
            // This is a text search that does not follow nesting, so a member inside an inner
            // object is found too.
            const std::size_t member = text.find(kMember, first);
            if (member != std::string_view::npos)
                id = idAfterMember(text, member, &hasId);
        }
    }

    if (!hasId)
    {
        // "src_uuid" missing from the first bytes, or not a string: nothing names a camera.
        result.shown = printable(text, 32);
        return result;
    }
    result.shown = printable(id, kShownIdBytes);
    // The lookup uses the id without braces, so a braced id can still lead to its camera and the
    // line can name the right prefix.
    const std::string_view bare = withoutBraces(id);
    const bool braced = bare.size() != id.size();
    const AgentCamera* const camera = agents.byId(bare);
    result.cameraKnown = camera != nullptr;
    // For a camera that is not found the name is built from the frame: abc-1 and {abc-1} both
    // become {ABC-1}, and so share one tally or key.
    result.camera =
        camera ? camera->cameraId : "{" + upperCase(printable(bare, kShownIdBytes)) + "}";
    if (camera)
        result.expectedPrefix = printable(camera->prefix, kShownIdBytes * 2);
    // A cause found from the layout stands; just the frames that began with the exact head are
    // sorted further below.
    if (result.cause != UnroutedCause::unknownCamera)
        return result;
    // The order matters. Braces come first, as a braced id may differ in case as well. Next, an id
    // equal to the camera's own can have failed only for want of its closing quote. What remains
    // with a known camera is a difference in letter case, and without one the cause stays
    // unknownCamera.
    if (braced)
        result.cause = UnroutedCause::braces;
    else if (camera && camera->prefix == std::string(kCameraPrefixHead) + std::string(bare) + "\"")
        result.cause = UnroutedCause::layout; //< The same id, but no quote closes it.
    else if (camera)
        result.cause = UnroutedCause::letterCase;
    return result;
}

UnroutedFrames::UnroutedFrames(const zelvaron::worker::Worker& lines, RelayStatistics& statistics,
    const SubscriptionCheck* subscriptions):
    m_lines(lines),
    m_statistics(statistics),
    m_subscriptions(subscriptions),
    m_notices(kUnroutedNoticePeriod, kUnroutedLinesPerPeriod, kUnroutedKindsRemembered)
{}

void UnroutedFrames::note(std::string_view frame, const AgentPrefixes& agents)
{
    UnroutedFrame unrouted = explainUnrouted(frame, agents);
    if (unrouted.cause == UnroutedCause::unknownCamera && m_subscriptions)
    {
        // Not the publisher's fault when the camera has an agent: its subscription has not
        // reached the relay, which the check mends.
        std::string camera = m_subscriptions->cameraWithAgent(frame);
        if (!camera.empty())
        {
            // expectedPrefix stays empty here, which is fine because the text for this cause does
            // not use it.
            unrouted.cause = UnroutedCause::subscriptionUnheard;
            unrouted.camera = std::move(camera);
            unrouted.cameraKnown = true;
        }
    }
    // Both counters go up before the limiter is asked, and after the cause is final, so that the
    // figures by cause agree with the total.
    m_statistics.count(m_statistics.framesUnrouted);
    m_statistics.count(m_statistics.unroutedByCause[(std::size_t) unrouted.cause]);

    std::string kind = unroutedCauseName(unrouted.cause);
    if (unrouted.cause == UnroutedCause::unknownCamera)
    {
        // Once the map is full, ids already in it go on counting and new ones add to
        // m_unknownOthers, so memory stays bounded and no frame is lost from the sum.
        if (m_unknownIds.size() < kUnknownIdsRemembered || m_unknownIds.count(unrouted.camera))
            ++m_unknownIds[unrouted.camera];
        else
            ++m_unknownOthers;
    }
    else if (unrouted.cause != UnroutedCause::notJsonObject)
    {
        // The camera in the key gives each one its own line per cause. Unknown ids keep the bare
        // cause as key, or a flood of made-up ids would fill the limiter.
        kind += " " + unrouted.camera;
    }
    std::uint64_t leftOut = 0;
    if (!m_notices.shouldLog(kind, NoticeLimiter::Clock::now(), &leftOut))
        return;

    auto line = m_lines.line();
    line << " unrouted frames: cause=" << unroutedCauseName(unrouted.cause);
    if (unrouted.cause == UnroutedCause::unknownCamera)
    {
        // leftOut is not needed on this path, since the tallies already hold the frames since the
        // previous line.
        noteUnknownCameras(line);
        return;
    }
    line << " camera=" << (unrouted.camera.empty() ? "none" : unrouted.camera)
         << " frames=" << leftOut + 1 << ": " << explanation(unrouted);
}

void UnroutedFrames::reset()
{
    // The limiter is left as it was, so a reset does not allow an extra line within the same
    // minute.
    m_unknownIds.clear();
    m_unknownOthers = 0;
}

/** The ids most often seen since the previous line of this kind, with their counts. */
void UnroutedFrames::noteUnknownCameras(zelvaron::diagnostics::LogLine& line)
{
    std::vector<std::pair<std::string, std::uint64_t>> ids(
        m_unknownIds.begin(), m_unknownIds.end());
    // Equal counts are ordered by id, because the map's own order is unspecified and would make
    // lines hard to compare.
    std::sort(ids.begin(), ids.end(),
        [](const auto& a, const auto& b)
        {
            return a.second != b.second ? a.second > b.second : a.first < b.first;
        });
    std::uint64_t frames = m_unknownOthers;
    for (const auto& entry: ids)
        frames += entry.second;
    // front() needs at least one entry. note() ensures it: it adds the id or finds the map already
    // full just before calling this.
    line << " camera=" << ids.front().first << " frames=" << frames
         << ": no camera of this engine has the id:";
    // With counts 5, 3, 2 and 1 and 4 uncounted others, frames is 15; the three shown take 10, and
    // the line ends with 5 frames for other ids.
    std::uint64_t rest = frames;
    for (std::size_t i = 0; i < ids.size() && i < kUnknownIdsShown; ++i)
    {
        line << (i == 0 ? " " : ", ") << ids[i].first << " (" << ids[i].second << ")";
        rest -= ids[i].second;
    }
    if (rest > 0)
        line << " and " << rest << " frames for other ids";
    // The next line must count from here, or these frames would be reported twice.
    m_unknownIds.clear();
    m_unknownOthers = 0;
}

std::string UnroutedFrames::explanation(const UnroutedFrame& unrouted)
{
    const std::string mustBegin = unrouted.cameraKnown
        ? "a frame for it must begin " + unrouted.expectedPrefix
        : "a frame must begin " + std::string(kCameraPrefixHead)
            + " and the camera id without braces";
    const std::string alsoUnknown =
        unrouted.cameraKnown ? "" : " (and no camera of this engine has this id)";
    switch (unrouted.cause)
    {
        case UnroutedCause::letterCase:
            return "src_uuid \"" + unrouted.shown
                + "\" differs from this camera's id only in letter case, and ids are matched "
                  "exactly: "
                + mustBegin;
        case UnroutedCause::braces:
            return "src_uuid \"" + unrouted.shown + "\" is in braces: " + mustBegin + alsoUnknown;
        case UnroutedCause::layout:
            return "blanks or another layout before the id \"" + unrouted.shown + "\": " + mustBegin
                + alsoUnknown;
        case UnroutedCause::notFirstMember:
            // explainUnrouted leaves the camera empty just when it found no id; even an empty id
            // yields "{}". So `shown` holds the frame's first bytes here, not an id.
            if (unrouted.camera.empty())
            {
                return "no \"src_uuid\" text member in its first "
                    + std::to_string(kUnroutedLookBytes) + " bytes (it begins \"" + unrouted.shown
                    + "\")";
            }
            return "\"src_uuid\" (\"" + unrouted.shown + "\") is not the first member: " + mustBegin
                + alsoUnknown;
        case UnroutedCause::notJsonObject:
            return "not a JSON object (it begins \"" + unrouted.shown + "\")";
        case UnroutedCause::subscriptionUnheard:
            return "this camera has an agent here, but the relay has not heard its "
                   "subscription (the plug-in's fault, not the analytics server's): the "
                   "agent subscribes again within seconds";
        // note() sends this cause to noteUnknownCameras instead. Naming it rather than writing a
        // default lets compilers that check enum switches report a cause without a text.
        case UnroutedCause::unknownCamera: break;
    }
    return "no camera of this engine has this id";
}

} // namespace nx::vms_server_plugins::analytics::sample
