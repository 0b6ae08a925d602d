#pragma once

#include <nx/sdk/interface.h>

namespace nx::sdk {

/** Services the host offers to a plug-in. The plug-in keeps it but asks nothing of it. */
class IUtilityProvider: public Interface<IUtilityProvider>
{
public:
    static constexpr const char* interfaceId() { return "nx::sdk::IUtilityProvider"; }
};

} // namespace nx::sdk
