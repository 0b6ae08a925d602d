#pragma once

#include <nx/sdk/i_ref_countable.h>

namespace nx::sdk {

/**
 * One step of an interface chain. An interface is declared as
 *
 *     class IFoo: public Interface<IFoo, IBar>
 *     {
 *     public:
 *         static constexpr const char* interfaceId() { return "nx::sdk::IFoo"; }
 *         ...
 *     };
 *
 * and its queryInterface() then answers the ids of the chain from the most derived interface
 * down to IRefCountable, in that order.
 */
template <class DerivedInterface, class BaseInterface = IRefCountable>
class Interface: public BaseInterface
{
public:
    IRefCountable* queryInterface(const char* id) override
    {
        if (IRefCountable* const self = IRefCountable::answerInterfaceId(
                static_cast<DerivedInterface*>(this), id, DerivedInterface::interfaceId()))
        {
            return self;
        }
        return BaseInterface::queryInterface(id);
    }
};

} // namespace nx::sdk
