#pragma once

#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <nx/sdk/analytics/i_data_packet.h>
#include <nx/sdk/analytics/i_engine_info.h>
#include <nx/sdk/i_device_info.h>
#include <nx/sdk/i_string_map.h>
#include <nx/sdk/i_utility_provider.h>
#include <nx/sdk/ref_countable.h>

namespace zelvaron::host {

/**
 * How many objects of one host session are alive. The session hands its objects to the plug-in
 * and, once it has released everything itself, reads this to see whether the plug-in still holds
 * any of them. Shared, so that an object outliving its session still has a counter to decrement.
 */
using LiveObjectCounter = std::shared_ptr<std::atomic<int>>;

inline LiveObjectCounter makeLiveObjectCounter()
{
    return std::make_shared<std::atomic<int>>(0);
}

/**
 * Base of every reference-counted object the host creates and hands to the plug-in. Counts
 * itself in the session's counter for as long as it lives; a null counter counts nothing.
 */
template <class InterfaceType>
class HostObject: public nx::sdk::RefCountable<InterfaceType>
{
protected:
    explicit HostObject(LiveObjectCounter counter): m_counter(std::move(counter))
    {
        if (m_counter)
            m_counter->fetch_add(1);
    }

    ~HostObject() override
    {
        if (m_counter)
            m_counter->fetch_sub(1);
    }

private:
    const LiveObjectCounter m_counter;
};

/**
 * What the host tells the plug-in an object is: the camera a device agent is asked for
 * (IDeviceInfo), or the engine itself (IEngineInfo). Immutable, so any thread may read it.
 */
template <class InfoInterface>
class IdentityInfo: public HostObject<InfoInterface>
{
public:
    IdentityInfo(LiveObjectCounter counter, std::string id, std::string name):
        HostObject<InfoInterface>(std::move(counter)),
        m_id(std::move(id)),
        m_name(std::move(name))
    {}

    const char* id() const override { return m_id.c_str(); }
    const char* name() const override { return m_name.c_str(); }

private:
    const std::string m_id;
    const std::string m_name;
};

using DeviceInfo = IdentityInfo<nx::sdk::IDeviceInfo>;
using EngineInfo = IdentityInfo<nx::sdk::analytics::IEngineInfo>;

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
    {}

    std::int64_t timestampUs() const override { return m_timestampUs; }
    const char* codec() const override { return m_codec.c_str(); }
    const char* data() const override { return m_data.empty() ? nullptr : m_data.data(); }
    int dataSize() const override { return static_cast<int>(m_data.size()); }

private:
    const std::int64_t m_timestampUs;
    const std::string m_codec;
    const std::string m_data;
};

/** The host's services for the plug-in; it offers none, but the plug-in must get and keep one. */
class UtilityProvider: public HostObject<nx::sdk::IUtilityProvider>
{
public:
    explicit UtilityProvider(LiveObjectCounter counter): HostObject(std::move(counter)) {}
};

/** Texts by name, in the order given; immutable, so the plug-in may read it from any thread. */
class StringMap: public HostObject<nx::sdk::IStringMap>
{
public:
    using Entries = std::vector<std::pair<std::string, std::string>>;

    StringMap(LiveObjectCounter counter, Entries entries):
        HostObject(std::move(counter)),
        m_entries(std::move(entries))
    {}

    int count() const override { return static_cast<int>(m_entries.size()); }

    const char* key(int index) const override
    {
        return inRange(index) ? m_entries[static_cast<std::size_t>(index)].first.c_str() : nullptr;
    }

    const char* value(int index) const override
    {
        return inRange(index) ? m_entries[static_cast<std::size_t>(index)].second.c_str() : nullptr;
    }

    const char* value(const char* key) const override
    {
        if (!key)
            return nullptr;
        for (const auto& [name, text]: m_entries)
        {
            if (name == key)
                return text.c_str();
        }
        return nullptr;
    }

private:
    bool inRange(int index) const
    {
        return index >= 0 && static_cast<std::size_t>(index) < m_entries.size();
    }

private:
    const Entries m_entries;
};

} // namespace zelvaron::host
