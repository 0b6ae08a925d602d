#pragma once

#include <string>

#include <nx/sdk/analytics/i_plugin.h>
#include <nx/sdk/ptr.h>
#include <nx/sdk/ref_countable.h>

namespace nx::sdk::analytics {

/**
 * Base of an analytics plug-in: the interface's operations on top of two hooks. Writes its
 * "Created" and "Destroyed" lines to the diagnostic log, and an engine-creation error's
 * message. Never lets an exception out to the host.
 */
class Plugin: public RefCountable<IPlugin>
{
public:
    ~Plugin() override;

    void setUtilityProvider(IUtilityProvider* utilityProvider) override;
    void doGetManifest(Result<const IString*>* outResult) const override;
    void doCreateEngine(Result<IEngine*>* outResult) override;

protected:
    Plugin();

    /** A new engine, whose one reference belongs to the caller, or an error. */
    virtual Result<IEngine*> doObtainEngine() = 0;

    /** The plug-in manifest, the same text on every call. */
    virtual std::string manifestString() const = 0;

    Ptr<IUtilityProvider> utilityProvider() const { return m_utilityProvider; }

private:
    Ptr<IUtilityProvider> m_utilityProvider;
};

} // namespace nx::sdk::analytics
