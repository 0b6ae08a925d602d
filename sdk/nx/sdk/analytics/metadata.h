#pragma once

#include <cstddef>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <nx/sdk/analytics/i_metadata_packet.h>
#include <nx/sdk/attribute.h>
#include <nx/sdk/constant_text.h>
#include <nx/sdk/ptr.h>
#include <nx/sdk/ref_countable.h>

namespace nx::sdk::analytics {

namespace detail {

/**
 * References in order, the first kInline of them inside the holder: an object's few
 * attributes then cost no allocation of their own list.
 */
template <class T, std::size_t kInline>
class PtrList
{
public:
    std::size_t size() const { return m_size; }

    const Ptr<T>& operator[](std::size_t index) const
    {
        return index < kInline ? m_inline[index] : m_more[index - kInline];
    }

    void push_back(Ptr<T> item)
    {
        if (m_size < kInline)
            m_inline[m_size] = std::move(item);
        else
            m_more.push_back(std::move(item));
        ++m_size;
    }

    void reserve(std::size_t count)
    {
        if (count > kInline)
            m_more.reserve(count - kInline);
    }

private:
    std::size_t m_size = 0;
    Ptr<T> m_inline[kInline];
    std::vector<Ptr<T>> m_more;
};

} // namespace detail

/**
 * Value holders behind the metadata interfaces. Adding an attribute or an item takes a
 * reference of the container's own; the caller keeps the reference it had (or hands it over,
 * when it passes an rvalue Ptr). Getters that return ref-countable objects hand out a new
 * reference, as the interfaces say.
 */
template <class InterfaceType>
class MetadataBase: public RefCountable<InterfaceType>
{
public:
    const char* typeId() const override { return m_typeId; }
    float confidence() const override { return m_confidence; }
    int attributeCount() const override { return (int) m_attributes.size(); }

    const IAttribute* attribute(int index) const override
    {
        if (index < 0 || index >= attributeCount())
            return nullptr;
        return shareToPtr(m_attributes[(size_t) index]).releasePtr();
    }

    void setTypeId(const std::string& typeId)
    {
        auto own = std::make_unique<char[]>(typeId.size() + 1);
        std::memcpy(own.get(), typeId.c_str(), typeId.size() + 1);
        m_ownTypeId = std::move(own);
        m_typeId = m_ownTypeId.get();
    }
    /** A constant type id (the catalogue's), referred to instead of copied. */
    void setTypeId(ConstantText typeId) { m_typeId = typeId.text; }
    void setConfidence(float confidence) { m_confidence = confidence; }
    void addAttribute(const IAttribute* attribute)
    {
        m_attributes.push_back(shareToPtr(attribute));
    }
    void addAttribute(Ptr<const IAttribute> attribute)
    {
        m_attributes.push_back(std::move(attribute));
    }
    /** Room for that many attributes in all, so that adding them allocates at most once. */
    void reserveAttributes(std::size_t count) { m_attributes.reserve(count); }

private:
    // In this order, and the type id's copy a bare array: an object then takes 120 bytes, the
    // most that glibc's allocator keeps in its fast lists, which matters when a packet of
    // many objects is freed and the next one made.
    float m_confidence = 1.0F;
    const char* m_typeId = "";
    std::unique_ptr<char[]> m_ownTypeId;
    // Three hold what the plug-in attaches to an object: caption, plate and group.
    detail::PtrList<const IAttribute, 3> m_attributes;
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

template <class InterfaceType, class Item>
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
    void addItem(Ptr<const Item> item) { m_items.push_back(std::move(item)); }
    /** Room for that many items in all, so that adding them allocates once. */
    void reserveItems(std::size_t count) { m_items.reserve(count); }

private:
    std::int64_t m_timestampUs = 0;
    std::int64_t m_durationUs = 0;
    // Most packets of an analytics server's messages have four items or fewer.
    detail::PtrList<const Item, 4> m_items;
};

class EventMetadataPacket: public MetadataPacketBase<IEventMetadataPacket, IEventMetadata>
{};

class ObjectMetadataPacket: public MetadataPacketBase<IObjectMetadataPacket, IObjectMetadata>
{};

} // namespace nx::sdk::analytics
