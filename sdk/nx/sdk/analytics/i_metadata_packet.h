#pragma once

#include <cstdint>

#include <nx/sdk/analytics/i_data_packet.h>
#include <nx/sdk/analytics/rect.h>
#include <nx/sdk/i_attribute.h>
#include <nx/sdk/interface.h>
#include <nx/sdk/uuid.h>

namespace nx::sdk::analytics {

/** What an event or an object has in common. */
class IMetadata: public Interface<IMetadata>
{
public:
    static constexpr const char* interfaceId() { return "nx::sdk::analytics::IMetadata"; }

    /** A type id declared in the device-agent manifest; never null. */
    virtual const char* typeId() const = 0;
    virtual float confidence() const = 0;
    virtual int attributeCount() const = 0;
    /** A new reference for the caller, or null when the index is out of range. */
    virtual const IAttribute* attribute(int index) const = 0;
};

class IEventMetadata: public Interface<IEventMetadata, IMetadata>
{
public:
    static constexpr const char* interfaceId() { return "nx::sdk::analytics::IEventMetadata"; }

    virtual const char* caption() const = 0;
    virtual const char* description() const = 0;
    virtual bool isActive() const = 0;
};

class IObjectMetadata: public Interface<IObjectMetadata, IMetadata>
{
public:
    static constexpr const char* interfaceId() { return "nx::sdk::analytics::IObjectMetadata"; }

    virtual Uuid trackId() const = 0;
    virtual Rect boundingBox() const = 0;
};

/** A packet of metadata pushed to the host, valid for durationUs from timestampUs. */
class IMetadataPacket: public Interface<IMetadataPacket, IDataPacket>
{
public:
    static constexpr const char* interfaceId() { return "nx::sdk::analytics::IMetadataPacket"; }

    virtual std::int64_t durationUs() const = 0;
};

class IEventMetadataPacket: public Interface<IEventMetadataPacket, IMetadataPacket>
{
public:
    static constexpr const char* interfaceId()
    {
        return "nx::sdk::analytics::IEventMetadataPacket";
    }

    virtual int count() const = 0;
    /** A new reference for the caller, or null when the index is out of range. */
    virtual const IEventMetadata* at(int index) const = 0;
};

class IObjectMetadataPacket: public Interface<IObjectMetadataPacket, IMetadataPacket>
{
public:
    static constexpr const char* interfaceId()
    {
        return "nx::sdk::analytics::IObjectMetadataPacket";
    }

    virtual int count() const = 0;
    /** A new reference for the caller, or null when the index is out of range. */
    virtual const IObjectMetadata* at(int index) const = 0;
};

} // namespace nx::sdk::analytics
