#pragma once

#include <nx/sdk/analytics/i_engine.h>
#include <nx/sdk/i_plugin.h>
#include <nx/sdk/i_string.h>
#include <nx/sdk/interface.h>
#include <nx/sdk/result.h>

namespace nx::sdk::analytics {

/** An analytics plug-in: declares itself in its manifest and creates engines. */
class IPlugin: public Interface<IPlugin, nx::sdk::IPlugin>
{
public:
    static constexpr const char* interfaceId() { return "nx::sdk::analytics::IPlugin"; }

    /** The plug-in manifest as JSON text. */
    virtual void doGetManifest(Result<const IString*>* outResult) const = 0;

    virtual void doCreateEngine(Result<IEngine*>* outResult) = 0;

    Result<const IString*> manifest() const
    {
        Result<const IString*> result;
        doGetManifest(&result);
        return result;
    }

    Result<IEngine*> createEngine()
    {
        Result<IEngine*> result;
        doCreateEngine(&result);
        return result;
    }
};

} // namespace nx::sdk::analytics
