#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include <nx/sdk/analytics/i_metadata_packet.h>
#include <nx/sdk/ptr.h>
#include <nx/sdk/uuid.h>

#include "translation/lru_cache.h"

namespace nx::vms_server_plugins::analytics::sample {

/**
 * Hands a packet, with the one reference the Ptr holds, to the host. A device agent passes
 * its metadata push, for example
 *
 *     [this](nx::sdk::Ptr<IMetadataPacket> packet) { pushMetadataPacket(packet.releasePtr()); }
 */
using MetadataPacketPush = std::function<void(nx::sdk::Ptr<nx::sdk::analytics::IMetadataPacket>)>;

/**
 * What handling a message changes: the agent's caches of track texts. Written by
 * generateObjectMetadataPacket only; read by generateObjectMetadataPacket_only, whose look-ups
 * count as uses for the eviction. The caches are the agent's, referred to: they must outlive
 * the builders' calls and be touched by no other thread during them.
 */
struct TranslationCaches
{
    LruCache& m_captionCache;
    LruCache& m_plateCache;
    LruCache& m_groupCache;
};

/**
 * What the builders read of a device agent while they handle one message, and never change.
 * The agent fills it on its intake thread, once per message, from its own fields: the
 * timestamp and the settings are a snapshot of values that the host's threads may change
 * meanwhile; the track base is referred to, not copied, so it must outlive the builders'
 * calls and be touched by no other thread during them.
 */
struct TranslationState
{
    explicit TranslationState(const std::string& trackBaseUuidText):
        m_trackBaseUuidText(trackBaseUuidText)
    {}

    /** The text form of the agent's track base UUID; the first 29 characters begin every
     * track UUID. */
    const std::string& m_trackBaseUuidText;

    /** Stamps every packet; the agent's latest video frame time, in microseconds. */
    std::int64_t m_lastFrameTimestampUs = 0;

    // The agent's settings, on when the setting is non-zero; the defaults are the agent's own
    // before the host's first settings delivery.
    bool m_enableMetadata = true;
    bool m_skipNullFaceObject = true;
    bool m_skipNullPlateObject = true;
    bool m_showCounter = false;

    /** The one track of all the agent's counter objects. */
    nx::sdk::Uuid m_counterTrackId;

    /** Begins each log line the builders write; referred to, so it must outlive the calls. */
    std::string_view m_printPrefix;

    /**
     * Takes the counter packet that generateEventMetadataPacket sends itself, before it returns
     * the event packet. Called on the intake thread; an exception it throws counts as a failure
     * of the builder. Left empty, a counter packet fails the builder (std::bad_function_call).
     */
    MetadataPacketPush m_pushMetadataPacket;

    /**
     * Set while the debug dump is on: MessageTranslator then calls it with every message it
     * has parsed, before the builders. Called on the intake thread; exceptions as for the push.
     */
    std::function<void(const nlohmann::json& message)> m_dumpMessage;
};

} // namespace nx::vms_server_plugins::analytics::sample
