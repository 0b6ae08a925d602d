#include "translation/box_rule.h"

#include <cmath>

namespace nx::vms_server_plugins::analytics::sample {

namespace {

constexpr float kMinimumWidth = 0.15F;
constexpr float kMinimumHeight = 0.2F;
constexpr float kHalf = 0.5F;
constexpr float kFrameEnd = 1.0F;

// A short extent is scaled by minimum / extent, and the product, which may differ from the
// minimum by a rounding step, is the result. Where that product is no finite number (a zero
// extent, or one so small that the quotient overflows) the minimum itself is.
float widened(float extent, float minimum)
{
    if (extent == 0.0F)
        return minimum;
    const float scale = minimum / extent;
    if (!(scale > 1.0F))
        return extent;
    const float scaled = extent * scale;
    return std::isfinite(scaled) ? scaled : minimum;
}

// Written as "not greater than" so that a NaN position is put into the frame as well.
float keptInFrame(float position, float extent)
{
    if (!(position > 0.0F))
        position = 0.0F;
    if (!(kFrameEnd - extent > position))
        position = kFrameEnd - extent;
    return position;
}

} // namespace

nx::sdk::analytics::Rect eventObjectBox(float x0, float y0, float x1, float y1)
{
    const float width = x1 - x0;
    const float height = y1 - y0;
    const float centreX = x0 + width * kHalf;
    const float centreY = y0 + height * kHalf;

    const float newWidth = widened(width, kMinimumWidth);
    const float newHeight = widened(height, kMinimumHeight);

    nx::sdk::analytics::Rect box;
    box.x = keptInFrame(centreX - newWidth * kHalf, newWidth);
    box.y = keptInFrame(centreY - newHeight * kHalf, newHeight);
    box.width = newWidth;
    box.height = newHeight;
    return box;
}

} // namespace nx::vms_server_plugins::analytics::sample
