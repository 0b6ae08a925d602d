#include "routing/agent_fan_out.h"

#include <cstdio>
#include <vector>

#include <gtest/gtest.h>

namespace nx::vms_server_plugins::analytics::sample {
namespace {

TEST(FanOutLane, EveryAgentOfACameraMeetsTheSameLaneAndTheCamerasSpreadOverAll)
{
    constexpr int kLanes = 4;
    std::vector<int> camerasPerLane(kLanes, 0);
    for (int camera = 0; camera < 64; ++camera)
    {
        char prefix[64];
        std::snprintf(prefix, sizeof(prefix), "{\"src_uuid\":\"%08X-0000-4000-8000-%012X\"",
            camera + 1, camera + 1);
        const int lane = fanOutLaneFor(prefix, kLanes);
        ASSERT_GE(lane, 0);
        ASSERT_LT(lane, kLanes);
        // A second agent of the same camera, in this process or another.
        EXPECT_EQ(fanOutLaneFor(prefix, kLanes), lane);
        ++camerasPerLane[(std::size_t) lane];
    }
    // No lane left to do all the work alone, nor idle.
    for (const int cameras: camerasPerLane)
    {
        EXPECT_GT(cameras, 4);
        EXPECT_LT(cameras, 32);
    }
    EXPECT_EQ(fanOutLaneFor("anything", 1), 0);
    EXPECT_EQ(fanOutLaneEndpoint("inproc://zelvaron-agents", 3), "inproc://zelvaron-agents-3");
}

} // namespace
} // namespace nx::vms_server_plugins::analytics::sample
