/*
 * Puts DroppedFrames through four kinds of drop, three rounds over, and compares the counter and
 * the captured log with what the kinds should yield. The camera comes from a fixture, and the
 * budget stays empty throughout, so the expected lines are fixed text.
 */
#include "routing/dropped_frames.h"

#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "diagnostics/log_capture.h"
#include "worker/stop_flag.h"

#include "routing/camera_fixture.h"

namespace nx::vms_server_plugins::analytics::sample {
namespace {

using namespace std::chrono_literals;
using zelvaron::testing::LogCapture;

const std::string kQueueFull =
    ": no room in the queue toward its agent, which holds ZeroMQ's limit of frames (its "
    "handler is slow or stalled, or it is flooded)";

TEST(DroppedFrames, EveryDropIsCountedAndEachCameraAndCauseGetsALineOfItsOwnPerPeriod)
{
    LogCapture log;
    zelvaron::worker::StopFlag stop;
    const zelvaron::worker::Worker lines("relay", stop,
        []()
        {
            return std::string("[e] ");
        });
    RelayStatistics statistics;
    // An hour outlasts the test, so no new period begins and lets a repeated line through.
    DroppedFrames dropped(lines, statistics, 1h);
    const AgentPrefixes prefixes = camera_fixture::agents();
    const AgentCamera* camera = prefixes.match(camera_fixture::kPrefix);
    ASSERT_NE(camera, nullptr);
    // The two limits differ so that a line with engine and camera figures swapped would fail the
    // comparison.
    const FrameBudget budget(1000, 100);

    for (int i = 0; i < 3; ++i)
    {
        dropped.noteQueueFull(camera->cameraId);
        dropped.noteOverBudget(camera, budget);
        dropped.noteOverBudget(nullptr, budget);
        dropped.noteQueueFull("none");
    }
    // Three rounds of four calls make 12, although the last eight calls write no line.
    EXPECT_EQ(statistics.framesDropped.load(), 12U);
    const std::string id = camera_fixture::kCamera;
    // The lines stand in the order of the first round's calls. Camera "none" has two because its
    // causes have separate keys.
    EXPECT_EQ(log.linesContaining("dropped frames:"),
        (std::vector<std::string>{
            "[e] relay dropped frames: camera=" + id + " frames=1" + kQueueFull,
            "[e] relay dropped frames: camera=" + id
                + " frames=1: over the byte budget: this camera's frames hold 0 of its 100 bytes "
                  "(its handler is slow or stalled, or it is flooded), the engine's hold 0 of "
                  "1000 bytes",
            "[e] relay dropped frames: camera=none frames=1: over the byte budget: the engine's "
            "hold 0 of 1000 bytes",
            "[e] relay dropped frames: camera=none frames=1" + kQueueFull,
        }));
}

} // namespace
} // namespace nx::vms_server_plugins::analytics::sample
