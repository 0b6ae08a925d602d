#pragma once

#include <cstring>

namespace nx::sdk {

/**
 * Root of every object that crosses the library boundary.
 *
 * A new object holds one reference, which belongs to whoever receives it. The counts are
 * atomic, so references may be added and released on any thread. Virtual operations keep this
 * declaration order: the host calls through the table.
 */
class IRefCountable
{
public:
    static constexpr const char* interfaceId() { return "nx::sdk::IRefCountable"; }

    virtual ~IRefCountable() = default;

    /**
     * Returns this object, with one more reference that belongs to the caller, when it
     * implements the interface whose id is the given zero-terminated text; otherwise null, and
     * the count stays as it was. A null id answers null.
     */
    virtual IRefCountable* queryInterface(const char* id)
    {
        return answerInterfaceId(this, id, interfaceId());
    }

    /** Returns the new count. */
    virtual int addRef() const = 0;

    /** Returns the new count; at zero the object has destroyed itself. */
    virtual int releaseRef() const = 0;

protected:
    static IRefCountable* answerInterfaceId(
        IRefCountable* self, const char* requested, const char* own)
    {
        if (requested == nullptr || std::strcmp(requested, own) != 0)
            return nullptr;
        self->addRef();
        return self;
    }
};

} // namespace nx::sdk
