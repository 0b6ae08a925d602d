#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include <nx/sdk/analytics/consuming_device_agent.h>
#include <nx/sdk/analytics/i_metadata_packet.h>
#include <nx/sdk/i_device_info.h>
#include <nx/sdk/ptr.h>
#include <nx/sdk/uuid.h>

#include "worker/stop_flag.h"

#include "device_agent/intake_loop.h"
#include "translation/lru_cache.h"
#include "translation/message_translation.h"
#include "translation/translation_state.h"

namespace nx::vms_server_plugins::analytics::sample {

/**
 * The plug-in's object for one camera. Its intake thread receives the camera's analytics
 * messages from the relay and pushes the packets built from them to the host's handler; the
 * host's threads deliver frames (whose timestamps stamp every packet) and settings.
 */
class DeviceAgent: public nx::sdk::analytics::ConsumingDeviceAgent
{
public:
    /**
     * An agent whose intake subscribes at `intakeConfig.relayEndpoint`: the engine's relay
     * (the engine gives its own), or a test's publisher. Throws std::system_error when its
     * thread cannot be started; no agent exists then.
     */
    DeviceAgent(const nx::sdk::IDeviceInfo* deviceInfo, IntakeConfig intakeConfig);

    /** Wakes and joins the intake thread: at once, or after the message it is handling. */
    ~DeviceAgent() override;

    /** The identity the agent's track base gives a track number now. */
    nx::sdk::Uuid trackUuidFor(int trackNumber) const;

    // Read-only views for diagnostics and tests.
    const std::string& subscriptionPrefix() const { return m_zeromqFilter; }
    nx::sdk::Uuid counterTrackId() const { return m_counterTrackId; }
    std::int64_t lastFrameTimestampUs() const { return m_lastFrameTimestampUs.load(); }
    int enableMetadata() const { return m_enableMetadata.load(); }
    int enableDebugDump() const { return m_enableDebugDump.load(); }
    int skipNullFaceObject() const { return m_skipNullFaceObject.load(); }
    int skipNullPlateObject() const { return m_skipNullPlateObject.load(); }
    int showCounter() const { return m_showCounter.load(); }
    int timeCorrection() const { return m_timeCorrection.load(); }
    const AgentStatistics& statistics() const { return *m_statistics; }

protected:
    std::string manifestString() const override;

    /** Corrected by the time-correction setting, computed in 64 bits. */
    bool pushCompressedVideoFrame(
        const nx::sdk::analytics::ICompressedVideoPacket* videoPacket) override;
    bool pushUncompressedVideoFrame(
        const nx::sdk::analytics::IUncompressedVideoFrame* videoFrame) override;

    /** Reads the six camera settings and logs each new value. */
    nx::sdk::Result<const nx::sdk::ISettingsResponse*> settingsReceived() override;

    /** The agent produces every declared type whatever the host asks for. */
    void doSetNeededMetadataTypes(nx::sdk::Result<void>* outResult,
        const nx::sdk::analytics::IMetadataTypes* neededMetadataTypes) override;

private:
    class Intake;
    friend class Intake;

    static void threadFuncZeromqProcess(DeviceAgent* agent);
    TranslationState translationState();
    TranslationCaches trackCaches() { return {m_captionCache, m_plateCache, m_groupCache}; }
    void pushPacket(nx::sdk::Ptr<nx::sdk::analytics::IMetadataPacket> packet);
    /** The whole translation of a message that has kept to the size bound: one state, then
     * the translator, with the debug dump when it is on; the depth checked as handleText()
     * says. Whether a builder wrote a failure line. */
    bool translateMessage(std::string_view text, MessageHandler::DepthCheck depthCheck);
    void renewTrackBase();

private:
    nx::sdk::Uuid m_counterTrackId;
    nx::sdk::Uuid m_trackBaseUuid;
    std::string m_trackBaseUuidText;
    std::atomic<std::int64_t> m_lastFrameTimestampUs{0};
    std::string m_zeromqFilter;
    LruCache m_captionCache;
    LruCache m_plateCache;
    LruCache m_groupCache;
    /** Used by the intake thread only, as the caches are. */
    MessageTranslator m_translator;
    std::thread m_intakeThread;
    zelvaron::worker::StopFlag m_terminated;
    std::atomic<int> m_enableMetadata{1};
    std::atomic<int> m_skipNullFaceObject{1};
    std::atomic<int> m_skipNullPlateObject{1};
    std::atomic<int> m_showCounter{0};
    std::atomic<int> m_enableDebugDump{0};
    std::atomic<int> m_timeCorrection{0};
    const IntakeConfig m_intakeConfig;
    /** Shared with the engine's registry, which may read it on its endpoint's thread. */
    const std::shared_ptr<AgentStatistics> m_statistics;
};

} // namespace nx::vms_server_plugins::analytics::sample
