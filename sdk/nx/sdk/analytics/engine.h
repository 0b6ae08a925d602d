#pragma once

#include <map>
#include <mutex>
#include <string>
#include <utility>

#include <nx/sdk/analytics/detail/boundary.h>
#include <nx/sdk/analytics/i_engine.h>
#include <nx/sdk/ptr.h>
#include <nx/sdk/ref_countable.h>

namespace nx::sdk::analytics {

/**
 * Base of an analytics engine: settings store, print prefix, handler, manifest getter and the
 * settings entry, on top of the hooks below.
 *
 * Every operation answers through its result and never lets an exception out to the host: an
 * exception from a hook becomes code -1000 (internal error) with the exception's text. Every
 * error the base answers is also written to the log as an "ERROR: " line. The "Created" and
 * "Destroyed" lines are written in any case.
 *
 * Threads: the host may call the operations on any of its threads. printPrefix() may be called
 * on worker threads at the same time as setEngineInfo(); everything else is for host threads.
 */
class Engine: public RefCountable<IEngine>
{
public:
    ~Engine() override;

    /**
     * Rebuilds the print prefix from the engine's id, under the print-prefix lock. A null
     * engineInfo is logged as an error and the prefix stays as it was.
     */
    void setEngineInfo(const IEngineInfo* engineInfo) override;

    /**
     * Stores the delivered values (each delivery sets the keys it carries and keeps the
     * others), logs them under "Received settings" when output is on (each as
     * loggedSettingValue() shows it), then calls
     * settingsReceived() and answers its result. A map that cannot be read (null, or a null
     * key or value) gives -1001 "Unable to convert the input string map", stores nothing, and
     * settingsReceived() is not called.
     */
    void doSetSettings(
        Result<const ISettingsResponse*>* outResult, const IStringMap* settings) override;

    /** Does nothing: the answer is a success without a response. */
    void doGetPluginSideSettings(Result<const ISettingsResponse*>* outResult) const override;

    /** manifestString() as a new IString in a success result. */
    void doGetManifest(Result<const IString*>* outResult) const override;

    /** Always true. */
    bool isCompatible(const IDeviceInfo* deviceInfo) const override;

    // doObtainDeviceAgent() is the derived engine's.

    /**
     * Hands the action to executeAction(). A null action id or a parameter map that cannot be
     * read gives -1001 and executeAction() is not called.
     */
    void doExecuteAction(
        Result<void>* outResult, const char* actionId, const IStringMap* params) override;

    /** Keeps the handler (null allowed) with a reference; the previous one is released. */
    void setHandler(IEngine::IHandler* handler) override;

protected:
    /** With enableOutput, the received settings are written to the log too. */
    explicit Engine(bool enableOutput);

    /** The engine manifest, the same text on every call. */
    virtual std::string manifestString() const = 0;

    /**
     * Called on the delivering host thread after each accepted settings delivery, with the
     * store already updated; the default answers a success without a response.
     */
    virtual Result<const ISettingsResponse*> settingsReceived();

    /** For engines that declare actions; the default answers -1001, no such action. */
    virtual Result<void> executeAction(
        const std::string& actionId, const std::map<std::string, std::string>& params);

    /**
     * The text that the "Received settings" line shows for a delivered value; the default
     * shows it as it is. An engine hides here a value that must never reach the log.
     */
    virtual std::string loggedSettingValue(const std::string& name, const std::string& value) const;

    /** The stored text for the name, or empty text when the host never delivered it. */
    std::string settingValue(const std::string& name) const;

    /**
     * The text that begins each of this engine's log lines; a copy taken under the
     * print-prefix lock, since the host may replace it while a worker thread logs.
     * "[engine..}] " until setEngineInfo(), then "[engine" + the first 10 characters of
     * "_" + id + "..}] ".
     */
    std::string printPrefix() const;

    /** The handler the host installed, or null. */
    Ptr<IEngine::IHandler> handler() const;

    /**
     * The guard of every entry the host calls, for the entries a derived engine implements
     * (doObtainDeviceAgent()): body fills *outResult itself; an exception out of it becomes
     * code -1000 with its text and an "ERROR: " line. A null outResult runs nothing.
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
                return printPrefix();
            },
            operation, std::forward<Body>(body));
    }

private:
    const bool m_enableOutput;
    mutable std::mutex m_printPrefixMutex;
    std::string m_printPrefix;
    /** Guards the handler and the settings store; never held while a hook runs. */
    mutable std::mutex m_handlerMutex;
    Ptr<IEngine::IHandler> m_handler;
    std::map<std::string, std::string> m_settings;
};

} // namespace nx::sdk::analytics
