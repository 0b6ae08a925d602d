/*
 * Implements the host-facing operations by running the derived class's hooks inside callGuarded,
 * which keeps their exceptions from the host. Answers go out through the result pointer; a null
 * one ends the call before a hook runs.
 */
#include <nx/sdk/analytics/plugin.h>

#include <nx/kit/utils.h>
#include <nx/sdk/analytics/detail/boundary.h>
#include <nx/sdk/result_helpers.h>

#include "diagnostics/log.h"

namespace nx::sdk::analytics {

namespace {

const std::string& printPrefix()
{
    // Built on the first call and kept, so the returned reference stays valid; C++ makes this
    // initialization thread-safe.
    static const std::string prefix = nx::kit::utils::sourceFilePrintPrefix(__FILE__);
    return prefix;
}

} // namespace

Plugin::Plugin()
{
    zelvaron::diagnostics::LogLine(printPrefix())
        << "Created nx::sdk::analytics::Plugin @" << static_cast<const void*>(this);
}

Plugin::~Plugin()
{
    zelvaron::diagnostics::LogLine(printPrefix())
        << "Destroyed nx::sdk::analytics::Plugin @" << static_cast<const void*>(this);
}

void Plugin::setUtilityProvider(IUtilityProvider* utilityProvider)
{
    m_utilityProvider = shareToPtr(utilityProvider);
}

void Plugin::doGetManifest(Result<const IString*>* outResult) const
{
    if (!outResult)
        return;
    detail::callGuarded(outResult, printPrefix, "doGetManifest",
        [&]()
        {
            *outResult = makeTextResult(manifestString());
        });
}

void Plugin::doCreateEngine(Result<IEngine*>* outResult)
{
    if (!outResult)
        return;
    detail::callGuarded(outResult, printPrefix, "doCreateEngine",
        [&]()
        {
            const Result<IEngine*> result = doObtainEngine();
            // A success with a null engine becomes an error here; an error result also has no
            // engine but must pass on with its own code.
            if (result.isOk() && !result.value)
            {
                detail::setError(outResult, ErrorCode::internalError,
                    "doObtainEngine() returned no engine", printPrefix(), "doCreateEngine");
                // Leaves only the lambda, keeping the error just set from being overwritten below.
                return;
            }
            detail::passResultOn(outResult, result, printPrefix(), "doCreateEngine");
        });
}

} // namespace nx::sdk::analytics
