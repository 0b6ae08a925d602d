#pragma once

#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include <nx/sdk/uuid.h>

namespace nx::vms_server_plugins::analytics::sample {

/**
 * The signed 32-bit number the analytics server gives a track ("tid" of an event entry,
 * "track_id" of an annotation); the counter value of an event is read the same way.
 *
 * - an integer, signed or unsigned: its low 32 bits as a two's-complement number
 *   (4294967297 gives 1, 4294967295 gives -1);
 * - a floating-point number: truncated toward zero (12.9 gives 12, -3.7 gives -3). A value
 *   beyond the 32-bit range is, like an integer, reduced to the low 32 bits of its truncated
 *   value (4294967297.5 gives 1), so that a number means the same track whether the server
 *   wrote it with a fraction or not; infinities and NaN give 0;
 * - true gives 1, false gives 0;
 * - anything else (null, a string, an array, an object) throws the JSON library's type
 *   error 302, "type must be number, but is <type>", exactly as get<int>() does.
 *
 * No input has undefined behaviour.
 */
std::int32_t trackNumberFrom(const nlohmann::json& value);

/** The track number of an integer, given as its 64-bit two's-complement pattern (a signed
 * value cast to unsigned), as trackNumberFrom() reads it. */
std::int32_t trackNumberFromInteger(std::uint64_t bits);

/** The track number of a floating-point value, as trackNumberFrom() reads it. */
std::int32_t trackNumberFromFloatingPoint(double value);

/**
 * The track UUID of a track number under a track base. The base is the 38-character text
 * form of a UUID (braces, hyphens, upper-case digits); its first 12 bytes begin the result
 * and the track number, most significant byte first, fills the last four. A base text that is
 * not in that form gives whatever the UUID utility makes of it (the null UUID for a text
 * shorter than 29 characters).
 */
nx::sdk::Uuid trackUuidFor(const std::string& trackBaseUuidText, std::int32_t trackNumber);

/**
 * trackUuidFor() with the base text read once, for the many tracks of one message: the same
 * UUID for every base text and track number.
 */
class TrackUuidBase
{
public:
    explicit TrackUuidBase(const std::string& trackBaseUuidText);

    nx::sdk::Uuid uuidFor(std::int32_t trackNumber) const;

private:
    /** The first 12 bytes; all of it null when the base text gives null UUIDs. */
    nx::sdk::Uuid m_base;
    bool m_valid = false;
};

/**
 * An agent's track base, read again only when its text changes (after a silence): reading
 * it once per message would cost most of a small message's reading.
 */
class CachedTrackUuidBase
{
public:
    const TrackUuidBase& baseFor(const std::string& text);

private:
    std::string m_text;
    TrackUuidBase m_base{m_text};
};

} // namespace nx::vms_server_plugins::analytics::sample
