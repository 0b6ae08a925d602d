// A stand-in analytics plug-in for the host's tests, built from the SDK interfaces and the SDK
// layer's header-only value classes (strings, maps, settings responses, metadata and packets);
// not from its Plugin and Engine base classes, which write the product's log, while this one
// journals every call of the host's instead.
//
// For every frame an agent accepts, its worker thread pushes one event packet and one object
// packet with fixed contents, stamped with the frame's timestamp. The event's description
// carries the agent's last device settings ("settings: name=value;..."), so settings delivery
// shows in the output. Everything the host does to it is appended to "fake_plugin.log" in the
// working directory of the time it was loaded, or to the file ZELVARON_FAKE_JOURNAL names (the
// journal), one line per step, and at unload the journal gets the number of its objects still
// alive, so tests can check release order and leaks.
//
// The device setting "fakeMode" switches an agent's behaviour:
//   normal          the fixed packets
//   silent          accepts frames, pushes nothing
//   undeclaredType  the event carries a type id its manifest does not declare
//   refuseFrames    every frame is refused with error -100 "fake: frame refused"
//   unknownPacket   pushes a packet that is neither an event nor an object packet
//   refuseSettings  the settings call itself fails with -1001 "fake: settings refused"
//   settingErrors   the settings are taken, but the response reports an error for "fakeMode"
//   leak            like normal, but keeps an extra reference to every event packet
// The engine setting "fakeEngineMode" set to "refuseSettings" makes the engine's settings fail.
//
// Built with ZELVARON_FAKE_WITHOUT_LIB_CONTEXT it lacks the export nxLibContext.

#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <nx/sdk/analytics/i_device_agent.h>
#include <nx/sdk/analytics/i_engine.h>
#include <nx/sdk/analytics/i_metadata_packet.h>
#include <nx/sdk/analytics/i_plugin.h>
#include <nx/sdk/analytics/metadata.h>
#include <nx/sdk/attribute.h>
#include <nx/sdk/i_lib_context.h>
#include <nx/sdk/library_exports.h>
#include <nx/sdk/ptr.h>
#include <nx/sdk/ref_countable.h>
#include <nx/sdk/settings_response.h>
#include <nx/sdk/string.h>

namespace zelvaron::host::fake {

namespace {

using namespace nx::sdk;
using namespace nx::sdk::analytics;

std::string journalPath()
{
    if (const char* const path = std::getenv("ZELVARON_FAKE_JOURNAL"); path && *path)
        return path;
    char directory[4096];
    if (!getcwd(directory, sizeof(directory)))
        return "fake_plugin.log";
    return std::string(directory) + "/fake_plugin.log";
}

// Fixed when the library loads: a library kept loaded until the process ends must not write
// its last line into whatever directory the process has moved to by then.
const std::string g_journalPath = journalPath();
std::mutex g_journalMutex;
std::atomic<int> g_liveObjects{0};

// Not std::to_string: its digit table is a unique global symbol, and a library holding one is
// never unloaded by dlclose, which would hide the unload check from the tests.
std::string decimal(long long value)
{
    char buffer[32];
    std::snprintf(buffer, sizeof(buffer), "%lld", value);
    return buffer;
}

void journal(const std::string& line)
{
    const std::lock_guard<std::mutex> lock(g_journalMutex);
    if (FILE* const file = std::fopen(g_journalPath.c_str(), "a"))
    {
        std::fprintf(file, "%s\n", line.c_str());
        std::fclose(file);
    }
}

class FakeLibContext: public ILibContext
{
public:
    const char* name() const override
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        return m_name.c_str();
    }

    void setName(const char* name) override
    {
        {
            const std::lock_guard<std::mutex> lock(m_mutex);
            m_name = name ? name : "";
        }
        journal(std::string("context named ") + (name ? name : "(null)"));
    }

    IRefCountableRegistry* refCountableRegistry() const override
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        return m_registry.get();
    }

    void setRefCountableRegistry(IRefCountableRegistry* registry) override
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_registry = shareToPtr(registry);
    }

    void notifyCreated(const IRefCountable* object)
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        if (m_registry)
            m_registry->notifyCreated(object, 1);
    }

    void notifyDestroyed(const IRefCountable* object)
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        if (m_registry)
            m_registry->notifyDestroyed(object, 0);
    }

private:
    mutable std::mutex m_mutex;
    std::string m_name = "unnamed_lib_context";
    Ptr<IRefCountableRegistry> m_registry;
};

FakeLibContext g_context;

/**
 * Every object the fake hands out counts itself and reports to the host's registry: Base is an
 * SDK layer class, or RefCountable of an interface for the fake's own objects.
 */
template <class Base>
class Counted: public Base
{
public:
    template <class... Args>
    explicit Counted(Args&&... args): Base(std::forward<Args>(args)...)
    {
        ++g_liveObjects;
        g_context.notifyCreated(this);
    }

