#pragma once

#include <optional>
#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>
#include <nx/sdk/i_settings_response.h>
#include <nx/sdk/i_string.h>
#include <nx/sdk/result.h>

#include "host/settings_model.h"

namespace zelvaron::host {

/**
 * A step of driving the plug-in that cannot go on: the library does not load, an export is
 * missing, the plug-in refuses to create an object or returns an unreadable manifest. The text
 * is one line that names what failed, without the program's name in front.
 */
class HostError: public std::runtime_error
{
public:
    explicit HostError(const std::string& message): std::runtime_error(message) {}
};

/** What a plug-in call answered, copied out of its result; the result's references are gone. */
struct CallOutcome
{
    nx::sdk::ErrorCode errorCode = nx::sdk::ErrorCode::noError;
    std::string errorMessage;

    bool isOk() const { return errorCode == nx::sdk::ErrorCode::noError; }

    /** "error -1001: Settings are invalid" (or "success"). */
    std::string describe() const;
};

/** A settings call's answer, with the values, per-setting errors and model of its response. */
struct SettingsOutcome: CallOutcome
{
    SettingValues values;
    SettingValues errors;
    std::optional<std::string> model;
};

/** Copies and releases the result's message. */
CallOutcome takeOutcome(nx::sdk::Result<void>& result);

/** Copies and releases the result's message and response. */
SettingsOutcome takeSettingsOutcome(nx::sdk::Result<const nx::sdk::ISettingsResponse*>& result);

/** Copies and releases the message of a result of another kind; the value is the caller's. */
template <class Value>
CallOutcome takeOutcomeOnly(nx::sdk::Result<Value>& result)
{
    nx::sdk::Result<void> plain;
    plain.errorCode = result.errorCode;
    plain.errorMessage = result.errorMessage;
    result.errorMessage = nullptr;
    return takeOutcome(plain);
}

/**
 * Parses a manifest result and releases its references. Throws HostError naming whose manifest
 * it was when the call failed, gave no text or gave text that is not JSON.
 */
nlohmann::ordered_json takeManifest(
    nx::sdk::Result<const nx::sdk::IString*>& result, const std::string& whose);

} // namespace zelvaron::host
