#pragma once

#include <cstdint>
#include <string_view>

namespace zelvaron::fuzzing {

/** The agent's settings a run of the message path is made under, one bit each. */
enum PathSetting : unsigned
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
 * arrived: the bounds (handleMessage()), then the agent's translator: the parse and the debug
 * dump, then for an event message the event builder and the event-objects builder, and for a
 * meta message the meta builder, in this order. It runs twice, on two agents alike but that
 * one reads the fast way where it can and the other always the reference way; their packets
 * and log lines must be the same, byte for byte, and where the fast way takes the text, its
 * reading of the message must be the reference's, or the difference is written to stderr and
 * the process aborts (a finding, for the fuzzer). The agents' caches and track base live
 * across runs, as they do across an agent's messages. The lines go to the log once, as the
 * agent's would. Not for use from two threads at once.
 */
void runMessagePath(std::string_view text, unsigned settings);

/** The three builders given the text's value directly, when it keeps to the bounds and
 * parses: also values that the path never gives them (no object, no member "event"), on
 * which they must fail as cleanly. Both agents, compared as above. */
void runBuildersOnAnyValue(std::string_view text, unsigned settings);

} // namespace zelvaron::fuzzing
