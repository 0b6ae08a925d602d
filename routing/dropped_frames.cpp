/*
 * Counts dropped frames and writes a log line when the notice limiter lets one through. Both note
 * methods follow the same order: count first, then ask the limiter with a key for camera and
 * cause, then write how many frames the line stands for. They share one limiter, so its cap on
 * lines per period spans both causes.
 */
#include "routing/dropped_frames.h"

#include <cstdint>

namespace nx::vms_server_plugins::analytics::sample {

namespace {

/** Why a frame was dropped at a full queue, after "camera=… frames=N" in its line. */
constexpr char kQueueFullReason[] =
    ": no room in the queue toward its agent, which holds ZeroMQ's limit of frames (its "
    "handler is slow or stalled, or it is flooded)";

// As many lines a period as the relay writes of frames for no camera, and cameras kept apart.
constexpr int kDropLinesPerPeriod = 20;
constexpr std::size_t kDropKindsRemembered = 1024;

} // namespace

DroppedFrames::DroppedFrames(const zelvaron::worker::Worker& lines, RelayStatistics& statistics,
    std::chrono::milliseconds noticePeriod):
    m_lines(lines),
    m_statistics(statistics),
    m_notices(noticePeriod, kDropLinesPerPeriod, kDropKindsRemembered)
{}

void DroppedFrames::noteQueueFull(const std::string& camera)
{
    m_statistics.count(m_statistics.framesDropped);
    std::uint64_t leftOut = 0;
    // The suffix keeps this key apart from the bare name noteOverBudget uses; without it, a line
    // about one cause would silence the other for that camera.
    if (!m_notices.shouldLog(camera + " queue", NoticeLimiter::Clock::now(), &leftOut))
        return;
    // leftOut excludes the frame at hand: after 4 drops without a line, this one says frames=5.
    m_lines.line() << " dropped frames: camera=" << camera << " frames=" << leftOut + 1
                   << kQueueFullReason;
}

void DroppedFrames::noteOverBudget(const AgentCamera* camera, const FrameBudget& budget)
{
    m_statistics.count(m_statistics.framesDropped);
    const std::string name = camera ? camera->cameraId : std::string("none");
    std::uint64_t leftOut = 0;
    if (!m_notices.shouldLog(name, NoticeLimiter::Clock::now(), &leftOut))
        return;
    auto line = m_lines.line();
    line << " dropped frames: camera=" << name << " frames=" << leftOut + 1
         << ": over the byte budget: ";
    if (camera)
    {
        // Releases on other threads may lower these figures after the refusal, so the line can
        // show less than what caused it.
        line << "this camera's frames hold " << camera->share->held.load() << " of its "
             << budget.cameraBytes()
             << " bytes (its handler is slow or stalled, or it is flooded), ";
    }
    line << "the engine's hold " << budget.held() << " of " << budget.engineBytes() << " bytes";
}

} // namespace nx::vms_server_plugins::analytics::sample
