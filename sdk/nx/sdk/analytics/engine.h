#pragma once

#include <map>
#include <mutex>
#include <string>

#include <nx/sdk/analytics/i_engine.h>
#include <nx/sdk/ptr.h>
#include <nx/sdk/ref_countable.h>

namespace nx::sdk::analytics {

/**
 * Base of an analytics engine: settings store, print prefix, handler, manifest getter and the
 * settings entry, on top of the hooks below. Every operation answers through its result and
 * never lets an exception out to the host.
 */
class Engine: public RefCountable<IEngine>
{
public:
    ~Engine() override;

    /** Rebuilds the print prefix from the engine's id. */
    void setEngineInfo(const IEngineInfo* engineInfo) override;

    /**
     * Stores the delivered values (each delivery sets the keys it carries), logs them under
     * "Received settings" when output is on, then calls settingsReceived() and answers its
     * result. A map that cannot be read gives -1001 "Unable to convert the input string map"
     * and settingsReceived() is not called.
     */
    void doSetSettings(
        Result<const ISettingsResponse*>* outResult, const IStringMap* settings) override;

    /** Does nothing: the answer is an empty success. */
    void doGetPluginSideSettings(Result<const ISettingsResponse*>* outResult) const override;

    /** manifestString() as a new IString. */
    void doGetManifest(Result<const IString*>* outResult) const override;

    /** Always true. */
    bool isCompatible(const IDeviceInfo* deviceInfo) const override;

    // doObtainDeviceAgent() is the derived engine's.

    /** Hands the action to executeAction(). */
    void doExecuteAction(
        Result<void>* outResult, const char* actionId, const IStringMap* params) override;

    void setHandler(IEngine::IHandler* handler) override;

protected:
    /** With enableOutput, the received settings are written to the log too. */
    explicit Engine(bool enableOutput);

    /** The engine manifest, the same text on every call. */
    virtual std::string manifestString() const = 0;

    /** Called after each accepted settings delivery; the default answers an empty success. */
    virtual Result<const ISettingsResponse*> settingsReceived();

    /** For engines that declare actions; the default answers that there is no such action. */
    virtual Result<void> executeAction(
        const std::string& actionId, const std::map<std::string, std::string>& params);

    /** The stored text for the name, or empty text when the host never delivered it. */
    std::string settingValue(const std::string& name) const;

    /**
     * The text that begins each of this engine's log lines; a copy taken under the
     * print-prefix lock, since the host may replace it while a worker thread logs.
     */
    std::string printPrefix() const;

    Ptr<IEngine::IHandler> handler() const;

private:
    const bool m_enableOutput;
    mutable std::mutex m_printPrefixMutex;
    std::string m_printPrefix;
    mutable std::mutex m_handlerMutex;
    Ptr<IEngine::IHandler> m_handler;
    std::map<std::string, std::string> m_settings;
};

} // namespace nx::sdk::analytics