    ~Counted() override
    {
        g_context.notifyDestroyed(this);
        --g_liveObjects;
    }
};

// Declared after everything it reads, so that it is destroyed first, when the library unloads.
struct UnloadCheck
{
    ~UnloadCheck() { journal("unload: live objects " + decimal(g_liveObjects.load())); }
};

std::mutex g_leakedMutex;

/**
 * Where deliberately leaked objects stay reachable, so that a leak check of the whole process
 * sees them as held rather than lost. Made on first use only: a library that leaks is kept
 * loaded by the host, one that does not is unloaded and must leave no allocation behind.
 */
void keepLeaked(const IRefCountable* object)
{
    const std::lock_guard<std::mutex> lock(g_leakedMutex);
    static auto* const leaked = new std::vector<const IRefCountable*>();
    leaked->push_back(object);
}

/** Neither an event nor an object packet. */
class FakePlainPacket: public Counted<RefCountable<IMetadataPacket>>
{
public:
    explicit FakePlainPacket(std::int64_t timestampUs): m_timestampUs(timestampUs) {}
    std::int64_t timestampUs() const override { return m_timestampUs; }
    std::int64_t durationUs() const override { return 0; }

private:
    const std::int64_t m_timestampUs;
};

using Entries = std::vector<std::pair<std::string, std::string>>;

Entries copyEntries(const IStringMap* map)
{
    Entries entries;
    if (!map)
        return entries;
    for (int i = 0; i < map->count(); ++i)
    {
        const char* const key = map->key(i);
        const char* const value = map->value(i);
        entries.emplace_back(key ? key : "(null)", value ? value : "(null)");
    }
    return entries;
}

std::string entriesText(const Entries& entries)
{
    std::string text;
    for (const auto& [name, value]: entries)
        text += (text.empty() ? "" : ";") + name + "=" + value;
    return text;
}

std::string valueOf(const Entries& entries, const std::string& name)
{
    for (const auto& [key, value]: entries)
    {
        if (key == name)
            return value;
    }
    return {};
}

template <class Value>
void fail(Result<Value>* outResult, ErrorCode code, const std::string& message)
{
    outResult->errorCode = code;
    outResult->errorMessage = makePtr<Counted<String>>(message).releasePtr();
}

void setText(Result<const IString*>* outResult, const char* text)
{
    outResult->value = makePtr<Counted<String>>(text).releasePtr();
}

/** A settings response with no values, no model and the given errors. */
void respond(Result<const ISettingsResponse*>* outResult, const Entries& errors = {})
{
    auto response = makePtr<Counted<SettingsResponse>>();
    for (const auto& [name, message]: errors)
        response->setError(name, message);
    outResult->value = response.releasePtr();
}

constexpr const char* kPluginManifest = R"json({
    "id": "zelvaron.fake",
    "name": "Fake Plugin",
    "description": "A plug-in for testing the host",
    "version": "0.0.1",
    "vendor": "Zelvaron tests",
    "engineSettingsModel": {
        "type": "Settings",
        "items": [
            {
                "type": "GroupBox",
                "caption": "Engine settings",
                "items": [
                    {"type": "SpinBox", "name": "ServicePort", "caption": "Service Port",
                        "defaultValue": 9911, "minValue": 1024, "maxValue": 65535},
                    {"type": "GroupBox", "caption": "Inner", "items": [
                        {"type": "CheckBox", "name": "fakeFlag", "defaultValue": false}
                    ]}
                ]
            }
        ]
    }
})json";

constexpr const char* kEngineManifest = R"json({
    "capabilities": "",
    "streamTypeFilter": "compressedVideo",
    "preferredStream": "primary",
    "deviceAgentSettingsModel": {
        "type": "Settings",
        "items": [
            {
                "type": "GroupBox",
                "caption": "Fake settings",
                "items": [
                    {"type": "ComboBox", "name": "fakeMode", "defaultValue": "normal"},
                    {"type": "CheckBox", "name": "fakeCheck", "defaultValue": true, "value": true},
                    {"type": "Separator"},
                    {"type": "DoubleSpinBox", "name": "fakeRatio", "defaultValue": 0.25},
                    {"type": "SpinBox", "name": "fakeOffset", "defaultValue": -5}
                ]
            }
        ],
        "sections": [
            {
                "type": "Section",
                "caption": "ROI",
                "items": [
                    {"type": "GroupBox", "caption": "Polygons", "items": [
                        {"type": "Repeater", "count": 2, "template": {
                            "type": "GroupBox", "caption": "Polygon #", "items": [
                                {"type": "PolygonFigure", "name": "polygon#.figure"}
                            ]
                        }}
                    ]}
                ]
            }
        ]
    }
})json";

