#pragma once

#include <nx/sdk/analytics/i_device_agent.h>
#include <nx/sdk/analytics/i_engine_info.h>
#include <nx/sdk/i_device_info.h>
#include <nx/sdk/i_settings_response.h>
#include <nx/sdk/i_string.h>
#include <nx/sdk/i_string_map.h>
#include <nx/sdk/interface.h>
#include <nx/sdk/result.h>

namespace nx::sdk::analytics {

/**
 * The object through which the host runs the plug-in's analytics and obtains one device agent
 * per camera. Results carry references that belong to the caller.
 */
class IEngine: public Interface<IEngine>
{
public:
    static constexpr const char* interfaceId() { return "nx::sdk::analytics::IEngine"; }

    /** Receives what the engine reports of itself outside of metadata. */
    class IHandler: public Interface<IHandler>
    {
    public:
        static constexpr const char* interfaceId()
        {
            return "nx::sdk::analytics::IEngine::IHandler";
        }

        virtual void handlePluginDiagnosticEvent(const char* caption, const char* description) = 0;
    };

    virtual void setEngineInfo(const IEngineInfo* engineInfo) = 0;

    virtual void doSetSettings(
        Result<const ISettingsResponse*>* outResult, const IStringMap* settings) = 0;

    virtual void doGetPluginSideSettings(Result<const ISettingsResponse*>* outResult) const = 0;

    /** The engine manifest as JSON text. */
    virtual void doGetManifest(Result<const IString*>* outResult) const = 0;

    virtual bool isCompatible(const IDeviceInfo* deviceInfo) const = 0;

    virtual void doObtainDeviceAgent(
        Result<IDeviceAgent*>* outResult, const IDeviceInfo* deviceInfo) = 0;

    /** Runs an action the engine manifest declares. */
    virtual void doExecuteAction(
        Result<void>* outResult, const char* actionId, const IStringMap* params) = 0;

    /** Takes a reference to the handler and releases the one kept before. */
    virtual void setHandler(IHandler* handler) = 0;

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

    Result<IDeviceAgent*> obtainDeviceAgent(const IDeviceInfo* deviceInfo)
    {
        Result<IDeviceAgent*> result;
        doObtainDeviceAgent(&result, deviceInfo);
        return result;
    }
};

} // namespace nx::sdk::analytics
