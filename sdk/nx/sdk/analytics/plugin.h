#pragma once

#include <string>

#include <nx/sdk/analytics/i_plugin.h>
#include <nx/sdk/ptr.h>
#include <nx/sdk/ref_countable.h>

namespace nx::sdk::analytics {

/**
 * Base of an analytics plug-in: the interface's operations on top of two hooks. Writes its
 * "Created" and "Destroyed" lines to the diagnostic log (prefix "[plugin] "), and every error
 * it answers with an "ERROR: " line. Never lets an exception out to the host: an exception
 * from a hook becomes code -1000 (internal error) with the exception's text.
 *
 * The host may call any operation on any of its threads; the base keeps no state besides the
 * utility provider, which the host sets before it uses the plug-in.
 */
class Plugin: public RefCountable<IPlugin>
{
public:
    ~Plugin() override;

    /** Takes a reference to the provider (null allowed) and releases the one kept before. */
    void setUtilityProvider(IUtilityProvider* utilityProvider) override;

    /** manifestString() as a new IString in a success result. */
    void doGetManifest(Result<const IString*>* outResult) const override;

    /**
     * Answers what doObtainEngine() gives; an error it gives is also logged. A success without
     * an engine is turned into -1000, since the host cannot use it.
     */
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
