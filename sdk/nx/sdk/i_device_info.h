#pragma once

#include <nx/sdk/interface.h>

namespace nx::sdk {

/** The camera a device agent is created for. Texts live as long as the object. */
class IDeviceInfo: public Interface<IDeviceInfo>
{
public:
    static constexpr const char* interfaceId() { return "nx::sdk::IDeviceInfo"; }

    /** The host's id of the camera, a braced UUID text; never null. */
    virtual const char* id() const = 0;

    /** Human-readable name; never null, may be empty. */
    virtual const char* name() const = 0;
};

} // namespace nx::sdk
