#pragma once

#include <chrono>
#include <string>

#include "worker/worker.h"

#include "diagnostics/notice_limiter.h"
#include "metrics/relay_statistics.h"
#include "routing/agent_prefixes.h"
#include "routing/frame_budget.h"

namespace nx::vms_server_plugins::analytics::sample {

/**
 * The frames dropped on their way to the agents, by the relay (over the byte budget, or no
 * room in its queue toward an agent) and by a fan-out thread (no room in an agent's queue):
 * each counted in framesDropped and logged in one line form, at most one line per camera,
 * cause and notice period, and at most 20 a period over all. Used by one thread; `lines` and
 * `statistics` must outlive it.
 */
class DroppedFrames
{
public:
    DroppedFrames(const zelvaron::worker::Worker& lines, RelayStatistics& statistics,
        std::chrono::milliseconds noticePeriod);

    /** No room in the queue toward the agent of `camera`, as the line names it ("none"). */
    void noteQueueFull(const std::string& camera);

    /** Over the engine's byte budget or the camera's share; `camera` null for a frame for none. */
    void noteOverBudget(const AgentCamera* camera, const FrameBudget& budget);

private:
    const zelvaron::worker::Worker& m_lines;
    RelayStatistics& m_statistics;
    NoticeLimiter m_notices;
};

} // namespace nx::vms_server_plugins::analytics::sample
