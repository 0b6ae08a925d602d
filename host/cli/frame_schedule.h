#pragma once

#include <cstdint>

namespace zelvaron::host {

/**
 * When frames are due and what they are stamped with: frame i comes i / fps seconds after the
 * start and carries firstTimestampUs + i * 1e6 / fps, both rounded to whole microseconds from
 * the start rather than summed step by step, so a rate like 3 fps does not drift.
 */
class FrameSchedule
{
public:
    /** fps must be positive. */
    FrameSchedule(std::int64_t firstTimestampUs, double fps);

    /** Microseconds from the start until frame index is due. */
    std::int64_t offsetUs(std::int64_t index) const;

    std::int64_t timestampUs(std::int64_t index) const;

    /** How many frames are due strictly before durationUs has passed (10 for 1 s at 10 fps). */
    std::int64_t framesWithin(std::int64_t durationUs) const;

private:
    const std::int64_t m_firstTimestampUs;
    const double m_fps;
};

} // namespace zelvaron::host
