#pragma once

#include <nx/sdk/analytics/i_data_packet.h>
#include <nx/sdk/analytics/i_metadata_packet.h>
#include <nx/sdk/i_settings_response.h>
#include <nx/sdk/i_string.h>
#include <nx/sdk/i_string_map.h>
#include <nx/sdk/interface.h>
#include <nx/sdk/result.h>

namespace nx::sdk::analytics {

/** The type ids the host wants from a device agent. */
class IMetadataTypes: public Interface<IMetadataTypes>
{
public:
    static constexpr const char* interfaceId() { return "nx::sdk::analytics::IMetadataTypes"; }

    virtual int eventTypeIdCount() const = 0;
    virtual const char* eventTypeId(int index) const = 0;
    virtual int objectTypeIdCount() const = 0;
    virtual const char* objectTypeId(int index) const = 0;
};

/**
 * The plug-in's object for one camera. Results carry references that belong to the caller.
 * The host may call any of these on any of its threads.
 */
class IDeviceAgent: public Interface<IDeviceAgent>
{
public:
    static constexpr const char* interfaceId() { return "nx::sdk::analytics::IDeviceAgent"; }

    /** Receives the metadata packets the agent produces, on the agent's own threads. */
    class IHandler: public Interface<IHandler>
    {
    public:
        static constexpr const char* interfaceId()
        {
            return "nx::sdk::analytics::IDeviceAgent::IHandler";
        }

        /** The packet is valid during the call; keep it with a reference of one's own. */
        virtual void handleMetadata(IMetadataPacket* metadataPacket) = 0;
    };

    /** Applies the camera's settings, all values as texts by name. */
    virtual void doSetSettings(
        Result<const ISettingsResponse*>* outResult, const IStringMap* settings) = 0;

    /** Settings the plug-in keeps on its own side; none here. */
    virtual void doGetPluginSideSettings(Result<const ISettingsResponse*>* outResult) const = 0;

    /** The device-agent manifest as JSON text. */
    virtual void doGetManifest(Result<const IString*>* outResult) const = 0;

    /** Takes a reference to the handler and releases the one kept before. */
    virtual void setHandler(IHandler* handler) = 0;

    /** Which of the declared types the host's users have asked for. */
    virtual void doSetNeededMetadataTypes(
        Result<void>* outResult, const IMetadataTypes* neededMetadataTypes) = 0;

    Result<const ISettingsResponse*> setSettings(const IStringMap* settings)
    {
        Result<const ISettingsResponse*> result;
        doSetSettings(&result, settings);
        return result;
    }

    Result<const IString*> manifest() const
    {
        Result<const IString*> result;
        doGetManifest(&result);
        return result;
    }
};

/** A device agent that consumes the camera's data: frames arrive through doPushDataPacket. */
class IConsumingDeviceAgent: public Interface<IConsumingDeviceAgent, IDeviceAgent>
{
public:
    static constexpr const char* interfaceId()
    {
        return "nx::sdk::analytics::IConsumingDeviceAgent";
    }

    /** The packet is valid during the call. */
    virtual void doPushDataPacket(Result<void>* outResult, IDataPacket* dataPacket) = 0;

    Result<void> pushDataPacket(IDataPacket* dataPacket)
    {
        Result<void> result;
        doPushDataPacket(&result, dataPacket);
        return result;
    }
};

} // namespace nx::sdk::analytics
