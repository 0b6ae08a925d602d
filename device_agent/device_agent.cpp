#include "device_agent/device_agent.h"

#include <exception>
#include <limits>
#include <typeinfo>

#include <nx/kit/utils.h>
#include <nx/sdk/analytics/metadata.h>
#include <nx/sdk/result_helpers.h>
#include <nx/sdk/settings_response.h>
#include <nx/sdk/uuid_helper.h>

#include "product/constants.h"

#include "diagnostics/log.h"
#include "translation/debug_dump.h"
#include "translation/message_format.h"
#include "translation/track_identity.h"
#include "translation/type_catalogue.h"

namespace nx::vms_server_plugins::analytics::sample {

using namespace nx::sdk;
using namespace nx::sdk::analytics;
using zelvaron::diagnostics::LogLine;

namespace {

/** A check box is on only for the exact text "true": no case folding, no trimming. */
int flagFromText(const std::string& text)
{
    return text == "true" ? 1 : 0;
}

/** frame + correction × 1000, in 64 bits; held at the ends of the range instead of
 * overflowing for a timestamp near them, which no real frame has. */
std::int64_t correctedTimestampUs(std::int64_t timestampUs, int timeCorrectionMs)
{
    const std::int64_t correctionUs = (std::int64_t) timeCorrectionMs * 1000;
    std::int64_t result = 0;
    if (__builtin_add_overflow(timestampUs, correctionUs, &result))
    {
        return correctionUs > 0 ? std::numeric_limits<std::int64_t>::max()
                                : std::numeric_limits<std::int64_t>::min();
    }
    return result;
}

} // namespace

/** Lets the intake loop reach the agent without the agent deriving from a second class. */
class DeviceAgent::Intake: public IntakeTarget
{
public:
    explicit Intake(DeviceAgent& agent): m_agent(agent) {}

    const zelvaron::worker::StopFlag& stopFlag() const override { return m_agent.m_terminated; }
    std::string subscriptionPrefix() const override { return m_agent.m_zeromqFilter; }
    bool hasSeenFrame() const override { return m_agent.m_lastFrameTimestampUs.load() != 0; }
    std::string printPrefix() const override { return m_agent.printPrefix(); }

    // The agent's reading of a message: the fast path where it can be sure, the same builders
    // the reference way otherwise.
    bool handleText(std::string_view text, DepthCheck depthCheck) override
    {
        return m_agent.translateMessage(text, depthCheck);
    }

