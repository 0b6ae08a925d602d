#include "host/observed_packet.h"

#include <algorithm>
#include <charconv>
#include <cmath>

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

std::vector<ObservedAttribute> observeAttributes(const IMetadata& item)
{
    std::vector<ObservedAttribute> attributes;
    const int count = item.attributeCount();
    for (int i = 0; i < count; ++i)
    {
        const auto attribute = toPtr(item.attribute(i));
        if (!attribute)
            continue;
        attributes.push_back({text(attribute->name()), text(attribute->value()),
            attribute->type(), attribute->confidence()});
    }
    return attributes;
}

} // namespace

double shortestDouble(float value)
{
    if (!std::isfinite(value))
        return static_cast<double>(value);
    // The value correctly rounded to the fewest significant digits that read back as the
    // float. No text with fewer digits reads back as the float than the shortest one, which
    // is not always the correctly rounded one (next to a power of two), so the search starts
    // at its length; to_chars and from_chars are exact and need no locale.
    char buffer[64];
    const auto shortest = std::to_chars(buffer, buffer + sizeof(buffer), value,
        std::chars_format::scientific);
    const char* const begin = buffer;
    const char* const mantissaEnd = std::find(begin, static_cast<const char*>(shortest.ptr), 'e');
    int digits = static_cast<int>(
        std::count_if(begin, mantissaEnd, [](char c) { return c >= '0' && c <= '9'; }));
    for (; digits <= 9; ++digits)
    {
        const auto rounded = std::to_chars(buffer, buffer + sizeof(buffer),
            static_cast<double>(value), std::chars_format::scientific, digits - 1);
        float back = 0;
        std::from_chars(buffer, rounded.ptr, back);
        if (back == value)
        {
            double result = 0;
            std::from_chars(buffer, rounded.ptr, result);
            return result;
        }
    }
    return static_cast<double>(value); //< Nine digits always suffice; kept for the compiler.
}

const char* attributeTypeName(IAttribute::Type type)
{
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

    if (const auto events = queryInterfacePtr<IEventMetadataPacket>(&packet))
    {
        observed.kind = ObservedPacket::Kind::event;
        const int count = events->count();
        for (int i = 0; i < count; ++i)
        {
            const auto event = toPtr(events->at(i));
            if (!event)
                continue;
            observed.events.push_back({text(event->typeId()), text(event->caption()),
                text(event->description()), event->isActive(), event->confidence(),
                observeAttributes(*event)});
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

    observed.jsonLine = toJsonLine(observed);
    return observed;
}

std::string toJsonLine(const ObservedPacket& packet)
{
    // Written piece by piece in the members' order: building a JSON value for every packet
    // cost the host more than the plug-in spends on the message.
    std::string line;
    line.reserve(160 + 240 * (packet.events.size() + packet.objects.size()));
    line += "{\"camera\":";
    appendJsonString(line, packet.camera);
    line += packet.kind == ObservedPacket::Kind::event
        ? ",\"packet\":\"event\",\"timestampUs\":"
        : ",\"packet\":\"object\",\"timestampUs\":";
    appendJsonNumber(line, packet.timestampUs);
    line += ",\"durationUs\":";
    appendJsonNumber(line, packet.durationUs);

    if (packet.kind == ObservedPacket::Kind::event)
    {
        line += ",\"events\":[";
        for (std::size_t i = 0; i < packet.events.size(); ++i)
        {
            const ObservedEvent& event = packet.events[i];
            line += i == 0 ? "{\"typeId\":" : ",{\"typeId\":";
            appendJsonString(line, event.typeId);
            line += ",\"caption\":";
            appendJsonString(line, event.caption);
            line += ",\"description\":";
            appendJsonString(line, event.description);
            line += event.isActive ? ",\"isActive\":true" : ",\"isActive\":false";
            line += ",\"confidence\":";
            appendJsonNumber(line, shortestDouble(event.confidence));
            line += '}';
        }
        line += "]}";
        return line;
    }

    line += ",\"objects\":[";
    for (std::size_t i = 0; i < packet.objects.size(); ++i)
    {
        const ObservedObject& object = packet.objects[i];
        line += i == 0 ? "{\"typeId\":" : ",{\"typeId\":";
        appendJsonString(line, object.typeId);
        line += ",\"trackId\":";
        appendJsonString(line, uuidText(object.trackId));
        line += ",\"boundingBox\":{\"x\":";
        appendJsonNumber(line, shortestDouble(object.boundingBox.x));
        line += ",\"y\":";
        appendJsonNumber(line, shortestDouble(object.boundingBox.y));
        line += ",\"width\":";
        appendJsonNumber(line, shortestDouble(object.boundingBox.width));
        line += ",\"height\":";
        appendJsonNumber(line, shortestDouble(object.boundingBox.height));
        line += "},\"confidence\":";
        appendJsonNumber(line, shortestDouble(object.confidence));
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
            appendJsonNumber(line, shortestDouble(attribute.confidence));
            line += '}';
        }
        line += "]}";
    }
    line += "]}";
    return line;
}

} // namespace zelvaron::host
