/*
 * Turns an SDK call's result into parsed JSON, or into a HostError that names the manifest:
 * ownership is settled first, then the call's outcome, the text and the parsing are checked in
 * turn.
 */
#include "host/manifest_text.h"

#include <nx/sdk/ptr.h>

#include "host/call_outcome.h"
#include "host/host_error.h"

namespace zelvaron::host {

nlohmann::ordered_json takeManifest(
    nx::sdk::Result<const nx::sdk::IString*>& result, const std::string& whose)
{
    // The reference is taken over before anything here throws, so the text is released on every
    // path.
    const auto text = nx::sdk::toPtr(result.value);
    result.value = nullptr;
    const CallOutcome outcome = takeOutcomeOnly(result);
    if (!outcome.isOk())
        throw HostError("cannot get the " + whose + " manifest: " + outcome.describe());
    if (!text || !text->str())
        throw HostError("the " + whose + " manifest is missing");
    try
    {
        return nlohmann::ordered_json::parse(text->str());
    }
    catch (const nlohmann::ordered_json::exception& e)
    {
        throw HostError("the " + whose + " manifest is not JSON: " + e.what());
    }
}

} // namespace zelvaron::host
