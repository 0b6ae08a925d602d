#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>

#include "worker/worker.h"

#include "diagnostics/notice_limiter.h"
#include "metrics/relay_statistics.h"
#include "routing/agent_prefixes.h"
#include "routing/subscription_check.h"

namespace nx::vms_server_plugins::analytics::sample {

/** Why a frame matched no agent's prefix, as far as its first bytes tell. */
struct UnroutedFrame
{
    UnroutedCause cause = UnroutedCause::notJsonObject;

    /**
     * The camera the frame was likely meant for as the server knows it ("{6F1C…}"): an agent's
     * camera when the id matches one but for case or braces, or the frame's own id, upper
     * case, in braces. Empty when the frame names no id.
     */
    std::string camera;

    /** Whether `camera` is one of this engine's agents. */
    bool cameraKnown = false;

    /** That agent's prefix, printable: what the frame should have begun with. */
    std::string expectedPrefix;

    /** The id as the frame has it (printable bytes only, cut short), or its first bytes when
     * it names none. */
    std::string shown;
};

/** How many of a frame's first bytes the explanation looks at; nothing is parsed. */
inline constexpr std::size_t kUnroutedLookBytes = 1024;

/** The likely cause of a frame that matched no prefix of `agents`. */
UnroutedFrame explainUnrouted(std::string_view frame, const AgentPrefixes& agents);

/**
 * The frames that matched no agent's prefix: each counted (in all and by cause) and explained
 * from its first bytes, the first frame of each kind at once, then at most one line a minute
 * per kind with the count since the previous line. A kind is the cause and the camera it
 * names, so that grepping the log for a camera finds its lines; the unknown ids share one
 * kind, whose line names those seen most. Used by the relay thread only; `lines` and
 * `statistics` must outlive it.
 */
class UnroutedFrames
{
public:
    /**
     * With `subscriptions`, a frame for a camera that has an agent whose subscription the
     * relay has not heard gets the cause subscriptionUnheard, not unknownCamera; it must
     * outlive this.
     */
    UnroutedFrames(const zelvaron::worker::Worker& lines, RelayStatistics& statistics,
        const SubscriptionCheck* subscriptions = nullptr);

    void note(std::string_view frame, const AgentPrefixes& agents);

    /** The agents went: the unknown ids counted since the last line are forgotten. */
    void reset();

private:
    void noteUnknownCameras(zelvaron::diagnostics::LogLine& line);
    static std::string explanation(const UnroutedFrame& unrouted);

    const zelvaron::worker::Worker& m_lines;
    RelayStatistics& m_statistics;
    const SubscriptionCheck* const m_subscriptions;
    NoticeLimiter m_notices;
    /** The ids of frames for no camera of the engine since the last line about them. */
    std::unordered_map<std::string, std::uint64_t> m_unknownIds;
    std::uint64_t m_unknownOthers = 0;
};

} // namespace nx::vms_server_plugins::analytics::sample
