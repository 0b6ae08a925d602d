#include "translation/object_packet.h"

#include "diagnostics/log.h"

#include <nx/sdk/attribute.h>

#include "translation/type_catalogue.h"

namespace nx::vms_server_plugins::analytics::sample {

using namespace nx::sdk;
using namespace nx::sdk::analytics;

Ptr<ObjectMetadata> newObject(std::string_view objectClass, const Uuid& trackId)
{
    auto object = makePtr<ObjectMetadata>();
    // The catalogue's ids live as long as the process: no copy for each object.
    object->setTypeId(ConstantText(objectTypeIdFor(objectClass).c_str()));
    object->setTrackId(trackId);
    return object;
}

void addTextAttribute(ObjectMetadata& object, const char* constantName, std::string value)
{
    object.addAttribute(makePtr<Attribute>(
        IAttribute::Type::string, ConstantText(constantName), std::move(value), 1.0F));
}

void addCachedAttributes(
    ObjectMetadata& object, TranslationCaches& caches, std::int32_t trackNumber)
{
    // One look-up for each check and the get that follows it: the same order of uses.
    const std::string* const texts[] = {caches.m_captionCache.use(trackNumber),
        caches.m_plateCache.use(trackNumber), caches.m_groupCache.use(trackNumber)};
    static const char* const kNames[] = {kCaptionAttribute, kPlateAttribute, kGroupAttribute};

    std::size_t count = 0;
    for (const std::string* text: texts)
        count += text ? 1 : 0;
    if (count == 0)
        return;
    object.reserveAttributes(count);
    for (std::size_t i = 0; i < 3; ++i)
    {
        if (texts[i])
            addTextAttribute(object, kNames[i], *texts[i]);
    }
}

Rect cornerBox(float x0, float y0, float x1, float y1)
{
    return Rect{x0, y0, x1 - x0, y1 - y0};
}

void logBuilderFailure(
    std::string_view printPrefix, const char* builderName, const char* what) noexcept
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
