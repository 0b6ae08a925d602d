#pragma once

#include <optional>
#include <string>

#include <nx/sdk/i_settings_response.h>
#include <nx/sdk/i_string.h>
#include <nx/sdk/result.h>

#include "host/settings_model.h"

namespace zelvaron::host {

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
template<class Value>
CallOutcome takeOutcomeOnly(nx::sdk::Result<Value>& result)
{
    nx::sdk::Result<void> plain;
    plain.errorCode = result.errorCode;
    plain.errorMessage = result.errorMessage;
    result.errorMessage = nullptr;
    return takeOutcome(plain);
}

} // namespace zelvaron::host
