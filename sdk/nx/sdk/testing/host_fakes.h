/*
 * Gives tests objects with fixed, predictable answers to pass into a plug-in, and handlers that
 * record what the plug-in passes back. The recording handlers append and copy under a mutex, so a
 * plug-in thread may deliver while the test reads. The broken map answers against the usual
 * expectations of a map, and release() drops the references that a result carries.
 */
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <type_traits>

#include <nx/sdk/analytics/i_data_packet.h>
#include <nx/sdk/analytics/i_device_agent.h>
#include <nx/sdk/analytics/i_engine.h>
#include <nx/sdk/analytics/i_engine_info.h>
#include <nx/sdk/i_device_info.h>
#include <nx/sdk/i_string_map.h>
#include <nx/sdk/ptr.h>
#include <nx/sdk/ref_countable.h>
#include <nx/sdk/result.h>

// For tests: minimal stand-ins for what the host hands a plug-in. Like every ref-countable
// object, each starts with one reference that belongs to its creator (use makePtr).

namespace zelvaron::testing {

namespace analytics = nx::sdk::analytics;
using nx::sdk::IDeviceInfo;
using nx::sdk::IStringMap;
using nx::sdk::Ptr;
using nx::sdk::RefCountable;
using nx::sdk::Result;
using nx::sdk::shareToPtr;

class FakeDeviceInfo: public RefCountable<IDeviceInfo>
{
public:
    // The object keeps its own copies of both strings, so the pointers from id() and name() stay
    // valid as long as the object lives.
    explicit FakeDeviceInfo(std::string id, std::string name = "camera"):
        m_id(std::move(id)),
        m_name(std::move(name))
    {}

    const char* id() const override { return m_id.c_str(); }
    const char* name() const override { return m_name.c_str(); }

private:
    const std::string m_id;
    const std::string m_name;
};

class FakeEngineInfo: public RefCountable<analytics::IEngineInfo>
{
public:
    explicit FakeEngineInfo(std::string id, std::string name = "engine"):
        m_id(std::move(id)),
        m_name(std::move(name))
    {}

    const char* id() const override { return m_id.c_str(); }
    const char* name() const override { return m_name.c_str(); }

private:
    const std::string m_id;
    const std::string m_name;
};

/** Answers only "nx::sdk::analytics::IDataPacket": a kind no device agent consumes. */
class FakeDataPacket: public RefCountable<analytics::IDataPacket>
{
public:
    explicit FakeDataPacket(std::int64_t timestampUs): m_timestampUs(timestampUs) {}
    std::int64_t timestampUs() const override { return m_timestampUs; }

private:
    const std::int64_t m_timestampUs;
};

class FakeCompressedVideoPacket: public RefCountable<analytics::ICompressedVideoPacket>
{
public:
    explicit FakeCompressedVideoPacket(std::int64_t timestampUs): m_timestampUs(timestampUs) {}

    std::int64_t timestampUs() const override { return m_timestampUs; }
    const char* codec() const override { return "h264"; }
    // There is no payload: the null pointer goes with a size of 0, so a consumer must check the
    // size before it reads.
    const char* data() const override { return nullptr; }
    int dataSize() const override { return 0; }

private:
    const std::int64_t m_timestampUs;
};

class FakeUncompressedVideoFrame: public RefCountable<analytics::IUncompressedVideoFrame>
{
public:
    explicit FakeUncompressedVideoFrame(std::int64_t timestampUs): m_timestampUs(timestampUs) {}

    std::int64_t timestampUs() const override { return m_timestampUs; }
    // The dimensions are fixed, and a frame carries nothing but them and its time.
    int width() const override { return 1920; }
    int height() const override { return 1080; }

private:
    const std::int64_t m_timestampUs;
};

class FakeCustomMetadataPacket: public RefCountable<analytics::ICustomMetadataPacket>
{
public:
    explicit FakeCustomMetadataPacket(std::int64_t timestampUs): m_timestampUs(timestampUs) {}

