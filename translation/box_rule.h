#pragma once

#include <nx/sdk/analytics/rect.h>

namespace nx::vms_server_plugins::analytics::sample {

/**
 * The box of an object named by an event, from its corners (x0, y0) top-left and (x1, y1)
 * bottom-right in normalised frame coordinates, so that the host shows even a small object
 * as a box the operator can see:
 *
 * - a width below 0.15 (or of 0) is widened to 0.15 and a height below 0.2 to 0.2, about the
 *   box's centre; a larger extent, and a negative one (corners swapped), is kept;
 * - the box is then moved right/down so that it does not start left of or above the frame,
 *   and then left/up so that it does not end beyond the frame; the second move wins, so a box
 *   wider than the frame starts at 1 - width, which is negative.
 *
 * All arithmetic is in single precision. Never fails; non-finite corners give non-finite
 * results.
 */
nx::sdk::analytics::Rect eventObjectBox(float x0, float y0, float x1, float y1);

} // namespace nx::vms_server_plugins::analytics::sample
