#pragma once

#include <nx/sdk/i_utility_provider.h>
#include <nx/sdk/interface.h>

namespace nx::sdk {

class IPlugin: public Interface<IPlugin>
{
public:
    static constexpr const char* interfaceId() { return "nx::sdk::IPlugin"; }

    /** Takes a reference to the provider and releases the one kept before; null is allowed. */
    virtual void setUtilityProvider(IUtilityProvider* utilityProvider) = 0;
};

} // namespace nx::sdk
