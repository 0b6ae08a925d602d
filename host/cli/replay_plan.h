#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tools/publisher.h"

namespace zelvaron::host {

/** A recording made ready for a replay: what to publish and which cameras it speaks of. */
struct ReplayPlan
{
    /** The messages' texts, byte for byte, in the recording's order. */
    std::vector<std::string> messages;
    /** For each message, the braced camera id its routing prefix names, or empty text. */
    std::vector<std::string> cameraOfMessage;
    /** The braced camera ids, in the order of their first message. */
    std::vector<std::string> cameras;
    /** Messages without a routing prefix: they are published all the same and reach no agent. */
    std::uint64_t unroutedMessages = 0;
    /** The recording's line of the first of those; 0 when there is none. */
    std::size_t firstUnroutedLine = 0;
};

/**
 * The camera a message is routed to: its text begins with {"src_uuid":" and a non-empty id up
 * to the next double quote, which the plug-in's agents match byte for byte. The id comes back
 * in braces, in its own letter case, as the server names the camera. nullopt for a message that
 * does not begin so.
 */
std::optional<std::string> routedCamera(std::string_view message);

ReplayPlan planReplay(
    const std::vector<nx::vms_server_plugins::analytics::sample::RecordedMessage>& recording);

} // namespace zelvaron::host
