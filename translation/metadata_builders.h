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
#include "translation/meta_objects.h"
#include "translation/translation_state.h"
