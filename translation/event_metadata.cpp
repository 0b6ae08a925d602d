#include "event_metadata.h"

#include <exception>
#include <string>
#include <utility>

#include <nx/sdk/analytics/metadata.h>
#include <nx/sdk/attribute.h>

#include "json_lookup.h"
#include "message_format.h"
#include "object_packet.h"
#include "track_identity.h"
#include "type_catalogue.h"

namespace nx::vms_server_plugins::analytics::sample {

using namespace nx::sdk;
using namespace nx::sdk::analytics;

namespace {

// A tiny box near the top-left corner: the host shows the attribute beside it.
constexpr Rect kCounterBox{0.05F, 0.05F, 0.001F, 0.001F};

const nlohmann::json::json_pointer& counterValuePointer()
{
    static const nlohmann::json::json_pointer pointer(pointer::kCounterValue);
    return pointer;
}

void pushCounterPacket(const TranslationState& state, const std::string& caption, int count)
{
    auto packet = makePtr<ObjectMetadataPacket>();
    packet->setTimestampUs(state.m_lastFrameTimestampUs);
    packet->setDurationUs(kCounterDurationUs);

    auto counter = makePtr<ObjectMetadata>();
    counter->setTypeId(kCounterObjectTypeId);
    counter->setTrackId(state.m_counterTrackId);
    counter->setBoundingBox(kCounterBox);
    counter->addAttribute(
        makePtr<Attribute>(IAttribute::Type::number, caption, std::to_string(count), 1.0F));
    packet->addItem(counter);

    state.m_pushMetadataPacket(std::move(packet));
}

} // namespace

Ptr<IEventMetadataPacket> generateEventMetadataPacket(
    const nlohmann::json& message, const TranslationState& state)
{
    try
    {
        const nlohmann::json& caption = memberOf(message, member::kCaption);
        const nlohmann::json& description = memberOf(message, member::kDescription);
        const nlohmann::json& source = memberOf(message, member::kSource);
        if (caption.is_null() || description.is_null() || source.is_null())
            return {};

        auto packet = makePtr<EventMetadataPacket>();
        packet->setTimestampUs(state.m_lastFrameTimestampUs);
        packet->setDurationUs(kEventDurationUs);

        auto event = makePtr<EventMetadata>();
        event->setTypeId(eventTypeIdFor(source.get<std::string>()));
        event->setIsActive(true);
        const std::string captionText = caption.get<std::string>();
        event->setCaption(captionText);
        event->setDescription(description.get<std::string>());
        packet->addItem(event);

        if (state.m_showCounter)
        {
            const nlohmann::json& value = valueAt(message, counterValuePointer());
            if (!value.is_null())
                pushCounterPacket(state, captionText, trackNumberFrom(value));
        }
        return packet;
    }
    catch (const std::exception& e)
    {
        logBuilderFailure(state.m_printPrefix, "generateEventMetadataPacket", e.what());
        return {};
    }
}

} // namespace nx::vms_server_plugins::analytics::sample
