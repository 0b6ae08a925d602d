/*
 * Gives tests a ready translation state, three track caches and a view of what came out. The state
 * and the cache bundle refer to the fixture's own members, the push stores packets in m_pushed,
 * and log output collects in m_log until the destructor puts the former stream back. The free
 * functions turn an SDK item or packet into plain vectors that a test can compare.
 */
#pragma once

// Fixture and readers shared by the builder tests.

#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <nx/sdk/analytics/i_metadata_packet.h>
#include <nx/sdk/ptr.h>
#include <nx/sdk/uuid_helper.h>

#include "diagnostics/log.h"
#include "product/constants.h"

#include "translation/lru_cache.h"
#include "translation/translation_state.h"

namespace zelvaron::testing {

using nx::vms_server_plugins::analytics::sample::LruCache;
using nx::vms_server_plugins::analytics::sample::TranslationCaches;
using nx::vms_server_plugins::analytics::sample::TranslationState;

inline constexpr char kPrintPrefix[] = "[device_{0011223..}] ";
inline constexpr char kTrackBase[] = "{00112233-4455-6677-8899-AABBCCDDEEFF}";
// Exceeds 32 bits and has non-zero microsecond digits, so narrowing it or cutting it to
// milliseconds changes the value.
inline constexpr std::int64_t kFrameTimestampUs = 1'700'000'000'123'456;

struct AttributeView
{
    nx::sdk::IAttribute::Type type;
    std::string name;
    std::string value;
    float confidence;
};

inline std::vector<AttributeView> attributesOf(const nx::sdk::analytics::IMetadata& item)
{
    // Names and values are copied into strings because the attribute's reference is released at
    // the end of its loop turn.
    std::vector<AttributeView> result;
    for (int i = 0; i < item.attributeCount(); ++i)
    {
        const auto attribute = nx::sdk::toPtr(item.attribute(i));
        result.push_back(
            {attribute->type(), attribute->name(), attribute->value(), attribute->confidence()});
    }
    return result;
}

/** "name=value" of each attribute, in order: compact to compare. */
inline std::vector<std::string> attributeTexts(const nx::sdk::analytics::IMetadata& item)
{
    std::vector<std::string> result;
    for (const AttributeView& attribute: attributesOf(item))
        result.push_back(attribute.name + "=" + attribute.value);
    return result;
}

// The item type is deduced from at(0), which decltype does not call, so an empty packet simply
// gives an empty vector. toPtr() takes over the reference that at() returns, and the Ptr releases
// it.
template <class Packet>
auto itemsOf(const Packet& packet)
{
    using Item = std::remove_const_t<std::remove_pointer_t<decltype(packet.at(0))>>;
    std::vector<nx::sdk::Ptr<const Item>> items;
    for (int i = 0; i < packet.count(); ++i)
        items.push_back(nx::sdk::toPtr(packet.at(i)));
    return items;
}

/**
 * A device agent's translation state with the agent's initial settings, a fixed track base,
 * a push that records what it is given, and the log redirected to a string.
 */
class BuilderTest: public ::testing::Test
{
protected:
    BuilderTest()
    {
        m_previousLog = zelvaron::diagnostics::exchangeLogStream(&m_log);
        m_state.m_lastFrameTimestampUs = kFrameTimestampUs;
        m_state.m_counterTrackId = nx::sdk::UuidHelper::randomUuid();
        m_state.m_printPrefix = kPrintPrefix;
        m_state.m_pushMetadataPacket = [this](
                                           nx::sdk::Ptr<nx::sdk::analytics::IMetadataPacket> packet)
        {
            m_pushed.push_back(std::move(packet));
        };
    }

    // The body runs before the members are destroyed, so the log stops using m_log while it still
    // exists.
    ~BuilderTest() override { zelvaron::diagnostics::exchangeLogStream(m_previousLog); }

    static nlohmann::json parse(const std::string& text) { return nlohmann::json::parse(text); }

    std::vector<std::string> logLines() const
    {
        std::vector<std::string> lines;
        std::istringstream stream(m_log.str());
        for (std::string line; std::getline(stream, line);)
            lines.push_back(line);
        return lines;
    }

    /** Expects the log to hold exactly the one failure line of the builder. */
    void expectOneFailureLine(const std::string& builderName, const std::string& what) const
    {
        // Comparing the whole list makes a missing or an extra line fail too; earlier output must
        // be dropped with clearLog() first.
        EXPECT_EQ(logLines(),
            std::vector<std::string>{
                std::string(kPrintPrefix) + builderName + " exception: " + what});
    }

    void clearLog() { m_log.str(std::string()); }

protected:
    std::ostringstream m_log;
    std::ostream* m_previousLog = nullptr;
    std::string m_trackBaseUuidText = kTrackBase;
    LruCache m_captionCache{zelvaron::product::kTrackCacheCapacity};
    LruCache m_plateCache{zelvaron::product::kTrackCacheCapacity};
    LruCache m_groupCache{zelvaron::product::kTrackCacheCapacity};
    std::vector<nx::sdk::Ptr<nx::sdk::analytics::IMetadataPacket>> m_pushed;
    // Must stay declared after m_trackBaseUuidText, which it refers to; a test that assigns a new
    // text there changes the base seen through the state.
    TranslationState m_state{m_trackBaseUuidText};
    TranslationCaches m_caches{m_captionCache, m_plateCache, m_groupCache};
};

} // namespace zelvaron::testing
