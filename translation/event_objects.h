#pragma once

#include <nlohmann/json.hpp>

#include <nx/sdk/analytics/i_metadata_packet.h>
#include <nx/sdk/ptr.h>

#include "translation/translation_state.h"

namespace nx::vms_server_plugins::analytics::sample {

/**
 * The object packet of an event message: one object for each entry of "event" /
 * "object_list", in list order, with the box widened by eventObjectBox() and the text
 * attributes "caption" (the message's caption, always), "plate" (a non-empty "lp_text") and
 * "group" (a non-empty "lp_group_str" beside a non-null "lp_text"). Each text is stored under
 * the entry's track number in the cache of the same name right after its attribute is added;
 * this is the only writer of the caches.
 *
 * Gives an empty Ptr without a log line when the list is null, missing or empty. Any failure
 * (a missing or mistyped member of an entry, a caption that is no text, an "event" that is
 * no object) writes one line, print prefix + "generateObjectMetadataPacket exception: " + the
 * exception's text, and gives an empty Ptr; the cache writes made before the failure stay.
 * Never throws. The message is not changed.
 *
 * Runs on the agent's intake thread. The returned Ptr holds the packet's one reference.
 */
nx::sdk::Ptr<nx::sdk::analytics::IObjectMetadataPacket> generateObjectMetadataPacket(
    const nlohmann::json& message, const TranslationState& state, TranslationCaches& caches);

} // namespace nx::vms_server_plugins::analytics::sample
