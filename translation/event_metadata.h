#pragma once

#include <cstdint>

#include <nlohmann/json.hpp>

#include <nx/sdk/analytics/i_metadata_packet.h>
#include <nx/sdk/ptr.h>

#include "translation/translation_state.h"

namespace nx::vms_server_plugins::analytics::sample {

inline constexpr std::int64_t kEventDurationUs = 300'000;
/** The counter stays on screen until the next counting event replaces it. */
inline constexpr std::int64_t kCounterDurationUs = 600'000'000;

/**
 * The event packet of an event message: one active event whose type follows the message's
 * "source" and whose caption and description are the message's texts, stamped with the frame
 * time. While the counter setting is on and the message carries a counter value at
 * "/event/counter/value/0", first pushes, through state.m_pushMetadataPacket, an object
 * packet with one counter object (track state.m_counterTrackId) showing that value.
 *
 * Gives an empty Ptr without a log line when "caption", "description" or "source" is null or
 * missing. Any other failure (a member of the wrong type, a counter path that cannot be
 * resolved, a counter value that is no number) writes one line, print prefix +
 * "generateEventMetadataPacket exception: " + the exception's text, and gives an empty Ptr;
 * no counter packet is pushed then either. Never throws.
 *
 * Runs on the agent's intake thread. The returned Ptr holds the packet's one reference.
 */
nx::sdk::Ptr<nx::sdk::analytics::IEventMetadataPacket> generateEventMetadataPacket(
    const nlohmann::json& message, const TranslationState& state);

} // namespace nx::vms_server_plugins::analytics::sample
