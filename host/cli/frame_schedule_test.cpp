/*
 * Checks FrameSchedule's timestamps, offsets and frame counts against tables of worked values,
 * with whole, fractional and non-terminating frame intervals.
 */
#include "host/cli/frame_schedule.h"

#include <vector>

#include <gtest/gtest.h>

namespace zelvaron::host {
namespace {

TEST(FrameSchedule, TimestampsStartAtFirstAndStepByFrameInterval)
{
    struct Case
    {
        std::int64_t first;
        double fps;
        std::vector<std::int64_t> expected; //< Frames 0, 1, 2, ...
    };
    const std::vector<Case> cases = {
        {1'000'000, 10, {1'000'000, 1'100'000, 1'200'000, 1'300'000}},
        {0, 1, {0, 1'000'000, 2'000'000}},
        {5, 4, {5, 250'005, 500'005}},
        // 1e6/3 is not whole: each frame is rounded from the start, so there is no drift.
        {0, 3, {0, 333'333, 666'667, 1'000'000, 1'333'333}},
        {0, 2.5, {0, 400'000, 800'000}},
        {-100, 1000, {-100, 900, 1900}},
    };
    for (const Case& c: cases)
    {
        // Names the case in a failure message, since the expectations below share their lines
        // between all cases.
        SCOPED_TRACE(::testing::Message() << "first " << c.first << " fps " << c.fps);
        const FrameSchedule schedule(c.first, c.fps);
        for (std::size_t i = 0; i < c.expected.size(); ++i)
        {
            EXPECT_EQ(schedule.timestampUs(static_cast<std::int64_t>(i)), c.expected[i]);
            // The offset must not depend on the first timestamp, which is therefore taken off the
            // expected value.
            EXPECT_EQ(schedule.offsetUs(static_cast<std::int64_t>(i)), c.expected[i] - c.first);
        }
    }
}

// Adding a rounded step of 333333 us 300000 times would give 99999900000, a tenth of a second
// short.
TEST(FrameSchedule, ThreeHundredThousandthFrameOfThreeFpsHasNotDrifted)
{
    const FrameSchedule schedule(0, 3);
    EXPECT_EQ(schedule.timestampUs(300'000), 100'000'000'000);
}

// At 10 fps, frames 0, 1 and 2 fall within 300000 us and frame 3 is due exactly at the end, so the
// count is 3; one microsecond more lets it in.
TEST(FrameSchedule, FramesWithinADurationExcludeTheFrameAtItsEnd)
{
    struct Case
    {
        double fps;
        std::int64_t durationUs;
        std::int64_t frames;
    };
    const std::vector<Case> cases = {
        {10, 1'000'000, 10},
        {10, 300'000, 3}, //< 0.3 * 10 is 3.0000000000000004 in floating point.
        {10, 300'001, 4},
        {10, 1, 1},
        {10, 0, 0},
        {3, 1'000'000, 3},
        {3, 1'000'001, 4},
        {0.5, 10'000'000, 5},
    };
    for (const Case& c: cases)
    {
        EXPECT_EQ(FrameSchedule(0, c.fps).framesWithin(c.durationUs), c.frames)
            << "fps " << c.fps << " duration " << c.durationUs;
    }
}

} // namespace
} // namespace zelvaron::host
