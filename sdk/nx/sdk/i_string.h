#pragma once

#include <nx/sdk/interface.h>

namespace nx::sdk {

class IString: public Interface<IString>
{
public:
    static constexpr const char* interfaceId() { return "nx::sdk::IString"; }

    /** Zero-terminated UTF-8 text, valid while the object lives; never null. */
    virtual const char* str() const = 0;
};

} // namespace nx::sdk
