#pragma once

/**
 * The three builders that turn one analytics message into the host's packets, and every rule
 * they apply, written once over the message's reading (translation/message_reading.h),
 * whichever parser read it. A device agent's intake thread runs them for each message in
 * arrival order, through translateReading():
 *
 * - for an object with a member "event", generateEventMetadataPacket (which may push a
 *   counter packet first), then generateObjectMetadataPacket, also when no event came of it;
 * - for an object with a member "meta", generateObjectMetadataPacket_only.
 *
 * The order matters: the event-objects builder fills the track caches that the meta builder
 * reads, and the host receives the counter packet, the event packet, the event's objects and
 * the meta objects in this order. Each builder catches its own failures, logs them under its
 * own name and gives no packet, so a failure of one never keeps the next from running.
 *
 * Every builder runs on the agent's intake thread, and a returned Ptr holds the packet's one
 * reference. The functions taking a parsed message read it whole first (any value).
 */

#include <nlohmann/json.hpp>

#include <nx/sdk/analytics/i_metadata_packet.h>
#include <nx/sdk/analytics/rect.h>
#include <nx/sdk/ptr.h>

#include "translation/message_reading.h"
#include "translation/track_identity.h"
#include "translation/translation_state.h"

namespace nx::vms_server_plugins::analytics::sample {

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
 */
nx::sdk::Ptr<nx::sdk::analytics::IEventMetadataPacket> generateEventMetadataPacket(
    const nlohmann::json& message, const TranslationState& state);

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
 */
nx::sdk::Ptr<nx::sdk::analytics::IObjectMetadataPacket> generateObjectMetadataPacket(
    const nlohmann::json& message, const TranslationState& state, TranslationCaches& caches);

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
 */
nx::sdk::Ptr<nx::sdk::analytics::IObjectMetadataPacket> generateObjectMetadataPacket_only(
    const nlohmann::json& message, const TranslationState& state, TranslationCaches& caches);

/**
 * The builders in the order above over a message's reading, each packet pushed through
 * state.m_pushMetadataPacket, with the track base read through `trackBase`. Returns whether a
 * builder wrote a failure line.
 */
bool translateReading(const MessageReading& reading, const TranslationState& state,
    TranslationCaches& caches, CachedTrackUuidBase& trackBase);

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
