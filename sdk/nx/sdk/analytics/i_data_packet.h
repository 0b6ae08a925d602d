#pragma once

#include <cstdint>

#include <nx/sdk/interface.h>

namespace nx::sdk::analytics {

/** Anything time-stamped that travels between the host and a device agent. */
class IDataPacket: public Interface<IDataPacket>
{
public:
    static constexpr const char* interfaceId() { return "nx::sdk::analytics::IDataPacket"; }

    /** Microseconds since the epoch; negative values are invalid. */
    virtual std::int64_t timestampUs() const = 0;
};

/** A frame of the camera's compressed stream. */
class ICompressedVideoPacket: public Interface<ICompressedVideoPacket, IDataPacket>
{
public:
    static constexpr const char* interfaceId()
    {
        return "nx::sdk::analytics::ICompressedVideoPacket1";
    }

    /** Codec name, for example "h264"; never null. */
    virtual const char* codec() const = 0;
    /** The frame's bytes, valid while the packet lives; null when dataSize() is 0. */
    virtual const char* data() const = 0;
    virtual int dataSize() const = 0;
};

/** A decoded frame. */
class IUncompressedVideoFrame: public Interface<IUncompressedVideoFrame, IDataPacket>
{
public:
    static constexpr const char* interfaceId()
    {
        return "nx::sdk::analytics::IUncompressedVideoFrame1";
    }

    virtual int width() const = 0;
    virtual int height() const = 0;
};

/** Metadata of the camera's own, such as a motion stream. */
class ICustomMetadataPacket: public Interface<ICustomMetadataPacket, IDataPacket>
{
public:
    static constexpr const char* interfaceId()
    {
        return "nx::sdk::analytics::ICustomMetadataPacket";
    }

    virtual const char* codec() const = 0;
    virtual const char* data() const = 0;
    virtual int dataSize() const = 0;
};

} // namespace nx::sdk::analytics