constexpr const char* kDeviceAgentManifest = R"json({
    "eventTypes": [{"id": "zelvaron.fake.evt_frame", "name": "Frame"}],
    "objectTypes": [{"id": "zelvaron.fake.obj_box", "name": "Box"}]
})json";

class FakeDeviceAgent: public Counted<RefCountable<IConsumingDeviceAgent>>
{
public:
    explicit FakeDeviceAgent(std::string deviceId): m_deviceId(std::move(deviceId))
    {
        journal("agent created " + m_deviceId);
        m_worker = std::thread(
            [this]()
            {
                run();
            });
    }

    ~FakeDeviceAgent() override
    {
        {
            const std::lock_guard<std::mutex> lock(m_mutex);
            m_stopping = true;
        }
        m_wake.notify_all();
        m_worker.join();
        journal("agent destroyed " + m_deviceId);
    }

    void doSetSettings(
        Result<const ISettingsResponse*>* outResult, const IStringMap* settings) override
    {
        const Entries entries = copyEntries(settings);
        journal("device settings " + m_deviceId + ": " + entriesText(entries));
        const std::string mode = valueOf(entries, "fakeMode");
        if (mode == "refuseSettings")
            return fail(outResult, ErrorCode::invalidParams, "fake: settings refused");
        {
            const std::lock_guard<std::mutex> lock(m_mutex);
            m_mode = mode.empty() ? "normal" : mode;
            m_settingsText = entriesText(entries);
        }
        Entries errors;
        if (mode == "settingErrors")
            errors.emplace_back("fakeMode", "fake: not a mode it likes");
        respond(outResult, errors);
    }

    void doGetPluginSideSettings(Result<const ISettingsResponse*>* outResult) const override
    {
        respond(outResult);
    }

    void doGetManifest(Result<const IString*>* outResult) const override
    {
        setText(outResult, kDeviceAgentManifest);
    }

    void setHandler(IHandler* handler) override
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_handler = shareToPtr(handler);
    }

    void doSetNeededMetadataTypes(Result<void>*, const IMetadataTypes*) override {}

    void doPushDataPacket(Result<void>* outResult, IDataPacket* dataPacket) override
    {
        if (!dataPacket || dataPacket->timestampUs() < 0)
            return fail(outResult, ErrorCode::invalidParams, "dataPacket has invalid timestamp");
        const auto frame = queryInterfacePtr<ICompressedVideoPacket>(dataPacket);
        if (!frame)
            return fail(
                outResult, ErrorCode::invalidParams, "Unsupported frame supplied; ignored.");
        if (std::string(frame->codec()) != "h264" || frame->dataSize() <= 0 || !frame->data())
        {
            return fail(
                outResult, ErrorCode::invalidParams, "fake: expected an h264 frame with data");
        }

        const std::lock_guard<std::mutex> lock(m_mutex);
        if (m_mode == "refuseFrames")
            return fail(outResult, ErrorCode::otherError, "fake: frame refused");
        if (!m_handler)
            return fail(outResult, ErrorCode::otherError, "setHandler() was not called.");
        m_frames.push_back(frame->timestampUs());
        m_wake.notify_all();
    }

private:
    struct Work
    {
        std::int64_t timestampUs = 0;
        std::string mode;
        std::string settingsText;
        Ptr<IHandler> handler;
    };

    void run()
    {
        std::int64_t frameNumber = 0;
        for (;;)
        {
            Work work;
            {
                std::unique_lock<std::mutex> lock(m_mutex);
                m_wake.wait(lock,
                    [this]()
                    {
                        return m_stopping || !m_frames.empty();
                    });
                // Queued frames are still answered when the agent stops, so a run's output
                // does not depend on how fast the worker was.
                if (m_frames.empty())
                    return;
                work = {m_frames.front(), m_mode, m_settingsText, m_handler};
                m_frames.pop_front();
            }
            emit(work, ++frameNumber);
        }
    }

    void emit(const Work& work, std::int64_t frameNumber) const
    {
        if (work.mode == "silent")
            return;
        if (work.mode == "unknownPacket")
        {
            const auto packet = makePtr<FakePlainPacket>(work.timestampUs);
            work.handler->handleMetadata(packet.get());
            return;
        }

        const auto event = makePtr<Counted<EventMetadata>>();
        event->setTypeId(work.mode == "undeclaredType" ? "zelvaron.fake.evt_undeclared"
                                                       : "zelvaron.fake.evt_frame");
        event->setCaption("Fake event");
        event->setDescription("settings: " + work.settingsText);
        event->setIsActive(true);
        const auto eventPacket = makePtr<Counted<EventMetadataPacket>>();
        eventPacket->setTimestampUs(work.timestampUs);
        eventPacket->setDurationUs(300000);
        eventPacket->addItem(event.get());

        const auto object = makePtr<Counted<ObjectMetadata>>();
        object->setTypeId("zelvaron.fake.obj_box");
        object->setTrackId(Uuid{{0x0A, 0x1B, 0x2C, 0x3D, 0x4E, 0x5F, 0x60, 0x71, 0x82, 0x93, 0xA4,
            0xB5, 0xC6, 0xD7, 0xE8, 0xF9}});
        object->setBoundingBox(Rect{0.1F, 0.2F, 0.3F, 0.4F});
        object->addAttribute(
            makePtr<Counted<Attribute>>(IAttribute::Type::string, "label", "fake", 1.0F));
        object->addAttribute(makePtr<Counted<Attribute>>(
            IAttribute::Type::number, "frame", decimal(frameNumber), 0.5F));
        const auto objectPacket = makePtr<Counted<ObjectMetadataPacket>>();
        objectPacket->setTimestampUs(work.timestampUs);
        objectPacket->setDurationUs(100000);
        objectPacket->addItem(object.get());

        if (work.mode == "leak")
            keepLeaked(shareToPtr(eventPacket.get()).releasePtr());

        work.handler->handleMetadata(eventPacket.get());
        work.handler->handleMetadata(objectPacket.get());
    }

