#pragma once

#include <string>

#include <nx/sdk/analytics/i_metadata_packet.h>

namespace zelvaron::testing {

/**
 * One line of everything the host could tell apart in a packet: its timestamp and duration,
 * and of each event or object its type, confidence, attributes, texts, track and box, with
 * floats and texts as their bytes in hexadecimal. Two packets the host would see alike give
 * the same line, and any difference shows in it.
 */
std::string packetText(const nx::sdk::analytics::IMetadataPacket& packet);

} // namespace zelvaron::testing
