#pragma once

#include <nx/sdk/interface.h>

namespace nx::sdk::analytics {

/** What the host tells an engine about itself. Texts live as long as the object. */
class IEngineInfo: public Interface<IEngineInfo>
{
public:
    static constexpr const char* interfaceId() { return "nx::sdk::analytics::IEngineInfo"; }

    /** The host's id of the engine; never null. */
    virtual const char* id() const = 0;
    virtual const char* name() const = 0;
};

} // namespace nx::sdk::analytics
