#pragma once

#include <array>
#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <nx/sdk/analytics/detail/boundary.h>
#include <nx/sdk/analytics/i_device_agent.h>
#include <nx/sdk/i_device_info.h>
#include <nx/sdk/ptr.h>
#include <nx/sdk/ref_countable.h>

namespace nx::sdk::analytics {

/**
 * Base of a device agent that consumes the camera's data packets: settings store, print
 * prefix, handler, the data-packet entry and the metadata push, on top of the hooks below.
 *
 * Every operation answers through its result and never lets an exception out to the host: an
 * exception from a hook becomes code -1000 (internal error) with the exception's text. Every
 * error the base answers is also written to the log as an "ERROR: " line. The "Created" and
 * "Destroyed" lines are written in any case.
 *
 * Error codes of the data-packet entry:
 * - -1001 (invalid parameters): a null packet, a negative timestamp, a packet of no kind the
 *   agent consumes;
 * - -100 (failed): a hook answered false;
 * - -1000 (internal error): no handler installed yet, or an exception out of a hook.
 * Packets come at the frame rate, so only the first refusal of each kind is written to the log
 * ("doPushDataPacket(): ERROR: ..."); later ones are answered without a line. An exception is
 * logged every time.
 *
 * Threads: the host may call the operations on any of its threads. pushMetadataPacket() may
 * be called on any thread, also at the same time as setHandler(): the base's mutex orders them.
 */
class ConsumingDeviceAgent: public RefCountable<IConsumingDeviceAgent>
{
public:
    ~ConsumingDeviceAgent() override;

    /**
     * Replaces the stored settings with the delivered ones, logs them under "Received
     * settings" when output is on, then calls settingsReceived() and answers its result.
     * Settings that cannot be read (null, or a null key or value) give -1001 "Settings are
     * invalid", the store keeps what it had and settingsReceived() is not called.
     */
    void doSetSettings(
        Result<const ISettingsResponse*>* outResult, const IStringMap* settings) override;

    /** Does nothing: the answer is a success without a response. */
    void doGetPluginSideSettings(Result<const ISettingsResponse*>* outResult) const override;

    /** manifestString() as a new IString in a success result. */
    void doGetManifest(Result<const IString*>* outResult) const override;

    /**
     * Keeps the handler (null allowed) with a reference, under the base's mutex; the previous
     * one is released. Once this returns, no packet goes to the previous handler any more.
     */
    void setHandler(IDeviceAgent::IHandler* handler) override;

    // doSetNeededMetadataTypes() is the derived agent's.

    /**
     * Refuses a negative timestamp ("dataPacket has invalid timestamp: <value>") before any
     * hook runs; hands the packet to the hook of its kind ("Unsupported frame supplied;
     * ignored." for any other kind; a hook answering false gives "<hook>() failed."); refuses
     * it when no handler is installed ("setHandler() was not called."), after the hook has
     * run; then pushes whatever pullMetadataPackets() returns. Runs on the calling thread.
     */
    void doPushDataPacket(Result<void>* outResult, IDataPacket* dataPacket) override;

protected:
    /**
     * Builds the print prefix from the device id and logs the creation. The device info is
     * not kept. A null deviceInfo is logged as an error and gives an empty device id.
     */
    ConsumingDeviceAgent(const IDeviceInfo* deviceInfo, bool enableOutput);

    /** The device-agent manifest, the same text on every call. */
    virtual std::string manifestString() const = 0;

    /**
     * The hooks run on the host's calling thread; false makes the entry report a failure.
     * The packet is valid during the call only. The defaults accept and ignore the packet.
     */
    virtual bool pushCompressedVideoFrame(const ICompressedVideoPacket* videoPacket);
    virtual bool pushUncompressedVideoFrame(const IUncompressedVideoFrame* videoFrame);
    virtual bool pushCustomMetadataPacket(const ICustomMetadataPacket* customMetadataPacket);

    /**
     * Packets to hand to the host after a data packet, in order; null entries are skipped.
     * Whatever the hook leaves in the vector is released by the base when the answer is
     * false or the hook throws. The default gives none.
     */
    virtual bool pullMetadataPackets(std::vector<Ptr<IMetadataPacket>>* metadataPackets);

    /**
     * Called on the delivering host thread after each accepted settings delivery, with the
     * store already replaced; the default answers a success without a response.
     */
    virtual Result<const ISettingsResponse*> settingsReceived();

    /**
     * Takes the packet with one reference: under the base's mutex it goes to the host's
     * handler, then the reference is dropped. Without a handler the packet is dropped with the
     * line "<prefix>processMetadataPacket(): INTERNAL ERROR: setHandler() was not called;
     * ignoring the packet". A negative timestamp is first logged as a failed assertion
     * ("metadataPacket->timestampUs() >= 0") and the packet still handed on. A null packet is
     * logged as an error. Callable from any thread; never throws.
     */
    void pushMetadataPacket(IMetadataPacket* metadataPacket);

    /** The stored text for the name, or empty text when the last delivery did not carry it. */
    std::string settingValue(const std::string& name) const;

    /**
     * The text that begins each of this agent's log lines, fixed at construction:
     * "[device" + the first 10 characters of "_" + device id + "..}] ".
     */
    const std::string& printPrefix() const { return m_printPrefix; }

    /**
     * The guard of every entry the host calls, for the entries a derived agent implements
     * (doSetNeededMetadataTypes()): body fills *outResult itself; an exception out of it
     * becomes code -1000 with its text and an "ERROR: " line. A null outResult runs nothing.
     */
    template <class Value, class Body>
    void callGuarded(Result<Value>* outResult, const char* operation, Body&& body) const noexcept
    {
        if (!outResult)
            return;
        detail::callGuarded(
            outResult,
            [this]()
            {
                return m_printPrefix;
            },
            operation, std::forward<Body>(body));
    }

    const std::string& deviceId() const { return m_deviceId; }

private:
    /** Called with m_mutex held. */
    void processMetadataPacket(IMetadataPacket* metadataPacket);

    enum class Refusal
    {
        nullPacket,
        invalidTimestamp,
        unsupportedKind,
        compressedHookFailed,
        uncompressedHookFailed,
        customHookFailed,
        noHandler,
        pullFailed,
        count,
    };

    void refuseDataPacket(Result<void>* outResult, Refusal refusal, ErrorCode errorCode,
        const std::string& message) noexcept;

private:
    const bool m_enableOutput;
    const std::string m_deviceId;
    const std::string m_printPrefix;
    /** Guards the handler and the settings store; held while the handler takes a packet. */
    mutable std::mutex m_mutex;
    Ptr<IDeviceAgent::IHandler> m_handler;
    std::map<std::string, std::string> m_settings;
    /** Whether a refusal of each kind has been logged; set on the host's frame threads. */
    std::array<std::atomic<bool>, (size_t) Refusal::count> m_refusalLogged{};
};

} // namespace nx::sdk::analytics
