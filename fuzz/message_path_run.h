#pragma once

#include <cstdint>
#include <string_view>

namespace zelvaron::fuzzing {

/** The agent's settings a run of the message path is made under, one bit each. */
enum PathSetting: unsigned
{
    enableMetadata = 1,
    skipNullFaceObject = 2,
    skipNullPlateObject = 4,
    showCounter = 8,
    enableDebugDump = 16,
};
constexpr unsigned kEverySetting = 32; //< Settings below this cover every combination.

/**
 * One message through the path a device agent's intake thread takes, after the frame has
 * arrived: the bounds, the parse and the debug dump (handleMessage()), then for an event
 * message the event builder and the event-objects builder, and for a meta message the meta
 * builder, in this order, with their packets pushed nowhere. The agent's caches and track
 * base live across runs, as they do across an agent's messages. Lines go to the log as the
 * agent's would. Not for use from two threads at once.
 */
void runMessagePath(std::string_view text, unsigned settings);

/** The three builders given the text's value directly, when it keeps to the bounds and
 * parses: also values that the path never gives them (no object, no member "event"), on
 * which they must fail as cleanly. */
void runBuildersOnAnyValue(std::string_view text, unsigned settings);

} // namespace zelvaron::fuzzing
