#pragma once

namespace nx::sdk::analytics {

/** A box in normalised frame coordinates: 0 to 1, origin at the frame's top-left corner. */
struct Rect
{
    float x = 0;
    float y = 0;
    float width = 0;
    float height = 0;
};

} // namespace nx::sdk::analytics
