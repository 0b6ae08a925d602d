#include "fuzz/message_path_run.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include <nx/sdk/uuid_helper.h>

#include "device_agent/message_path.h"
#include "diagnostics/log.h"
#include "product/constants.h"
#include "translation/debug_dump.h"
#include "translation/depth_scan.h"
#include "translation/lru_cache.h"
#include "translation/message_translation.h"
#include "translation/metadata_builders.h"
#include "translation/testing/packet_text.h"
#include "translation/testing/reading_text.h"

namespace zelvaron::fuzzing {

namespace {

namespace sample = nx::vms_server_plugins::analytics::sample;

constexpr char kPrintPrefix[] = "[fuzz] ";

/**
 * Stands in for a device agent: its translator behind the message path, as the agent's
 * intake has it, and the same builders in the same order for a value given directly. Small
 * caches, so that eviction is reached with few tracks. What it pushes is kept as text.
 */
class Agent: public sample::MessageHandler
{
public:
    Agent(sample::MessageTranslator::Paths paths, std::string trackBaseUuidText):
        m_translator(paths),
        m_trackBaseUuidText(std::move(trackBaseUuidText))
    {}

    std::string printPrefix() const override { return kPrintPrefix; }

    bool handleText(std::string_view text, DepthCheck depthCheck) override
    {
        sample::TranslationState translation = state();
        if ((m_settings & enableDebugDump) != 0)
        {
            translation.m_dumpMessage = [](const nlohmann::json& message)
            {
                sample::logDebugDump(kPrintPrefix, message);
            };
        }
        return m_translator.translate(text, translation, m_caches, depthCheck);
    }

    /** The three builders given a value directly, in the path's order. */
    void buildFromValue(const nlohmann::json& value)
    {
        const sample::TranslationState translation = state();
        if (auto packet = sample::generateEventMetadataPacket(value, translation))
            translation.m_pushMetadataPacket(std::move(packet));
        if (auto packet = sample::generateObjectMetadataPacket(value, translation, m_caches))
            translation.m_pushMetadataPacket(std::move(packet));
        if (auto packet = sample::generateObjectMetadataPacket_only(value, translation, m_caches))
            translation.m_pushMetadataPacket(std::move(packet));
    }

    void setSettings(unsigned settings) { m_settings = settings; }

    /** The packets pushed since the last call. */
    std::string takePushed() { return std::exchange(m_pushed, std::string()); }

private:
    sample::TranslationState state()
    {
        sample::TranslationState result(m_trackBaseUuidText);
        result.m_lastFrameTimestampUs = 1;
        result.m_enableMetadata = (m_settings & enableMetadata) != 0;
        result.m_skipNullFaceObject = (m_settings & skipNullFaceObject) != 0;
        result.m_skipNullPlateObject = (m_settings & skipNullPlateObject) != 0;
        result.m_showCounter = (m_settings & showCounter) != 0;
        result.m_printPrefix = kPrintPrefix;
        result.m_pushMetadataPacket = [this](
                                          nx::sdk::Ptr<nx::sdk::analytics::IMetadataPacket> packet)
        {
            m_pushed += zelvaron::testing::packetText(*packet) + "\n";
        };
        return result;
    }

    sample::MessageTranslator m_translator;
    unsigned m_settings = 0;
    const std::string m_trackBaseUuidText;
    sample::LruCache m_captionCache{4};
    sample::LruCache m_plateCache{4};
    sample::LruCache m_groupCache{4};
    sample::TranslationCaches m_caches{m_captionCache, m_plateCache, m_groupCache};
    std::string m_pushed;
};

/**
 * Two agents alike but for the way they read, with the same track base: both see every
 * message, in the same order, so that their caches stay alike too.
 */
struct Agents
{
    const std::string trackBase =
        nx::sdk::UuidHelper::toStdString(nx::sdk::UuidHelper::randomUuid());
    Agent fast{sample::MessageTranslator::Paths::fastWherePossible, trackBase};
    Agent reference{sample::MessageTranslator::Paths::referenceOnly, trackBase};
};

Agents& agents()
{
    static Agents instance;
    return instance;
}

/** What a run wrote to the log: its own stream for the time of the run. */
class LogRedirection
{
public:
    LogRedirection(): m_previous(diagnostics::exchangeLogStream(&m_text)) {}
    ~LogRedirection() { diagnostics::exchangeLogStream(m_previous); }

    LogRedirection(const LogRedirection&) = delete;
    LogRedirection& operator=(const LogRedirection&) = delete;

    std::string text() const { return m_text.str(); }

private:
    std::ostringstream m_text;
    std::ostream* const m_previous;
};

struct Outcome
{
    std::string packets;
    std::string lines;
};

/** What one agent pushes and logs while `run` hands it something. */
template <class Run>
Outcome outcomeOf(Agent& agent, unsigned settings, const Run& run)
{
    const LogRedirection log;
    agent.setSettings(settings);
    run(agent);
    return {agent.takePushed(), log.text()};
}

[[noreturn]] void reportDifference(std::string_view text, unsigned settings,
    const std::string& what, const std::string& fast, const std::string& reference)
{
    std::fprintf(stderr,
        "the two ways of reading differ in their %s under settings %u\n"
        "message (%zu bytes): %.*s\nfast:\n%s\nreference:\n%s\n",
        what.c_str(), settings, text.size(), (int) std::min<std::size_t>(text.size(), 4096),
        text.data(), fast.c_str(), reference.c_str());
    std::abort();
}

/** Both agents the same way; they must push and log alike, and the lines go to the log once. */
template <class Run>
void runOnBoth(std::string_view text, unsigned settings, const Run& run)
{
    const Outcome fast = outcomeOf(agents().fast, settings, run);
    const Outcome reference = outcomeOf(agents().reference, settings, run);
    if (fast.packets != reference.packets)
        reportDifference(text, settings, "packets", fast.packets, reference.packets);
    if (fast.lines != reference.lines)
        reportDifference(text, settings, "log lines", fast.lines, reference.lines);
    if (!fast.lines.empty())
        diagnostics::writeToLog(fast.lines);
}

} // namespace

void runMessagePath(std::string_view text, unsigned settings)
{
    if (text.size() <= zelvaron::product::kMaxMessageBytes)
    {
        const zelvaron::testing::Readings readings = zelvaron::testing::readingsOf(text);
        if (readings.fastText != readings.referenceText)
            reportDifference(text, settings, "readings", readings.fastText, readings.referenceText);
    }
    runOnBoth(text, settings,
        [text](Agent& agent)
        {
            sample::handleMessage(text, agent);
        });
}

void runBuildersOnAnyValue(std::string_view text, unsigned settings)
{
    if (text.size() > zelvaron::product::kMaxMessageBytes
        || sample::nestsDeeperThan(text, zelvaron::product::kMaxNestingDepth))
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
    runOnBoth(text, settings,
        [&value](Agent& agent)
        {
            agent.buildFromValue(value);
        });
}

} // namespace zelvaron::fuzzing
