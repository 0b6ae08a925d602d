#pragma once

#include <cstdint>
#include <string>

#include <nx/sdk/analytics/i_data_packet.h>

#include "host/host_object.h"

namespace zelvaron::host {

/**
 * A compressed frame as the server hands it to a device agent. The host has no camera, so the
 * bytes are a token few: agents are expected to use the timestamp, not the picture.
 */
class CompressedVideoPacket: public HostObject<nx::sdk::analytics::ICompressedVideoPacket>
{
public:
    CompressedVideoPacket(
        LiveObjectCounter counter, std::int64_t timestampUs, std::string codec, std::string data):
        HostObject(std::move(counter)),
        m_timestampUs(timestampUs),
        m_codec(std::move(codec)),
        m_data(std::move(data))
    {
    }

    std::int64_t timestampUs() const override { return m_timestampUs; }
    const char* codec() const override { return m_codec.c_str(); }
    const char* data() const override { return m_data.empty() ? nullptr : m_data.data(); }
    int dataSize() const override { return static_cast<int>(m_data.size()); }

private:
    const std::int64_t m_timestampUs;
    const std::string m_codec;
    const std::string m_data;
};

} // namespace zelvaron::host