    std::int64_t timestampUs() const override { return m_timestampUs; }
    // As with the compressed packet, the data is null and its size 0; only the codec name and the
    // time can drive a consumer.
    const char* codec() const override { return "motion"; }
    const char* data() const override { return nullptr; }
    int dataSize() const override { return 0; }

private:
    const std::int64_t m_timestampUs;
};

/** Keeps every packet it is handed, with a reference of its own. Thread-safe. */
class RecordingDeviceAgentHandler: public RefCountable<analytics::IDeviceAgent::IHandler>
{
public:
    void handleMetadata(analytics::IMetadataPacket* metadataPacket) override
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        // The added reference keeps the packet alive after the caller drops its own, so a test can
        // inspect it later.
        m_packets.push_back(shareToPtr(metadataPacket));
    }

    std::vector<Ptr<analytics::IMetadataPacket>> packets() const
    {
        // The copy is made under the lock and holds a reference to each packet, so the caller can
        // walk it while more packets arrive.
        const std::lock_guard<std::mutex> lock(m_mutex);
        return m_packets;
    }

    size_t packetCount() const
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        return m_packets.size();
    }

    /** Polls until at least count packets have come or the timeout passes. */
    bool waitForPacketCount(
        size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const
    {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        // Each check takes the lock only for the count, and the sleep runs without it, so
        // deliveries are not held up. The count is read before the deadline: packets already there
        // succeed even with a zero timeout.
        while (packetCount() < count)
        {
            if (std::chrono::steady_clock::now() >= deadline)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return true;
    }

private:
    mutable std::mutex m_mutex;
    std::vector<Ptr<analytics::IMetadataPacket>> m_packets;
};

class RecordingEngineHandler: public RefCountable<analytics::IEngine::IHandler>
{
public:
    void handlePluginDiagnosticEvent(const char* caption, const char* description) override
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        // A std::string must not be built from a null pointer, so a missing text is recorded as an
        // empty one.
        m_events.emplace_back(caption ? caption : "", description ? description : "");
    }

    std::vector<std::pair<std::string, std::string>> events() const
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        return m_events;
    }

private:
    mutable std::mutex m_mutex;
    std::vector<std::pair<std::string, std::string>> m_events;
};

/** A host map whose key or value at one index is missing, or whose count is nonsense. */
class BrokenStringMap: public RefCountable<IStringMap>
{
public:
    // Each fault spoils one answer and leaves the others normal, so a test can tell which check
    // caught it.
    enum class Fault
    {
        nullKey,
        nullValue,
        negativeCount
    };
    explicit BrokenStringMap(Fault fault): m_fault(fault) {}

    // A loop up to -1 runs no rounds, but a conversion to an unsigned size would give a huge
    // number.
    int count() const override { return m_fault == Fault::negativeCount ? -1 : 2; }
    const char* key(int index) const override
    {
        // With nullKey the map answers "a" at 0 and null at 1, so a reader meets the fault after a
        // good entry.
        return m_fault == Fault::nullKey && index == 1 ? nullptr : (index == 0 ? "a" : "b");
    }
    const char* value(int index) const override
    {
        // With nullValue, index 0 still gives "1" and index 1 gives null, while both keys are
        // present.
        return m_fault == Fault::nullValue && index == 1 ? nullptr : "1";
    }
    // The lookup by key finds "1" whatever the key and the fault; faults show only to code that
    // goes by index.
    const char* value(const char*) const override { return "1"; }

private:
    const Fault m_fault;
};

/** Releases what a result carries, as the host does. */
template <class Value>
void release(const Result<Value>& result)
{
    // The result is const and keeps its pointers, so call this once for each result and do not use
    // them afterwards.
    if (result.errorMessage)
        result.errorMessage->releaseRef();
    // Result<void> has no value member, so this branch must be dropped at compile time; a plain if
    // would not compile for it.
    if constexpr (!std::is_void_v<Value>)
    {
        if (result.value)
            result.value->releaseRef();
    }
}

} // namespace zelvaron::testing
