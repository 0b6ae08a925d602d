#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <nx/sdk/analytics/metadata.h>
#include <nx/sdk/analytics/rect.h>
#include <nx/sdk/ptr.h>
#include <nx/sdk/uuid.h>

#include "translation/translation_state.h"

namespace nx::vms_server_plugins::analytics::sample {

/** What the builders have in common, whichever way the message was read. */

inline constexpr char kCaptionAttribute[] = "caption";
inline constexpr char kPlateAttribute[] = "plate";
inline constexpr char kGroupAttribute[] = "group";

inline constexpr std::int64_t kObjectDurationWithMetadataUs = 300'000;
/** Without the server's own detections, each object stays on screen longer. */
inline constexpr std::int64_t kObjectDurationWithoutMetadataUs = 1'200'000;

/** An object of the type of the server's class, on the track; no box, no attributes. */
nx::sdk::Ptr<nx::sdk::analytics::ObjectMetadata> newObject(
    std::string_view objectClass, const nx::sdk::Uuid& trackId);

/** Adds a text attribute with confidence 1 under one of the names above (a constant, which the
 * attribute refers to); the object takes the attribute's one reference. */
void addTextAttribute(
    nx::sdk::analytics::ObjectMetadata& object, const char* constantName, std::string value);

/**
 * A meta object's attributes: "caption", "plate" and "group", in this order, each with the
 * text its cache holds for the track, if it holds one; each look-up counts as a use of the
 * track, as check() followed by get() does.
 */
void addCachedAttributes(nx::sdk::analytics::ObjectMetadata& object, TranslationCaches& caches,
    std::int32_t trackNumber);

/** A meta object's box: the corners as they are, in single precision. */
nx::sdk::analytics::Rect cornerBox(float x0, float y0, float x1, float y1);

/**
 * One line: print prefix, the builder's name, " exception: " and the text. Never throws.
 * Every builder's failure line is written here.
 */
void logBuilderFailure(
    std::string_view printPrefix, const char* builderName, const char* what) noexcept;

} // namespace nx::vms_server_plugins::analytics::sample
