#include "host/observed_packet.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include <nlohmann/json.hpp>

#include <nx/sdk/ptr.h>

#include "host/uuid_text.h"

namespace zelvaron::host {

namespace {

using namespace nx::sdk;
using namespace nx::sdk::analytics;
using Json = nlohmann::ordered_json;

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

Json attributesJson(const std::vector<ObservedAttribute>& attributes)
{
    Json array = Json::array();
    for (const ObservedAttribute& attribute: attributes)
    {
        Json entry;
        entry["name"] = attribute.name;
        entry["value"] = attribute.value;
        entry["type"] = attributeTypeName(attribute.type);
        entry["confidence"] = shortestDouble(attribute.confidence);
        array.push_back(std::move(entry));
    }
    return array;
}

} // namespace

double shortestDouble(float value)
{
    if (!std::isfinite(value))
        return static_cast<double>(value);
    char buffer[32];
    for (int precision = 1; precision <= 9; ++precision)
    {
        std::snprintf(buffer, sizeof(buffer), "%.*g", precision, static_cast<double>(value));
        if (std::strtof(buffer, nullptr) == value)
            return std::strtod(buffer, nullptr);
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
    Json line;
    line["camera"] = packet.camera;
    line["packet"] = packet.kind == ObservedPacket::Kind::event ? "event" : "object";
    line["timestampUs"] = packet.timestampUs;
    line["durationUs"] = packet.durationUs;

    if (packet.kind == ObservedPacket::Kind::event)
    {
        Json events = Json::array();
        for (const ObservedEvent& event: packet.events)
        {
            Json entry;
            entry["typeId"] = event.typeId;
            entry["caption"] = event.caption;
            entry["description"] = event.description;
            entry["isActive"] = event.isActive;
            entry["confidence"] = shortestDouble(event.confidence);
            events.push_back(std::move(entry));
        }
        line["events"] = std::move(events);
    }
    else
    {
        Json objects = Json::array();
        for (const ObservedObject& object: packet.objects)
        {
            Json entry;
            entry["typeId"] = object.typeId;
            entry["trackId"] = uuidText(object.trackId);
            Json box;
            box["x"] = shortestDouble(object.boundingBox.x);
            box["y"] = shortestDouble(object.boundingBox.y);
            box["width"] = shortestDouble(object.boundingBox.width);
            box["height"] = shortestDouble(object.boundingBox.height);
            entry["boundingBox"] = std::move(box);
            entry["confidence"] = shortestDouble(object.confidence);
            entry["attributes"] = attributesJson(object.attributes);
            objects.push_back(std::move(entry));
        }
        line["objects"] = std::move(objects);
    }

    return line.dump(-1, ' ', false, Json::error_handler_t::replace);
}

} // namespace zelvaron::host
