#pragma once

/**
 * The three builders that turn one parsed analytics message into the host's packets. A device
 * agent's intake thread calls them, for each message in arrival order, like this:
 *
 *     const TranslationState state = ...; // snapshot of the agent, once per message
 *     TranslationCaches caches{...};         // the agent's track caches, which change
 *     if (isEventMessage(message))
 *     {
 *         if (auto packet = generateEventMetadataPacket(message, state)) //< may push a counter
 *             push(std::move(packet));
 *         if (auto packet = generateObjectMetadataPacket(message, state, caches)) //< always
 *             push(std::move(packet));
 *     }
 *     if (isMetaMessage(message))
 *     {
 *         if (auto packet = generateObjectMetadataPacket_only(message, state, caches))
 *             push(std::move(packet));
 *     }
 *
 * The order matters: the event-objects builder fills the track caches that the meta builder
 * reads, and the host receives the counter packet, the event packet, the event's objects and
 * the meta objects in this order. Each builder catches its own failures, logs them under its
 * own name and returns an empty Ptr, so a failure of one never keeps the next from running.
 */

#include "translation/event_metadata.h"
#include "translation/event_objects.h"
#include "translation/message_format.h"
#include "translation/message_reading.h"
#include "translation/meta_objects.h"
#include "translation/track_identity.h"
#include "translation/translation_state.h"

namespace nx::vms_server_plugins::analytics::sample {

// The builders' rules, written once, over a message's reading, however it was read: the three
// functions above read the value they are given and call these. Each behaves as the function
// of the same log name above says, with the track base read through `trackBase`, and sets
// `failed` where it writes its failure line.

nx::sdk::Ptr<nx::sdk::analytics::IEventMetadataPacket> eventPacketOf(
    const MessageReading& reading, const TranslationState& state, bool& failed);

nx::sdk::Ptr<nx::sdk::analytics::IObjectMetadataPacket> eventObjectsPacketOf(
    const MessageReading& reading, const TranslationState& state, TranslationCaches& caches,
    CachedTrackUuidBase& trackBase, bool& failed);

nx::sdk::Ptr<nx::sdk::analytics::IObjectMetadataPacket> metaObjectsPacketOf(
    const MessageReading& reading, const TranslationState& state, TranslationCaches& caches,
    CachedTrackUuidBase& trackBase, bool& failed);

/**
 * The three in the intake loop's order over a message's reading, each packet pushed through
 * state.m_pushMetadataPacket, as translateParsedMessage() does for a parsed message. Returns
 * whether a builder wrote a failure line.
 */
bool translateReading(const MessageReading& reading, const TranslationState& state,
    TranslationCaches& caches, CachedTrackUuidBase& trackBase);

} // namespace nx::vms_server_plugins::analytics::sample
