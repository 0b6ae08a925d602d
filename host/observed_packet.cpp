/*
 * Turns a packet that a plug-in offers through reference-counted SDK interfaces into a
 * self-contained value with its JSON line. observePacket asks the packet which of two interfaces
 * it has, walks the items by index and copies texts, numbers and attributes out of them. It then
 * passes the finished copy to toJsonLine, which reads nothing but that copy and so works equally
 * on a packet built by hand. No state is kept between calls.
 */
#include "host/observed_packet.h"

#include <nx/sdk/ptr.h>

#include "host/json_text.h"
#include "host/uuid_text.h"

namespace zelvaron::host {

namespace {

using namespace nx::sdk;
using namespace nx::sdk::analytics;

std::string text(const char* value)
{
    return value ? value : "";
}

// Each returned pointer goes straight into toPtr, which takes over its reference and gives it back
// at the end of the pass. Because nulls are skipped, the result can be shorter than
// attributeCount() and its positions need not match the SDK's: null at 0 and a value at 1 give one
// element, at 0.
std::vector<ObservedAttribute> observeAttributes(const IMetadata& item)
{
    std::vector<ObservedAttribute> attributes;
    const int count = item.attributeCount();
    for (int i = 0; i < count; ++i)
    {
        const auto attribute = toPtr(item.attribute(i));
        if (!attribute)
            continue;
        attributes.push_back({text(attribute->name()), text(attribute->value()), attribute->type(),
            attribute->confidence()});
    }
    return attributes;
}

} // namespace

double shortestDouble(float value)
{
    // Plain widening would expose the float's binary error: 0.1F becomes 0.10000000149011612,
    // where this gives 0.1.
    return shortestDecimalDouble(value);
}

const char* attributeTypeName(IAttribute::Type type)
{
    // There is no default label, so a value outside the enumerators also falls through to
    // "undefined" below.
    switch (type)
    {
        case IAttribute::Type::string: return "string";
        case IAttribute::Type::number: return "number";
        case IAttribute::Type::boolean: return "boolean";
        case IAttribute::Type::undefined: break;
    }
    return "undefined";
}

std::optional<ObservedPacket> observePacket(
    const std::string& camera, const IMetadataPacket& packet)
{
    ObservedPacket observed;
    observed.camera = camera;
    observed.timestampUs = packet.timestampUs();
    observed.durationUs = packet.durationUs();

    // The event interface is asked for first, so a packet offering both interfaces would be
    // recorded as events only.
    if (const auto events = queryInterfacePtr<IEventMetadataPacket>(&packet))
    {
        observed.kind = ObservedPacket::Kind::event;
        const int count = events->count();
        for (int i = 0; i < count; ++i)
        {
            const auto event = toPtr(events->at(i));
            if (!event)
                continue;
            // The braces fill ObservedEvent by member order. Its first three members are all
            // strings, so swapping them in the struct would still compile and silently mix up the
            // texts.
            observed.events.push_back(
                {text(event->typeId()), text(event->caption()), text(event->description()),
                    event->isActive(), event->confidence(), observeAttributes(*event)});
        }
    }
    else if (const auto objects = queryInterfacePtr<IObjectMetadataPacket>(&packet))
    {
        observed.kind = ObservedPacket::Kind::object;
        const int count = objects->count();
        for (int i = 0; i < count; ++i)
        {
            const auto object = toPtr(objects->at(i));
            if (!object)
                continue;
            observed.objects.push_back({text(object->typeId()), object->trackId(),
                object->boundingBox(), object->confidence(), observeAttributes(*object)});
        }
    }
    else
    {
        return std::nullopt;
    }

    // This has to come last, since the line is built from the fields filled above. The sequence is
    // still 0 here, which does no harm because the line does not contain it.
    observed.jsonLine = toJsonLine(observed);
    return observed;
}

std::string toJsonLine(const ObservedPacket& packet)
{
    // Written piece by piece in the members' order: building a JSON value for every packet
    // cost the host more than the plug-in spends on the message.
    std::string line;
    // A size guess to spare reallocations, not a limit: two objects reserve 160 + 2 * 240 = 640
    // bytes. Attributes are not counted, and a longer line simply grows.
    line.reserve(160 + 240 * (packet.events.size() + packet.objects.size()));
    line += "{\"camera\":";
    appendJsonString(line, packet.camera);
    line += packet.kind == ObservedPacket::Kind::event ? ",\"packet\":\"event\",\"timestampUs\":"
                                                       : ",\"packet\":\"object\",\"timestampUs\":";
    appendJsonNumber(line, packet.timestampUs);
    line += ",\"durationUs\":";
    appendJsonNumber(line, packet.durationUs);

    // The kind alone selects the list to write; items in the other list are ignored.
    if (packet.kind == ObservedPacket::Kind::event)
    {
        line += ",\"events\":[";
        for (std::size_t i = 0; i < packet.events.size(); ++i)
        {
            const ObservedEvent& event = packet.events[i];
            // The comma goes in front of each item but the first, so an empty list comes out as []
            // and no comma trails.
            line += i == 0 ? "{\"typeId\":" : ",{\"typeId\":";
            appendJsonString(line, event.typeId);
            line += ",\"caption\":";
            appendJsonString(line, event.caption);
            line += ",\"description\":";
            appendJsonString(line, event.description);
            line += event.isActive ? ",\"isActive\":true" : ",\"isActive\":false";
            line += ",\"confidence\":";
            appendJsonFloat(line, event.confidence);
            line += '}';
        }
        // Closes the events array and the packet. The events' attributes are held in the copy but
        // are not part of the line.
        line += "]}";
        return line;
    }

    line += ",\"objects\":[";
    for (std::size_t i = 0; i < packet.objects.size(); ++i)
    {
        const ObservedObject& object = packet.objects[i];
        line += i == 0 ? "{\"typeId\":" : ",{\"typeId\":";
        appendJsonString(line, object.typeId);
        // Hexadecimal digits, hyphens and braces: nothing to escape.
        line += ",\"trackId\":\"";
        appendUuidText(line, object.trackId);
        line += '"';
        line += ",\"boundingBox\":{\"x\":";
        appendJsonFloat(line, object.boundingBox.x);
        line += ",\"y\":";
        appendJsonFloat(line, object.boundingBox.y);
        line += ",\"width\":";
        appendJsonFloat(line, object.boundingBox.width);
        line += ",\"height\":";
        appendJsonFloat(line, object.boundingBox.height);
        line += "},\"confidence\":";
        appendJsonFloat(line, object.confidence);
        line += ",\"attributes\":[";
        for (std::size_t j = 0; j < object.attributes.size(); ++j)
        {
            const ObservedAttribute& attribute = object.attributes[j];
            line += j == 0 ? "{\"name\":" : ",{\"name\":";
            appendJsonString(line, attribute.name);
            line += ",\"value\":";
            appendJsonString(line, attribute.value);
            line += ",\"type\":";
            appendJsonString(line, attributeTypeName(attribute.type));
            line += ",\"confidence\":";
            appendJsonFloat(line, attribute.confidence);
            line += '}';
        }
        // Closes the attributes array and this object; the same text after the loop closes the
        // objects array and the packet.
        line += "]}";
    }
    line += "]}";
    return line;
}

} // namespace zelvaron::host
