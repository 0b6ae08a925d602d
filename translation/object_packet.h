#pragma once

#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include <nx/sdk/analytics/metadata.h>
#include <nx/sdk/ptr.h>

#include "translation_state.h"

namespace nx::vms_server_plugins::analytics::sample {

/** What the two object builders have in common. */

inline constexpr char kCaptionAttribute[] = "caption";
inline constexpr char kPlateAttribute[] = "plate";
inline constexpr char kGroupAttribute[] = "group";

inline constexpr std::int64_t kObjectDurationWithMetadataUs = 300'000;
/** Without the server's own detections, each object stays on screen longer. */
inline constexpr std::int64_t kObjectDurationWithoutMetadataUs = 1'200'000;

/** An empty object packet stamped with the frame time, its duration set by the setting
 * "enableMetadata". The Ptr holds the packet's one reference. */
nx::sdk::Ptr<nx::sdk::analytics::ObjectMetadataPacket> newObjectPacket(
    const TranslationState& state);

/** Adds a text attribute with confidence 1; the object takes its own reference. */
void addTextAttribute(
    nx::sdk::analytics::ObjectMetadata& object, const std::string& name, std::string value);

/**
 * Where a box's four corners are, as JSON pointers relative to one object entry: parsed once,
 * since they are used for every object of every message.
 */
struct CornerPointers
{
    nlohmann::json::json_pointer x0;
    nlohmann::json::json_pointer y0;
    nlohmann::json::json_pointer x1;
    nlohmann::json::json_pointer y1;
};

/** One line: print prefix, the builder's name, " exception: " and the text. Never throws. */
void logBuilderFailure(
    const std::string& printPrefix, const char* builderName, const char* what) noexcept;

} // namespace nx::vms_server_plugins::analytics::sample
