#pragma once

#include <nx/sdk/i_string.h>
#include <nx/sdk/i_string_map.h>
#include <nx/sdk/interface.h>

namespace nx::sdk {

/** What a settings hook answers the host: adjusted values, per-setting errors, a new model. */
class ISettingsResponse: public Interface<ISettingsResponse>
{
public:
    static constexpr const char* interfaceId() { return "nx::sdk::ISettingsResponse"; }

    /** A new reference for the caller, or null when the response carries no values. */
    virtual IStringMap* values() const = 0;

    /** A new reference for the caller, or null when the response carries no errors. */
    virtual IStringMap* errors() const = 0;

    /** A new reference for the caller, or null when the settings model is unchanged. */
    virtual IString* model() const = 0;
};

} // namespace nx::sdk
