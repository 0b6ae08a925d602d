/*
 * Runs eventObjectBox over a table of corner pairs and compares each resulting position and size
 * with the expected figures.
 */
#include "translation/metadata_builders.h"

#include <gtest/gtest.h>

namespace nx::vms_server_plugins::analytics::sample {
namespace {

TEST(EventObjectBox, WidensSmallBoxesAndMovesThemIntoTheFrame)
{
    const struct
    {
        // Names the row in a failure message. In the "moved left and up" row, x runs from 0.95 to
        // 1.0: the centre 0.975 less half of 0.15 gives 0.9, the box would end at 1.05, and so x
        // becomes 1 - 0.15 = 0.85.
        const char* what;
        float x0, y0, x1, y1;
        float x, y, width, height;
    } cases[] = {
        {"small box widened about its centre", 0.4F, 0.4F, 0.45F, 0.5F, 0.35F, 0.35F, 0.15F, 0.2F},
        {"large box unchanged", 0.1F, 0.1F, 0.9F, 0.8F, 0.1F, 0.1F, 0.8F, 0.7F},
        {"moved right and down", 0.0F, 0.0F, 0.05F, 0.05F, 0.0F, 0.0F, 0.15F, 0.2F},
        {"moved left and up", 0.95F, 0.9F, 1.0F, 1.0F, 0.85F, 0.8F, 0.15F, 0.2F},
        {"zero width", 0.5F, 0.5F, 0.5F, 0.6F, 0.425F, 0.45F, 0.15F, 0.2F},
        {"zero height", 0.2F, 0.5F, 0.6F, 0.5F, 0.2F, 0.4F, 0.4F, 0.2F},
        {"zero size at the origin", 0.0F, 0.0F, 0.0F, 0.0F, 0.0F, 0.0F, 0.15F, 0.2F},
        {"wider than the frame starts left of it", -0.1F, 0.2F, 1.2F, 0.6F, -0.3F, 0.2F, 1.3F,
            0.4F},
        {"swapped corners keep a negative width", 0.6F, 0.2F, 0.5F, 0.5F, 0.6F, 0.2F, -0.1F, 0.3F},
        // The quotient 0.15 / width overflows: the box still gets the minimum width.
        {"width too small to scale", 0.0F, 0.3F, 1e-40F, 0.7F, 0.0F, 0.3F, 0.15F, 0.4F},
    };
    for (const auto& c: cases)
    {
        SCOPED_TRACE(c.what);
        const nx::sdk::analytics::Rect box = eventObjectBox(c.x0, c.y0, c.x1, c.y1);
        // A tolerance is needed because single precision rounds: 0.45F - 0.4F is not exactly
        // 0.05F. These checks do not stop the loop, so later rows still run after a mismatch.
        EXPECT_NEAR(box.x, c.x, 1e-6);
        EXPECT_NEAR(box.y, c.y, 1e-6);
        EXPECT_NEAR(box.width, c.width, 1e-6);
        EXPECT_NEAR(box.height, c.height, 1e-6);
    }
}

} // namespace
} // namespace nx::vms_server_plugins::analytics::sample
