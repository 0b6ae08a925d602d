#pragma once

#include <nx/sdk/interface.h>

namespace nx::sdk {

/** A named text attached to an object or event. Texts live as long as the attribute. */
class IAttribute: public Interface<IAttribute>
{
public:
    static constexpr const char* interfaceId() { return "nx::sdk::IAttribute"; }

    enum class Type : int
    {
        undefined = 0,
        number = 1,
        boolean = 2,
        string = 3,
    };

    virtual Type type() const = 0;
    virtual const char* name() const = 0;
    virtual const char* value() const = 0;
    virtual float confidence() const = 0;
};

} // namespace nx::sdk
