#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace nx::vms_server_plugins::analytics::sample {

/**
 * Names of the members the plug-in reads from an analytics message. Names are matched exactly
 * and case-sensitively; a member that is absent reads as null.
 */
namespace member {

inline constexpr char kSourceUuid[] = "src_uuid";

// Event messages.
inline constexpr char kEvent[] = "event";
inline constexpr char kCaption[] = "caption";
inline constexpr char kDescription[] = "description";
inline constexpr char kSource[] = "source";
inline constexpr char kCounter[] = "counter";
inline constexpr char kValue[] = "value";
inline constexpr char kObjectList[] = "object_list";
inline constexpr char kTid[] = "tid";
inline constexpr char kLpText[] = "lp_text";
inline constexpr char kLpGroupStr[] = "lp_group_str";

// Meta messages.
inline constexpr char kMeta[] = "meta";
inline constexpr char kMetadata[] = "metadata";
inline constexpr char kAnnotations[] = "annotations";
inline constexpr char kTrackId[] = "track_id";
inline constexpr char kFace[] = "face";

// Both kinds of object entries.
inline constexpr char kClass[] = "class";
inline constexpr char kBbox[] = "bbox";

} // namespace member

/** Where an event message carries its counter's value. */
namespace pointer {
inline constexpr char kCounterValue[] = "/event/counter/value/0";
} // namespace pointer

/**
 * Every message for a camera begins with these bytes, then the camera's id without its braces
 * and a closing quote: its prefix. ZeroMQ routes by this prefix, so it admits no white space
 * and "src_uuid" must be the first member.
 */
inline constexpr std::string_view kCameraPrefixHead = "{\"src_uuid\":\"";

/** The subscription prefix is formed in a buffer of this size, terminating zero included. */
inline constexpr std::size_t kSubscriptionPrefixBufferSize = 128;

/**
 * The subscription prefix of the camera with the given id: kCameraPrefixHead, the id less its
 * first and last character (the host's braces) and a quote, cut to its first 127 bytes as the
 * fixed buffer would cut it.
 *
 * Any id is accepted. An id shorter than 2 characters has no inner characters and gives the
 * prefix of an empty id, {"src_uuid":"" (14 characters): an agent with such an id then
 * receives only messages whose "src_uuid" is the empty text. The characters are taken as
 * bytes; nothing is checked or escaped.
 */
std::string subscriptionPrefixFor(const std::string& deviceId);

/**
 * The camera id a frame (or a prefix) begins with, read back: the bytes between
 * kCameraPrefixHead and the next quote, as they are (nothing is unescaped). None when the frame
 * does not begin with the head or no quote closes the id.
 */
std::optional<std::string_view> cameraIdOf(std::string_view frame);

/** Whether the parsed message is an object with a member "event", whatever its value (null
 * included): such a message goes to the event builders. */
bool isEventMessage(const nlohmann::json& message);

/** Whether the parsed message is an object with a member "meta", whatever its value. */
bool isMetaMessage(const nlohmann::json& message);

} // namespace nx::vms_server_plugins::analytics::sample
