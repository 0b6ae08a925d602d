#pragma once

#include <string>
#include <vector>

#include <nx/sdk/analytics/i_metadata_packet.h>
#include <nx/sdk/attribute.h>
#include <nx/sdk/ptr.h>
#include <nx/sdk/ref_countable.h>

namespace nx::sdk::analytics {

/**
 * Value holders behind the metadata interfaces. Adding an attribute or an item takes a
 * reference of the container's own; the caller keeps the reference it had. Getters that
 * return ref-countable objects hand out a new reference, as the interfaces say.
 */
template<class InterfaceType>
class MetadataBase: public RefCountable<InterfaceType>
{
public:
    const char* typeId() const override { return m_typeId.c_str(); }
    float confidence() const override { return m_confidence; }
    int attributeCount() const override { return (int) m_attributes.size(); }

    const IAttribute* attribute(int index) const override
    {
        if (index < 0 || index >= attributeCount())
            return nullptr;
        return shareToPtr(m_attributes[(size_t) index]).releasePtr();
    }

    void setTypeId(std::string typeId) { m_typeId = std::move(typeId); }
    void setConfidence(float confidence) { m_confidence = confidence; }
    void addAttribute(const IAttribute* attribute) { m_attributes.push_back(shareToPtr(attribute)); }
    /** Room for that many attributes in all, so that adding them allocates once. */
    void reserveAttributes(std::size_t count) { m_attributes.reserve(count); }
    void addAttribute(const Ptr<const IAttribute>& attribute) { m_attributes.push_back(attribute); }

private:
    std::string m_typeId;
    float m_confidence = 1.0F;
    std::vector<Ptr<const IAttribute>> m_attributes;
};

class EventMetadata: public MetadataBase<IEventMetadata>
{
public:
    const char* caption() const override { return m_caption.c_str(); }
    const char* description() const override { return m_description.c_str(); }
    bool isActive() const override { return m_isActive; }

    void setCaption(std::string caption) { m_caption = std::move(caption); }
    void setDescription(std::string description) { m_description = std::move(description); }
    void setIsActive(bool isActive) { m_isActive = isActive; }

private:
    std::string m_caption;
    std::string m_description;
    bool m_isActive = false;
};

class ObjectMetadata: public MetadataBase<IObjectMetadata>
{
public:
    Uuid trackId() const override { return m_trackId; }
    Rect boundingBox() const override { return m_boundingBox; }

    void setTrackId(const Uuid& trackId) { m_trackId = trackId; }
    void setBoundingBox(const Rect& boundingBox) { m_boundingBox = boundingBox; }

private:
    Uuid m_trackId;
    Rect m_boundingBox;
};

template<class InterfaceType, class Item>
class MetadataPacketBase: public RefCountable<InterfaceType>
{
public:
    std::int64_t timestampUs() const override { return m_timestampUs; }
    std::int64_t durationUs() const override { return m_durationUs; }
    int count() const override { return (int) m_items.size(); }

    const Item* at(int index) const override
    {
        if (index < 0 || index >= count())
            return nullptr;
        return shareToPtr(m_items[(size_t) index]).releasePtr();
    }

    void setTimestampUs(std::int64_t timestampUs) { m_timestampUs = timestampUs; }
    void setDurationUs(std::int64_t durationUs) { m_durationUs = durationUs; }
    void addItem(const Item* item) { m_items.push_back(shareToPtr(item)); }
    /** Room for that many items in all, so that adding them allocates once. */
    void reserveItems(std::size_t count) { m_items.reserve(count); }
    void addItem(const Ptr<const Item>& item) { m_items.push_back(item); }

private:
    std::int64_t m_timestampUs = 0;
    std::int64_t m_durationUs = 0;
    std::vector<Ptr<const Item>> m_items;
};

class EventMetadataPacket: public MetadataPacketBase<IEventMetadataPacket, IEventMetadata>
{
};

class ObjectMetadataPacket: public MetadataPacketBase<IObjectMetadataPacket, IObjectMetadata>
{
};

} // namespace nx::sdk::analytics
