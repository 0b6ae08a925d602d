#pragma once

#include <nx/sdk/interface.h>

namespace nx::sdk {

/** The host's registry of live ref-countable objects; it may use it to find leaks. */
class IRefCountableRegistry: public Interface<IRefCountableRegistry>
{
public:
    static constexpr const char* interfaceId() { return "nx::sdk::IRefCountableRegistry"; }

    virtual void notifyCreated(const IRefCountable* object, int refCount) = 0;
    virtual void notifyDestroyed(const IRefCountable* object, int refCount) = 0;
};

/**
 * The library's one context object, obtained through the export nxLibContext(). It lives as
 * long as the library is loaded and is not reference-counted.
 */
class ILibContext
{
public:
    static constexpr const char* interfaceId() { return "nx::sdk::ILibContext"; }

    /** The library's name, "unnamed_lib_context" until the host names it; never null. */
    virtual const char* name() const = 0;
    virtual void setName(const char* name) = 0;

    /** Null until the host sets one. */
    virtual IRefCountableRegistry* refCountableRegistry() const = 0;
    /** Takes a reference to the registry and releases the one kept before. */
    virtual void setRefCountableRegistry(IRefCountableRegistry* registry) = 0;

protected:
    virtual ~ILibContext() = default;
};

} // namespace nx::sdk
