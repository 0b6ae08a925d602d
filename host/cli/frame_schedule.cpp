/*
 * Computes each frame's time directly from its index, and counts frames by testing those same
 * rounded times, so that counts and timestamps agree.
 */
#include "host/cli/frame_schedule.h"

#include <cmath>

namespace zelvaron::host {

FrameSchedule::FrameSchedule(std::int64_t firstTimestampUs, double fps):
    m_firstTimestampUs(firstTimestampUs),
    m_fps(fps)
{}

std::int64_t FrameSchedule::offsetUs(std::int64_t index) const
{
    return std::llround(static_cast<double>(index) * 1e6 / m_fps);
}

std::int64_t FrameSchedule::timestampUs(std::int64_t index) const
{
    return m_firstTimestampUs + offsetUs(index);
}

std::int64_t FrameSchedule::framesWithin(std::int64_t durationUs) const
{
    if (durationUs <= 0)
        return 0;
    // Start from the floating estimate and settle on the exact integer boundary.
    std::int64_t count =
        static_cast<std::int64_t>(std::ceil(static_cast<double>(durationUs) * m_fps / 1e6));
    // At 3 fps, 666667 us gives an estimate of 3, but frame 2 is due at exactly 666667, so the
    // count drops to 2.
    while (count > 0 && offsetUs(count - 1) >= durationUs)
        --count;
    while (offsetUs(count) < durationUs)
        ++count;
    return count;
}

} // namespace zelvaron::host