private:
    const std::string m_deviceId;
    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_stopping = false;
    std::deque<std::int64_t> m_frames;
    std::string m_mode = "normal";
    std::string m_settingsText;
    Ptr<IHandler> m_handler;
    std::thread m_worker;
};

class FakeEngine: public Counted<RefCountable<IEngine>>
{
public:
    FakeEngine() { journal("engine created"); }
    ~FakeEngine() override { journal("engine destroyed"); }

    void setEngineInfo(const IEngineInfo* engineInfo) override
    {
        journal(std::string("engine info ") + (engineInfo ? engineInfo->id() : "(null)"));
    }

    void doSetSettings(
        Result<const ISettingsResponse*>* outResult, const IStringMap* settings) override
    {
        const Entries entries = copyEntries(settings);
        journal("engine settings: " + entriesText(entries));
        if (valueOf(entries, "fakeEngineMode") == "refuseSettings")
            return fail(outResult, ErrorCode::invalidParams, "fake: engine settings refused");
        respond(outResult);
    }

    void doGetPluginSideSettings(Result<const ISettingsResponse*>* outResult) const override
    {
        respond(outResult);
    }

    void doGetManifest(Result<const IString*>* outResult) const override
    {
        setText(outResult, kEngineManifest);
    }

    bool isCompatible(const IDeviceInfo*) const override { return true; }

    void doObtainDeviceAgent(
        Result<IDeviceAgent*>* outResult, const IDeviceInfo* deviceInfo) override
    {
        if (!deviceInfo)
            return fail(outResult, ErrorCode::invalidParams, "fake: no device information");
        outResult->value = makePtr<FakeDeviceAgent>(deviceInfo->id()).releasePtr();
    }

    void doExecuteAction(Result<void>*, const char*, const IStringMap*) override {}

    void setHandler(IHandler* handler) override
    {
        journal(handler ? "engine handler set" : "engine handler cleared");
        m_handler = shareToPtr(handler);
    }

private:
    Ptr<IHandler> m_handler;
};

class FakePlugin: public Counted<RefCountable<nx::sdk::analytics::IPlugin>>
{
public:
    FakePlugin() { journal("plugin created"); }
    ~FakePlugin() override { journal("plugin destroyed"); }

    void setUtilityProvider(IUtilityProvider* utilityProvider) override
    {
        journal(utilityProvider ? "utility provider set" : "utility provider cleared");
        m_utilityProvider = shareToPtr(utilityProvider);
    }

    void doGetManifest(Result<const IString*>* outResult) const override
    {
        setText(outResult, kPluginManifest);
    }

    void doCreateEngine(Result<IEngine*>* outResult) override
    {
        outResult->value = makePtr<FakeEngine>().releasePtr();
    }

private:
    Ptr<IUtilityProvider> m_utilityProvider;
};

UnloadCheck g_unloadCheck;

} // namespace

} // namespace zelvaron::host::fake

extern "C" {

__attribute__((visibility("default"))) nx::sdk::IPlugin* createNxPlugin()
{
    return nx::sdk::makePtr<zelvaron::host::fake::FakePlugin>().releasePtr();
}

__attribute__((visibility("default"))) const char* nxSdkVersion()
{
    return "4.1.0 fake";
}

#if !defined(ZELVARON_FAKE_WITHOUT_LIB_CONTEXT)
__attribute__((visibility("default"))) nx::sdk::ILibContext* nxLibContext()
{
    return &zelvaron::host::fake::g_context;
}
#endif

} // extern "C"
