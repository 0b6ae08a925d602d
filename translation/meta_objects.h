#pragma once

#include <nlohmann/json.hpp>

#include <nx/sdk/analytics/i_metadata_packet.h>
#include <nx/sdk/ptr.h>

#include "translation/translation_state.h"

namespace nx::vms_server_plugins::analytics::sample {

/**
 * The object packet of a meta message: one object for each annotation of "meta" /
 * "metadata" / "annotations" that passes the keep rules, in list order, with the box taken
 * from the corners unchanged and the attributes "caption", "plate" and "group" that the
 * caches hold for its track number. The keep rules skip, in this order:
 * - while "enableMetadata" is off, a track that no event has captioned;
 * - while "skipNullPlateObject" is on, an "lp" with a null "lp_text" whose plate is unknown;
 * - while "skipNullFaceObject" is on, a "face" whose "face" is null.
 * A skipped annotation is not read further; every annotation's "track_id" is.
 *
 * Gives an empty Ptr without a log line when the list is null, missing or empty, and a packet
 * without objects when nothing passes. Any failure (a "track_id" that is no number, a kept
 * annotation with a missing or mistyped "class" or "bbox", a "meta" or "metadata" that is no
 * object) writes one line, print prefix + "generateObjectMetadataPacket_only exception: " +
 * the exception's text, and gives an empty Ptr, also for the annotations before the failing
 * one. Never throws. Changes nothing in the caches but the recency of the keys it looks up;
 * the message is not changed.
 *
 * Runs on the agent's intake thread. The returned Ptr holds the packet's one reference.
 */
nx::sdk::Ptr<nx::sdk::analytics::IObjectMetadataPacket> generateObjectMetadataPacket_only(
    const nlohmann::json& message, const TranslationState& state, TranslationCaches& caches);

} // namespace nx::vms_server_plugins::analytics::sample
