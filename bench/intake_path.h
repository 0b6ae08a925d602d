#pragma once

// The intake thread's work for one message, as a device agent does it, without the agent's
// sockets and threads: the benchmarks measure it against a plain parse of the same bytes.

#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>
#include <zmq.hpp>

#include <nx/sdk/analytics/i_metadata_packet.h>
#include <nx/sdk/ptr.h>
#include <nx/sdk/uuid_helper.h>

#include "bench/bench_messages.h"
#include "product/constants.h"
#include "translation/lru_cache.h"
#include "translation/message_translation.h"
#include "translation/metadata_builders.h"

namespace zelvaron::bench {

namespace sample = nx::vms_server_plugins::analytics::sample;

/**
 * One agent's translation state under the settings page's defaults with the counter on, its
 * tracks named by namingEvent(); pushed packets are counted and released, as a host's handler
 * that only counts would.
 */
class IntakePath
{
public:
    using Paths = sample::MessageTranslator::Paths;

    explicit IntakePath(Paths paths = Paths::fastWherePossible): m_translator(paths)
    {
        handleText(namingEvent());
        m_packets = 0;
    }

    void handle(const zmq::message_t& frame)
    {
        handleText(std::string_view(static_cast<const char*>(frame.data()), frame.size()));
    }

    /** The whole per-message path of an agent: one state, then the translator. */
    void handleText(std::string_view text)
    {
        try
        {
            sample::TranslationCaches caches{m_captionCache, m_plateCache, m_groupCache};
            m_translator.translate(text, state(), caches);
        }
        catch (const std::exception&)
        {
            // The intake loop logs a parse error here; the benchmarks' messages parse.
        }
    }

    const sample::MessageTranslator& translator() const { return m_translator; }

    std::int64_t packets() const { return m_packets; }

private:
    // As the agent makes it once per message: a snapshot of its fields.
    sample::TranslationState state()
    {
        sample::TranslationState state(m_trackBase);
        state.m_lastFrameTimestampUs = 1'715'679'003'400'000;
        state.m_enableMetadata = false;
        state.m_skipNullFaceObject = true;
        state.m_skipNullPlateObject = true;
        state.m_showCounter = true;
        state.m_counterTrackId = m_counterTrackId;
        state.m_printPrefix = m_printPrefix;
        state.m_pushMetadataPacket = [this](
                                         nx::sdk::Ptr<nx::sdk::analytics::IMetadataPacket> packet)
        {
            push(std::move(packet));
        };
        return state;
    }

    void push(nx::sdk::Ptr<nx::sdk::analytics::IMetadataPacket> packet)
    {
        if (packet)
            ++m_packets;
    }

    std::string m_trackBase = nx::sdk::UuidHelper::toStdString(nx::sdk::UuidHelper::randomUuid());
    nx::sdk::Uuid m_counterTrackId = nx::sdk::UuidHelper::randomUuid();
    std::string m_printPrefix = "[device_{4C1B2A39..}] ";
    sample::LruCache m_captionCache{zelvaron::product::kTrackCacheCapacity};
    sample::LruCache m_plateCache{zelvaron::product::kTrackCacheCapacity};
    sample::LruCache m_groupCache{zelvaron::product::kTrackCacheCapacity};
    std::int64_t m_packets = 0;
    sample::MessageTranslator m_translator;
};

} // namespace zelvaron::bench
