/*
 * Copies what plug-in calls answer out of SDK results into plain strings and lists, so that
 * nothing later depends on the plug-in's objects. The results' references are adopted by smart
 * pointers, which release them on leaving the scope, and the fields are then nulled so that no
 * stale pointer stays behind. Settings and manifest results pass their error part through
 * takeOutcomeOnly, which ends in takeOutcome.
 */
#include "host/call_outcome.h"

#include <nx/sdk/ptr.h>

namespace zelvaron::host {

namespace {

using namespace nx::sdk;

// Takes over the map's reference; a null map gives an empty list. A null key or value becomes
// empty text, because a std::string must not be built from null.
SettingValues copyMap(const IStringMap* map)
{
    const auto owned = toPtr(map);
    SettingValues values;
    if (!owned)
        return values;
    const int count = owned->count();
    for (int i = 0; i < count; ++i)
    {
        const char* const key = owned->key(i);
        const char* const value = owned->value(i);
        values.emplace_back(key ? key : "", value ? value : "");
    }
    return values;
}

} // namespace

std::string CallOutcome::describe() const
{
    if (isOk())
        return "success";
    std::string text = "error " + std::to_string(static_cast<int>(errorCode));
    if (!errorMessage.empty())
        text += ": " + errorMessage;
    return text;
}

CallOutcome takeOutcome(Result<void>& result)
{
    CallOutcome outcome;
    outcome.errorCode = result.errorCode;
    if (const auto message = toPtr(result.errorMessage))
    {
        const char* const text = message->str();
        outcome.errorMessage = text ? text : "";
    }
    result.errorMessage = nullptr;
    return outcome;
}

SettingsOutcome takeSettingsOutcome(Result<const ISettingsResponse*>& result)
{
    SettingsOutcome outcome;
    // Assigns only the base part. The response is read whatever the error code, so per-setting
    // errors survive a failed call.
    static_cast<CallOutcome&>(outcome) = takeOutcomeOnly(result);
    if (const auto response = toPtr(result.value))
    {
        outcome.values = copyMap(response->values());
        outcome.errors = copyMap(response->errors());
        if (const auto model = toPtr(response->model()))
        {
            const char* const text = model->str();
            outcome.model = text ? text : "";
        }
    }
    result.value = nullptr;
    return outcome;
}

nlohmann::ordered_json takeManifest(
    nx::sdk::Result<const nx::sdk::IString*>& result, const std::string& whose)
{
    // Adopted before the error check, so the text is released even when a throw follows.
    const auto text = nx::sdk::toPtr(result.value);
    result.value = nullptr;
    const CallOutcome outcome = takeOutcomeOnly(result);
    if (!outcome.isOk())
        throw HostError("cannot get the " + whose + " manifest: " + outcome.describe());
    if (!text || !text->str())
        throw HostError("the " + whose + " manifest is missing");
    try
    {
        return nlohmann::ordered_json::parse(text->str());
    }
    catch (const nlohmann::ordered_json::exception& e)
    {
        throw HostError("the " + whose + " manifest is not JSON: " + e.what());
    }
}

} // namespace zelvaron::host
