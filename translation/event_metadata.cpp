/*
 * Turns a JSON message into an event packet and, when the state asks for a counter, into a second
 * packet with an object that carries a number. The two leave by different ways: the event packet
 * is returned to the caller, while the counter packet is pushed through the state's callback
 * before that return. Both take their timestamp from the last frame recorded in the state, not
 * from the message.
 */
#include "translation/event_metadata.h"

#include <exception>
#include <string>
#include <utility>
#include <vector>

#include <nx/sdk/analytics/metadata.h>
#include <nx/sdk/attribute.h>

#include "translation/json_lookup.h"
#include "translation/message_format.h"
#include "translation/object_packet.h"
#include "translation/track_identity.h"
#include "translation/type_catalogue.h"

namespace nx::vms_server_plugins::analytics::sample {

using namespace nx::sdk;
using namespace nx::sdk::analytics;

namespace {

// A tiny box near the top-left corner: the host shows the attribute beside it.
constexpr Rect kCounterBox{0.05F, 0.05F, 0.001F, 0.001F};

// The pointer is split into tokens once, on the first call, and later messages reuse the result.
const std::vector<std::string>& counterValueTokens()
{
    static const std::vector<std::string> tokens =
        referenceTokens(nlohmann::json::json_pointer(pointer::kCounterValue));
    return tokens;
}

} // namespace

Ptr<IEventMetadataPacket> newEventPacket(const TranslationState& state, std::string_view source,
    std::string_view caption, std::string_view description)
{
    auto packet = makePtr<EventMetadataPacket>();
    packet->setTimestampUs(state.m_lastFrameTimestampUs);
    packet->setDurationUs(kEventDurationUs);

    auto event = makePtr<EventMetadata>();
    event->setTypeId(ConstantText(eventTypeIdFor(source).c_str()));
    event->setIsActive(true);
    event->setCaption(std::string(caption));
    event->setDescription(std::string(description));
    packet->addItem(std::move(event));
    return packet;
}

// The caption becomes the attribute's name and the count its value, as decimal text. The track id
// comes from the state, so counters pushed while it stays the same belong to one track.
void pushCounterPacket(const TranslationState& state, std::string_view caption, int count)
{
    auto packet = makePtr<ObjectMetadataPacket>();
    packet->setTimestampUs(state.m_lastFrameTimestampUs);
    packet->setDurationUs(kCounterDurationUs);

    auto counter = makePtr<ObjectMetadata>();
    counter->setTypeId(ConstantText(kCounterObjectTypeId));
    counter->setTrackId(state.m_counterTrackId);
    // Set as it is, without the widening that eventObjectBox applies, so the box stays 0.001 wide
    // and high.
    counter->setBoundingBox(kCounterBox);
    counter->addAttribute(makePtr<Attribute>(
        IAttribute::Type::number, std::string(caption), std::to_string(count), 1.0F));
    packet->addItem(std::move(counter));

    state.m_pushMetadataPacket(std::move(packet));
}

// Gives an empty pointer when there is no event to report or when building it throws, so callers
// must test the result.
Ptr<IEventMetadataPacket> generateEventMetadataPacket(
    const nlohmann::json& message, const TranslationState& state)
{
    try
    {
        const nlohmann::json& caption = memberOf(message, member::kCaption);
        const nlohmann::json& description = memberOf(message, member::kDescription);
        const nlohmann::json& source = memberOf(message, member::kSource);
        // One null among the three is enough to end here, with nothing logged and no counter
        // pushed.
        if (caption.is_null() || description.is_null() || source.is_null())
            return {};

        // Read in this order, so that the first member of the wrong type is the one named.
        const std::string& sourceText = textOf(source);
        const std::string& captionText = textOf(caption);
        const std::string& descriptionText = textOf(description);
        auto packet = newEventPacket(state, sourceText, captionText, descriptionText);

        if (state.m_showCounter)
        {
            const nlohmann::json& value = valueAt(message, counterValueTokens());
            // A null value skips only the counter; the event packet is still returned. An
            // exception in this step, however, drops the event packet already built, as control
            // goes to the handler below.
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
