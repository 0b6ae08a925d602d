/*
 * Implements the host-facing entries of an analytics engine and the default hooks behind them. An
 * entry that can fail runs its body under a guard, checks the host's input, calls the hook and
 * passes the hook's result on, logging it if it is an error. One mutex covers the print prefix,
 * another the handler and the settings. The two are never held together here, and both are free
 * while a hook runs, so hooks can call settingValue(), handler() and printPrefix().
 */
#include <nx/sdk/analytics/engine.h>

#include <utility>

#include <nx/sdk/analytics/detail/boundary.h>
#include <nx/sdk/analytics/detail/print_prefix.h>
#include <nx/sdk/analytics/detail/settings_delivery.h>
#include <nx/sdk/result_helpers.h>

#include "diagnostics/log.h"

namespace nx::sdk::analytics {

namespace {

constexpr const char* kPrintPrefixKind = "engine";

} // namespace

Engine::Engine(bool enableOutput):
    m_enableOutput(enableOutput),
    m_printPrefix(detail::objectPrintPrefix(kPrintPrefixKind, /*id*/ nullptr))
{
    // Reads the member without the lock, since no other thread can know the object yet.
    zelvaron::diagnostics::LogLine(m_printPrefix)
        << "Created nx::sdk::analytics::Engine @" << static_cast<const void*>(this);
}

Engine::~Engine()
{
    zelvaron::diagnostics::LogLine(printPrefix())
        << "Destroyed nx::sdk::analytics::Engine @" << static_cast<const void*>(this);
}

std::string Engine::printPrefix() const
{
    // The mutex is not recursive, so a caller that already holds it would deadlock here.
    const std::lock_guard<std::mutex> lock(m_printPrefixMutex);
    return m_printPrefix;
}

void Engine::setEngineInfo(const IEngineInfo* engineInfo)
{
    detail::runGuarded(
        [this]()
        {
            return printPrefix();
        },
        "setEngineInfo",
        [&]()
        {
            // Logging has to happen before the lock below is taken, because printPrefix() takes
            // the same mutex.
            if (!engineInfo)
            {
                detail::logError(printPrefix(), "setEngineInfo",
                    "no engine info given; the print prefix stays as it was");
                return;
            }
            const char* const id = engineInfo->id();
            // A null id is turned into empty text, which gives "[engine_..}] " and so stays
            // distinct from the "[engine..}] " of an engine that has had no info. An id starting
            // with {1A2B3C4D gives "[engine_{1A2B3C4D..}] ".
            std::string prefix = detail::objectPrintPrefix(kPrintPrefixKind, id ? id : "");
            const std::lock_guard<std::mutex> lock(m_printPrefixMutex);
            // The swap leaves the old text in the local, which is destroyed after the lock is
            // released.
            m_printPrefix.swap(prefix);
        });
}

void Engine::doSetSettings(Result<const ISettingsResponse*>* outResult, const IStringMap* settings)
{
    if (!outResult)
        return;
    callGuarded(outResult, "doSetSettings",
        [&]()
        {
            // Read into a local first, so a bad map leaves the stored settings as they were.
            detail::SettingsMap delivered;
            if (!detail::readStringMap(settings, &delivered))
            {
                detail::setError(outResult, ErrorCode::invalidParams,
                    "Unable to convert the input string map", printPrefix(), "doSetSettings");
                return;
            }
            {
                // The lock ends with this block: settingsReceived() may call settingValue(), which
                // takes the same mutex.
                const std::lock_guard<std::mutex> lock(m_handlerMutex);
                // Merges instead of replacing: after {a: 1, b: 2}, a delivery of {b: 3} leaves a =
                // 1 and b = 3.
                for (const auto& [key, value]: delivered)
                    m_settings[key] = value;
            }
            if (m_enableOutput)
            {
                // Shows the keys of this delivery, not the whole store, with loggedSettingValue()
                // deciding the text for each value.
                zelvaron::diagnostics::LogLine(printPrefix())
                    << detail::receivedSettingsText(delivered,
                           [this](const std::string& name, const std::string& value)
                           {
                               return loggedSettingValue(name, value);
                           });
            }

            detail::passResultOn(outResult, settingsReceived(), printPrefix(), "doSetSettings");
        });
}

void Engine::doGetPluginSideSettings(Result<const ISettingsResponse*>* outResult) const
{
    if (outResult)
        *outResult = Result<const ISettingsResponse*>();
}

void Engine::doGetManifest(Result<const IString*>* outResult) const
{
    // Needs no null check of its own, as callGuarded() does not run the body without an outResult.
    callGuarded(outResult, "doGetManifest",
        [&]()
        {
            *outResult = makeTextResult(manifestString());
        });
}

bool Engine::isCompatible(const IDeviceInfo* /*deviceInfo*/) const
{
    return true;
}

void Engine::doExecuteAction(
    Result<void>* outResult, const char* actionId, const IStringMap* params)
{
    if (!outResult)
        return;
    callGuarded(outResult, "doExecuteAction",
        [&]()
        {
            detail::SettingsMap paramMap;
            // The id is tested first, so a null one ends the check before params is read; it must
            // not reach executeAction(), whose std::string cannot be built from null.
            if (!actionId || !detail::readStringMap(params, &paramMap))
            {
                detail::setError(outResult, ErrorCode::invalidParams,
                    "Invalid action id or parameters", printPrefix(), "doExecuteAction");
                return;
            }
            detail::passResultOn(
                outResult, executeAction(actionId, paramMap), printPrefix(), "doExecuteAction");
        });
}

void Engine::setHandler(IEngine::IHandler* handler)
{
    // Takes the new reference before locking; after the swap this local holds the old handler.
    Ptr<IEngine::IHandler> previous = shareToPtr(handler);
    {
        const std::lock_guard<std::mutex> lock(m_handlerMutex);
        std::swap(m_handler, previous);
    }
    // The previous handler is released here, outside the lock: its release may run host code.
}

Ptr<IEngine::IHandler> Engine::handler() const
{
    const std::lock_guard<std::mutex> lock(m_handlerMutex);
    // The copy carries its own reference, so the handler stays alive for the caller even if
    // setHandler() replaces it meanwhile.
    return m_handler;
}

Result<const ISettingsResponse*> Engine::settingsReceived()
{
    return Result<const ISettingsResponse*>();
}

std::string Engine::loggedSettingValue(const std::string& /*name*/, const std::string& value) const
{
    return value;
}

Result<void> Engine::executeAction(
    const std::string& actionId, const std::map<std::string, std::string>& /*params*/)
{
    // Not logged here: doExecuteAction() writes the line when it passes the result on.
    return makeError(ErrorCode::invalidParams, "No such action: " + actionId);
}

std::string Engine::settingValue(const std::string& name) const
{
    const std::lock_guard<std::mutex> lock(m_handlerMutex);
    const auto it = m_settings.find(name);
    // Returns a copy, since the map may change once the lock is released. A value stored as empty
    // text looks the same as a missing one.
    return it == m_settings.end() ? std::string() : it->second;
}

} // namespace nx::sdk::analytics
