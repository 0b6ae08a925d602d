#pragma once

#include <nx/sdk/interface.h>

namespace nx::sdk {

/** Texts by name, as the host delivers settings. Returned texts live as long as the map. */
class IStringMap: public Interface<IStringMap>
{
public:
    static constexpr const char* interfaceId() { return "nx::sdk::IStringMap"; }

    virtual int count() const = 0;

    /** Null when the index is out of range. */
    virtual const char* key(int index) const = 0;

    /** Null when the index is out of range. */
    virtual const char* value(int index) const = 0;

    /** Null when there is no such key. */
    virtual const char* value(const char* key) const = 0;
};

} // namespace nx::sdk
