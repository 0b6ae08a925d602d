/*
 * Flattens a metadata packet into one line for comparison. The header with the times comes first,
 * then the packet is asked for its event or object interface and its items are appended in order.
 * Floats and free texts pass through hexOf(), so rounding or unprintable characters cannot hide a
 * difference.
 */
#include "translation/testing/packet_text.h"

#include <cstdio>
#include <cstring>

#include <nx/sdk/ptr.h>

namespace zelvaron::testing {

namespace {

using namespace nx::sdk;
using namespace nx::sdk::analytics;

std::string hexOf(const void* data, std::size_t size)
{
    std::string text;
    char digits[3];
    for (std::size_t i = 0; i < size; ++i)
    {
        // Two digits and the terminator fill the buffer. The unsigned cast keeps a byte such as
        // 0xE9 from being sign-extended, which would print "ff" here.
        std::snprintf(digits, sizeof(digits), "%02x", static_cast<const unsigned char*>(data)[i]);
        text += digits;
    }
    return text;
}

std::string itemText(const IMetadata& item)
{
    // The cast binds the returned confidence to a temporary whose address stays valid until this
    // full expression ends.
    std::string text = std::string(" type=") + item.typeId()
        + " confidence=" + hexOf(&static_cast<const float&>(item.confidence()), sizeof(float));
    for (int i = 0; i < item.attributeCount(); ++i)
    {
        const auto attribute = toPtr(item.attribute(i));
        text += " [" + std::to_string(static_cast<int>(attribute->type())) + " " + attribute->name()
            + "=" + hexOf(attribute->value(), std::strlen(attribute->value())) + "]";
    }
    return text;
}

} // namespace

std::string packetText(const IMetadataPacket& packet)
{
    std::string text = "packet " + std::to_string(packet.timestampUs()) + " "
        + std::to_string(packet.durationUs());
    // A packet offering neither interface yields the header alone.
    if (const auto events = queryInterfacePtr<const IEventMetadataPacket>(&packet))
    {
        for (int i = 0; i < events->count(); ++i)
        {
            const auto event = toPtr(events->at(i));
            text += " event" + itemText(*event)
                + " caption=" + hexOf(event->caption(), std::strlen(event->caption()))
                + " description=" + hexOf(event->description(), std::strlen(event->description()))
                + (event->isActive() ? " active" : "");
        }
    }
    else if (const auto objects = queryInterfacePtr<const IObjectMetadataPacket>(&packet))
    {
        for (int i = 0; i < objects->count(); ++i)
        {
            const auto object = toPtr(objects->at(i));
            const Uuid track = object->trackId();
            const Rect box = object->boundingBox();
            // The box goes in as raw memory, so its digits follow the machine's byte order.
            text += " object" + itemText(*object) + " track=" + hexOf(track.bytes.data(), 16)
                + " box=" + hexOf(&box, sizeof(box));
        }
    }
    return text;
}

} // namespace zelvaron::testing
