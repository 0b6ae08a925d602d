#include "object_packet.h"

#include <diagnostics/log.h>

#include <nx/sdk/attribute.h>

namespace nx::vms_server_plugins::analytics::sample {

using namespace nx::sdk;
using namespace nx::sdk::analytics;

Ptr<ObjectMetadataPacket> newObjectPacket(const TranslationState& state)
{
    auto packet = makePtr<ObjectMetadataPacket>();
    packet->setTimestampUs(state.m_lastFrameTimestampUs);
    packet->setDurationUs(state.m_enableMetadata
        ? kObjectDurationWithMetadataUs
        : kObjectDurationWithoutMetadataUs);
    return packet;
}

void addTextAttribute(ObjectMetadata& object, const std::string& name, std::string value)
{
    object.addAttribute(
        makePtr<Attribute>(IAttribute::Type::string, name, std::move(value), 1.0F));
}

void logBuilderFailure(
    const std::string& printPrefix, const char* builderName, const char* what) noexcept
{
    try
    {
        zelvaron::diagnostics::LogLine(printPrefix) << builderName << " exception: " << what;
    }
    catch (...)
    {
        // Reporting a failure must not become one: the builder still gives up quietly.
    }
}

} // namespace nx::vms_server_plugins::analytics::sample
