/*
 * Runs one session with a plug-in library: creates the plug-in, its engine and a device agent per
 * camera, hands them settings and frames, and lets them go again. start() takes these steps in
 * order, since an agent comes from the engine and the engine from the plug-in. Handlers given to
 * the engine and the agents share one dispatcher through the session context, and observers and
 * reports go through it too. A step that fails throws HostError, and release() then drops whatever
 * had been created.
 */
#include "host/plugin_host.h"

#include "host/call_outcome.h"
#include "host/host_object.h"

namespace zelvaron::host {

using nx::sdk::kCreatePluginFuncName;
using nx::sdk::makePtr;
using nx::sdk::queryInterfacePtr;
using nx::sdk::toPtr;
using nx::sdk::analytics::IConsumingDeviceAgent;
using nx::sdk::analytics::IEngine;
using nx::sdk::analytics::IPlugin;

PluginHost::PluginHost(const std::string& libraryPath, HostReporter reporter):
    m_context(std::make_shared<SessionContext>(std::move(reporter))),
    m_library(std::make_unique<PluginLibrary>(libraryPath))
{}

PluginHost::~PluginHost()
{
    release();
}

// Works before start() as well, so an observer can be in place for the first packet. After
// release() the dispatcher is closed and ignores the observer.
void PluginHost::addObserver(IPacketObserver* observer)
{
    m_context->dispatcher->addObserver(observer);
}

void PluginHost::removeObserver(IPacketObserver* observer)
{
    m_context->dispatcher->removeObserver(observer);
}

void PluginHost::report(const std::string& message)
{
    m_context->dispatcher->report(message);
}

// The pointer is null both before createPlugin() and after release(), so a call at either time
// ends in a HostError instead of a null dereference.
IPlugin& PluginHost::livePlugin() const
{
    if (!m_plugin)
        throw HostError("the plug-in has not been created");
    return *m_plugin;
}

IEngine& PluginHost::liveEngine() const
{
    if (!m_engine)
        throw HostError("the engine has not been created");
    return *m_engine;
}

void PluginHost::createPlugin()
{
    // A plug-in created after release() would stay behind, as a second release() returns at once.
    if (m_released)
        throw HostError("the session has been released");
    const auto basePlugin = toPtr(m_library->createPlugin());
    if (!basePlugin)
        throw HostError(std::string(kCreatePluginFuncName) + "() returned null");
    auto plugin = queryInterfacePtr<IPlugin>(basePlugin);
    if (!plugin)
        throw HostError("the plug-in does not implement nx::sdk::analytics::IPlugin");

    m_utilityProvider = makePtr<UtilityProvider>(m_context->hostObjects);
    plugin->setUtilityProvider(m_utilityProvider.get());
    // Stored last: if a step above throws, livePlugin() still reports that there is no plug-in.
    m_plugin = std::move(plugin);
}

nlohmann::ordered_json PluginHost::pluginManifest() const
{
    auto result = livePlugin().manifest();
    return takeManifest(result, "plug-in");
}

void PluginHost::createEngine(const std::string& engineId)
{
    auto result = livePlugin().createEngine();
    auto engine = toPtr(result.value);
    // The smart pointer owns the engine now; clearing the raw one keeps the result from carrying a
    // second claim to it. The outcome is checked before the null test, so a refusal is reported
    // with the plug-in's own error.
    result.value = nullptr;
    const CallOutcome outcome = takeOutcomeOnly(result);
    if (!outcome.isOk())
        throw HostError("the plug-in cannot create an engine: " + outcome.describe());
    if (!engine)
        throw HostError("the plug-in created no engine");

    m_engineInfo =
        makePtr<EngineInfo>(m_context->hostObjects, engineId, m_library->contextName() + " engine");
    engine->setEngineInfo(m_engineInfo.get());
    m_engineHandler = makePtr<EngineHandler>(m_context->hostObjects, m_context->dispatcher);
    // The info and the handler are set before the engine is stored, so liveEngine() cannot return
    // an engine that lacks them.
    engine->setHandler(m_engineHandler.get());
    m_engine = std::move(engine);
}

nlohmann::ordered_json PluginHost::engineManifest() const
{
    auto result = liveEngine().manifest();
    return takeManifest(result, "engine");
}

SettingsOutcome PluginHost::deliverEngineSettings(const SettingValues& values)
{
    auto& engine = liveEngine();
    const auto map = makePtr<StringMap>(m_context->hostObjects, values);
    auto result = engine.setSettings(map.get());
    const SettingsOutcome outcome = takeSettingsOutcome(result);
    // Problems with settings are reported and returned, not thrown; start() ignores the return
    // value and carries on.
    reportSettingsProblems(*m_context->dispatcher, "engine", outcome);
    return outcome;
}

DeviceAgentConnection& PluginHost::addDeviceAgent(
    const std::string& deviceId, const std::string& name)
{
    auto& engine = liveEngine();
    const auto deviceInfo = makePtr<DeviceInfo>(m_context->hostObjects, deviceId, name);
    auto result = engine.obtainDeviceAgent(deviceInfo.get());
    const auto agent = toPtr(result.value);
    result.value = nullptr;
    const CallOutcome outcome = takeOutcomeOnly(result);
    if (!outcome.isOk())
    {
        throw HostError(
            "the engine refused a device agent for " + deviceId + ": " + outcome.describe());
    }
    if (!agent)
        throw HostError("the engine gave no device agent for " + deviceId);
    auto consuming = queryInterfacePtr<IConsumingDeviceAgent>(agent);
    if (!consuming)
        throw HostError("the device agent for " + deviceId + " is not a consuming device agent");

    auto handler =
        makePtr<MetadataHandler>(m_context->hostObjects, deviceId, m_context->dispatcher);
    // The handler is in place before the caller can deliver settings or push a frame, so packets
    // caused by either have somewhere to go.
    consuming->setHandler(handler.get());
    // The list holds pointers, so the returned reference survives later additions; it ends when
    // removeCamera() erases the entry.
    m_agents.push_back(std::make_unique<DeviceAgentConnection>(
        m_context, deviceId, std::move(consuming), std::move(handler)));
    return *m_agents.back();
}

void PluginHost::start(const StartupOptions& options)
{
    const bool overridesGiven =
        !options.engineSettingOverrides.empty() || !options.deviceSettingOverrides.empty();
    if (!options.deliverSettings && overridesGiven)
        report("setting values are not delivered: settings delivery is switched off");

    createPlugin();
    nlohmann::ordered_json engineSettingsModel;
    if (options.deliverSettings)
        engineSettingsModel = memberOrNull(pluginManifest(), "engineSettingsModel");

    // The engine settings model was read from the plug-in's manifest above, but its values need an
    // engine to go to.
    createEngine();
    MergedSettings deviceSettings;
    if (options.deliverSettings)
    {
        MergedSettings engineSettings =
            mergeSettings(settingDefaults(engineSettingsModel), options.engineSettingOverrides);
        for (const std::string& name: engineSettings.undeclared)
        {
            report("engine setting \"" + name
                + "\" is not declared in the plug-in manifest;"
                  " delivering it anyway");
        }
        deliverEngineSettings(engineSettings.values);

        // Device settings are declared in the engine's manifest, which is read only after the
        // engine has its own settings. Overrides without a declaration are reported and delivered
        // all the same.
        deviceSettings = mergeSettings(
            settingDefaults(memberOrNull(engineManifest(), "deviceAgentSettingsModel")),
            options.deviceSettingOverrides);
        for (const std::string& name: deviceSettings.undeclared)
        {
            report("device setting \"" + name
                + "\" is not declared in the engine manifest;"
                  " delivering it anyway");
        }
    }

    // Kept for addCamera(), so a camera added later starts with the same values. It stays unset
    // when delivery is off, and addCamera() then delivers none.
    if (options.deliverSettings)
        m_deviceSettings = deviceSettings.values;
    std::vector<std::string> cameraIds = options.cameraIds;
    if (cameraIds.empty())
        cameraIds.push_back(kDefaultCameraId);
    for (std::size_t i = 0; i < cameraIds.size(); ++i)
    {
        DeviceAgentConnection& agent =
            addDeviceAgent(cameraIds[i], "Camera " + std::to_string(i + 1));
        if (options.deliverSettings)
            agent.deliverSettings(deviceSettings.values);
    }
}

DeviceAgentConnection& PluginHost::addCamera(const std::string& deviceId)
{
    // Numbering goes on from the agents present: after a start with two cameras, the next is
    // "Camera 3".
    DeviceAgentConnection& agent =
        addDeviceAgent(deviceId, "Camera " + std::to_string(m_agents.size() + 1));
    if (m_deviceSettings)
        agent.deliverSettings(*m_deviceSettings);
    return agent;
}

// Ids are not checked for duplicates when agents are added, so all matches go: with cameras a, b,
// a, removing a returns 2. An unknown id returns 0.
std::size_t PluginHost::removeCamera(const std::string& deviceId)
{
    std::size_t removed = 0;
    for (auto it = m_agents.begin(); it != m_agents.end();)
    {
        if ((*it)->deviceId() != deviceId)
        {
            ++it;
            continue;
        }
        (*it)->release();
        // erase() returns the entry after the removed one, so the loop must not advance again
        // here.
        it = m_agents.erase(it);
        ++removed;
    }
    return removed;
}

void PluginHost::pushFrameToAll(std::int64_t timestampUs)
{
    for (const auto& agent: m_agents)
        agent->pushFrame(timestampUs);
}

void PluginHost::release()
{
    // An explicit release() is followed by the destructor's, which must find nothing left to do.
    if (m_released)
        return;
    m_released = true;

    for (const auto& agent: m_agents)
        agent->release();
    m_engine.reset();
    m_engineHandler.reset();
    m_engineInfo.reset();
    m_plugin.reset();
    m_utilityProvider.reset();
    // Closed after the plug-in's objects are let go, so packets pushed while the agents are
    // released can still reach the observers. Later ones are only counted, which the last check
    // below reads. Reports still work, because closing drops the observers but not the reporter.
    m_context->dispatcher->close();

    // Counted only now that the session's own references to the handlers, the engine info and the
    // utility provider are gone; earlier they would be counted as well.
    if (const int held = hostObjectsAlive(); held > 0)
    {
        report("the plug-in still holds " + std::to_string(held)
            + " of the host's objects after everything was released");
    }
    if (const int alive = m_library->liveObjectCount(); alive > 0)
    {
        report("the plug-in library counts " + std::to_string(alive)
            + " of its objects still alive after everything was released;"
              " it stays loaded");
    }
    if (const std::uint64_t late = m_context->dispatcher->packetsAfterClose(); late > 0)
        report(std::to_string(late) + " packets arrived after release and were dropped");
    m_library->unload();
}

} // namespace zelvaron::host
