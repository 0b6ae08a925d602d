#pragma once

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <nx/sdk/analytics/i_device_agent.h>
#include <nx/sdk/i_device_info.h>
#include <nx/sdk/ptr.h>
#include <nx/sdk/ref_countable.h>

namespace nx::sdk::analytics {

/**
 * Base of a device agent that consumes the camera's data packets: settings store, print
 * prefix, handler, the data-packet entry and the metadata push, on top of the hooks below.
 * Every operation answers through its result and never lets an exception out to the host.
 */
class ConsumingDeviceAgent: public RefCountable<IConsumingDeviceAgent>
{
public:
    ~ConsumingDeviceAgent() override;

    /**
     * Replaces the stored settings with the delivered ones, logs them under "Received
     * settings" when output is on, then calls settingsReceived() and answers its result.
     * Settings that cannot be read give -1001 "Settings are invalid" and settingsReceived()
     * is not called.
     */
    void doSetSettings(
        Result<const ISettingsResponse*>* outResult, const IStringMap* settings) override;

    /** Does nothing: the answer is an empty success. */
    void doGetPluginSideSettings(Result<const ISettingsResponse*>* outResult) const override;

    /** manifestString() as a new IString. */
    void doGetManifest(Result<const IString*>* outResult) const override;

    /** Keeps the handler, with a reference, under the base's mutex. */
    void setHandler(IDeviceAgent::IHandler* handler) override;

    // doSetNeededMetadataTypes() is the derived agent's.

    /**
     * Refuses a negative timestamp ("dataPacket has invalid timestamp ..."), hands the packet
     * to the hook of its kind ("Unsupported frame supplied; ignored." for any other kind; a
     * hook answering false gives "<hook>() failed."), refuses it when no handler is installed
     * ("setHandler() was not called."), then pushes whatever pullMetadataPackets() returns.
     */
    void doPushDataPacket(Result<void>* outResult, IDataPacket* dataPacket) override;

protected:
    /** Builds the print prefix from the device id and logs the creation. */
    ConsumingDeviceAgent(const IDeviceInfo* deviceInfo, bool enableOutput);

    /** The device-agent manifest, the same text on every call. */
    virtual std::string manifestString() const = 0;

    /** The hooks run on the host's calling thread; false makes the entry report a failure. */
    virtual bool pushCompressedVideoFrame(const ICompressedVideoPacket* videoPacket);
    virtual bool pushUncompressedVideoFrame(const IUncompressedVideoFrame* videoFrame);
    virtual bool pushCustomMetadataPacket(const ICustomMetadataPacket* customMetadataPacket);

    /** Packets to hand to the host after a data packet; each carries one reference. */
    virtual bool pullMetadataPackets(std::vector<IMetadataPacket*>* metadataPackets);

    /** Called after each accepted settings delivery; the default answers an empty success. */
    virtual Result<const ISettingsResponse*> settingsReceived();

    /**
     * Takes the packet with one reference: under the base's mutex it goes to the host's
     * handler, then the reference is dropped. Without a handler the packet is dropped with an
     * "INTERNAL ERROR" line; a negative timestamp is logged as a failed assertion and the
     * packet still handed on. Callable from any thread.
     */
    void pushMetadataPacket(IMetadataPacket* metadataPacket);

    /** The stored text for the name, or empty text when the last delivery did not carry it. */
    std::string settingValue(const std::string& name) const;

    /** The text that begins each of this agent's log lines; fixed at construction. */
    const std::string& printPrefix() const { return m_printPrefix; }

    const std::string& deviceId() const { return m_deviceId; }

private:
    void processMetadataPacket(IMetadataPacket* metadataPacket);

private:
    const bool m_enableOutput;
    const std::string m_deviceId;
    const std::string m_printPrefix;
    mutable std::mutex m_mutex;
    Ptr<IDeviceAgent::IHandler> m_handler;
    std::map<std::string, std::string> m_settings;
};

} // namespace nx::sdk::analytics
