#pragma once

#include <nx/sdk/i_utility_provider.h>

#include "host/host_object.h"

namespace zelvaron::host {

/** The host's services for the plug-in; it offers none, but the plug-in must get and keep one. */
class UtilityProvider: public HostObject<nx::sdk::IUtilityProvider>
{
public:
    explicit UtilityProvider(LiveObjectCounter counter): HostObject(std::move(counter)) {}
};

} // namespace zelvaron::host