    void renewTrackBase() override { m_agent.renewTrackBase(); }
    AgentStatistics& statistics() override { return *m_agent.m_statistics; }

private:
    DeviceAgent& m_agent;
};

DeviceAgent::DeviceAgent(const IDeviceInfo* deviceInfo, IntakeConfig intakeConfig):
    ConsumingDeviceAgent(deviceInfo, /*enableOutput*/ true),
    m_counterTrackId(UuidHelper::randomUuid()),
    m_trackBaseUuid(UuidHelper::randomUuid()),
    m_trackBaseUuidText(UuidHelper::toStdString(m_trackBaseUuid)),
    // The base keeps the device id, read once from the device information.
    m_zeromqFilter(subscriptionPrefixFor(deviceId())),
    m_captionCache(zelvaron::product::kTrackCacheCapacity),
    m_plateCache(zelvaron::product::kTrackCacheCapacity),
    m_groupCache(zelvaron::product::kTrackCacheCapacity),
    m_intakeConfig(std::move(intakeConfig)),
    m_statistics(std::make_shared<AgentStatistics>(deviceId()))
{
    LogLine(printPrefix()) << "DeviceAgent"
                           << " m_zeromqFilter: " << m_zeromqFilter;
    if (m_intakeConfig.agentRegistry)
        m_intakeConfig.agentRegistry->add(m_statistics);

    // Last: the thread reads every field above. A failure to start it (std::system_error)
    // leaves no agent.
    try
    {
        m_intakeThread = std::thread(&DeviceAgent::threadFuncZeromqProcess, this);
    }
    catch (...)
    {
        // No destructor runs for an agent that was never made.
        if (m_intakeConfig.agentRegistry)
            m_intakeConfig.agentRegistry->remove(m_statistics.get());
        throw;
    }
}

DeviceAgent::~DeviceAgent()
{
    m_terminated.raise();
    if (m_intakeThread.joinable())
        m_intakeThread.join();
    if (m_intakeConfig.agentRegistry)
        m_intakeConfig.agentRegistry->remove(m_statistics.get());
}

std::string DeviceAgent::manifestString() const
{
    return deviceAgentManifest();
}

bool DeviceAgent::pushCompressedVideoFrame(const ICompressedVideoPacket* videoPacket)
{
    m_lastFrameTimestampUs.store(
        correctedTimestampUs(videoPacket->timestampUs(), m_timeCorrection.load()));
    return true;
}

bool DeviceAgent::pushUncompressedVideoFrame(const IUncompressedVideoFrame* videoFrame)
{
    m_lastFrameTimestampUs.store(videoFrame->timestampUs());
    return true;
}

Result<const ISettingsResponse*> DeviceAgent::settingsReceived()
{
    auto response = makePtr<SettingsResponse>();

    struct Flag
    {
        const char* name;
        std::atomic<int>& field;
        const char* label;
    };
    const Flag flags[] = {
        {"enableMetadata", m_enableMetadata, " m_enableMetadata:"},
        {"enableDebugDump", m_enableDebugDump, " m_enableDebugDump:"},
        {"skipNullFaceObject", m_skipNullFaceObject, " m_skipNullFaceObject:"},
        {"skipNullPlateObject", m_skipNullPlateObject, " m_skipNullPlateObject:"},
        {"showCounter", m_showCounter, " m_showCounter:"},
    };
    for (const Flag& flag: flags)
    {
        flag.field.store(flagFromText(settingValue(flag.name)));
        LogLine(printPrefix()) << "settingsReceived" << flag.label << flag.field.load();
    }

    // A text that does not convert leaves the correction as it was.
    int timeCorrection = m_timeCorrection.load();
    if (nx::kit::utils::fromString(settingValue("timeCorrection"), &timeCorrection))
        m_timeCorrection.store(timeCorrection);
    LogLine(printPrefix()) << "settingsReceived"
                           << " m_timeCorrection:" << m_timeCorrection.load();

    return makeResult<const ISettingsResponse*>(response.releasePtr());
}

void DeviceAgent::doSetNeededMetadataTypes(
    Result<void>* outResult, const IMetadataTypes* /*neededMetadataTypes*/)
{
    callGuarded(outResult, "doSetNeededMetadataTypes",
        [&]()
        {
            *outResult = makeSuccess();
        });
}

Uuid DeviceAgent::trackUuidFor(int trackNumber) const
{
    return sample::trackUuidFor(m_trackBaseUuidText, trackNumber);
}

TranslationState DeviceAgent::translationState()
{
    TranslationState state(m_trackBaseUuidText);
    state.m_lastFrameTimestampUs = m_lastFrameTimestampUs.load();
    state.m_enableMetadata = m_enableMetadata.load() != 0;
    state.m_skipNullFaceObject = m_skipNullFaceObject.load() != 0;
    state.m_skipNullPlateObject = m_skipNullPlateObject.load() != 0;
    state.m_showCounter = m_showCounter.load() != 0;
    state.m_counterTrackId = m_counterTrackId;
    state.m_printPrefix = printPrefix();
    state.m_pushMetadataPacket = [this](Ptr<IMetadataPacket> packet)
    {
        pushPacket(std::move(packet));
    };
    return state;
}

void DeviceAgent::pushPacket(Ptr<IMetadataPacket> packet)
{
    // Every packet is made by this library's builders, as one of the two classes: the exact
    // type tells them apart at a fraction of a dynamic_cast's cost, which was most of what
    // the counting added to a message. Within one library a class has one type_info, so its
    // address is enough; comparing the types by name would add a string comparison for
    // every object packet.
    const IMetadataPacket& pushed = *packet;
    AgentStatistics::count(&typeid(pushed) == &typeid(EventMetadataPacket)
            ? m_statistics->eventPackets
            : m_statistics->objectPackets);
    pushMetadataPacket(packet.releasePtr());
}

bool DeviceAgent::translateMessage(std::string_view text, MessageHandler::DepthCheck depthCheck)
{
    TranslationState state = translationState();
    if (m_enableDebugDump.load() != 0)
        state.m_dumpMessage = [this](const nlohmann::json& message)
        {
            logDebugDump(printPrefix(), message);
        };
    TranslationCaches caches = trackCaches();
    return m_translator.translate(text, state, caches, depthCheck);
}

void DeviceAgent::renewTrackBase()
{
    m_trackBaseUuid = UuidHelper::randomUuid();
    m_trackBaseUuidText = UuidHelper::toStdString(m_trackBaseUuid);
}

void DeviceAgent::threadFuncZeromqProcess(DeviceAgent* agent)
{
    Intake intake(*agent);
    runIntakeLoop(agent->m_intakeConfig, intake);
}

} // namespace nx::vms_server_plugins::analytics::sample
