#include "message_path_run.h"

#include <string>

#include <nlohmann/json.hpp>

#include <device_agent/message_bounds.h>
#include <device_agent/message_path.h>
#include <nx/sdk/uuid_helper.h>
#include <translation/lru_cache.h>
#include <translation/metadata_builders.h>

namespace zelvaron::fuzzing {

namespace {

namespace sample = nx::vms_server_plugins::analytics::sample;

/**
 * Stands in for a device agent: the same builders in the same order as the agent's
 * handlers. Small caches, so that eviction is reached with few tracks.
 */
class Agent: public sample::MessageHandler
{
public:
    bool isDebugDumpEnabled() const override { return (m_settings & enableDebugDump) != 0; }
    std::string printPrefix() const override { return "[fuzz] "; }

    void handleEventMessage(const nlohmann::json& message) override
    {
        const sample::TranslationState translation = state();
        if (auto packet = sample::generateEventMetadataPacket(message, translation))
            m_pushed += 1;
        if (auto packet = sample::generateObjectMetadataPacket(message, translation))
            m_pushed += 1;
    }

    void handleMetaMessage(const nlohmann::json& message) override
    {
        if (auto packet = sample::generateObjectMetadataPacket_only(message, state()))
            m_pushed += 1;
    }

    void setSettings(unsigned settings) { m_settings = settings; }

private:
    sample::TranslationState state()
    {
        sample::TranslationState result(
            m_trackBaseUuidText, m_captionCache, m_plateCache, m_groupCache);
        result.m_lastFrameTimestampUs = 1;
        result.m_enableMetadata = (m_settings & enableMetadata) != 0;
        result.m_skipNullFaceObject = (m_settings & skipNullFaceObject) != 0;
        result.m_skipNullPlateObject = (m_settings & skipNullPlateObject) != 0;
        result.m_showCounter = (m_settings & showCounter) != 0;
        result.m_printPrefix = printPrefix();
        result.m_pushMetadataPacket = [this](nx::sdk::Ptr<nx::sdk::analytics::IMetadataPacket>)
            {
                m_pushed += 1;
            };
        return result;
    }

    unsigned m_settings = 0;
    std::string m_trackBaseUuidText =
        nx::sdk::UuidHelper::toStdString(nx::sdk::UuidHelper::randomUuid());
    sample::LruCache m_captionCache{4};
    sample::LruCache m_plateCache{4};
    sample::LruCache m_groupCache{4};
    unsigned long m_pushed = 0;
};

Agent& agent()
{
    static Agent instance;
    return instance;
}

} // namespace

void runMessagePath(std::string_view text, unsigned settings)
{
    agent().setSettings(settings);
    sample::handleMessage(text, agent());
}

void runBuildersOnAnyValue(std::string_view text, unsigned settings)
{
    if (text.size() > sample::kMaxMessageBytes
        || sample::nestsDeeperThan(text, sample::kMaxNestingDepth))
    {
        return;
    }
    nlohmann::json value;
    try
    {
        value = nlohmann::json::parse(text.begin(), text.end());
    }
    catch (const nlohmann::json::exception&)
    {
        return;
    }
    agent().setSettings(settings);
    agent().handleEventMessage(value);
    agent().handleMetaMessage(value);
}

} // namespace zelvaron::fuzzing
