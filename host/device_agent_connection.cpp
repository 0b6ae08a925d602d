/*
 * Wraps the calls the host makes on one device agent. Each call first passes through liveAgent,
 * which turns use after release into a HostError, and then converts the SDK result into an outcome
 * that is both returned and, where it shows a problem, reported through the session's dispatcher.
 * Frames built here and packets made by callers share one path, so they are counted alike.
 */
#include "host/device_agent_connection.h"

#include "host/call_outcome.h"
#include "host/host_object.h"

namespace zelvaron::host {

namespace {

// An H.264 start code and the header of an IDR slice: enough to look like a frame, nothing to
// decode.
const std::string kFrameBytes("\x00\x00\x00\x01\x65\x88\x84\x00", 8);

} // namespace

DeviceAgentConnection::DeviceAgentConnection(std::shared_ptr<SessionContext> context,
    std::string deviceId, nx::sdk::Ptr<nx::sdk::analytics::IConsumingDeviceAgent> agent,
    nx::sdk::Ptr<MetadataHandler> handler):
    m_context(std::move(context)),
    m_deviceId(std::move(deviceId)),
    m_agent(std::move(agent)),
    m_handler(std::move(handler))
{}

nx::sdk::analytics::IConsumingDeviceAgent& DeviceAgentConnection::liveAgent() const
{
    if (!m_agent)
        throw HostError("the device agent for " + m_deviceId + " has been released");
    return *m_agent;
}

nlohmann::ordered_json DeviceAgentConnection::manifest() const
{
    auto result = liveAgent().manifest();
    return takeManifest(result, "device agent (" + m_deviceId + ")");
}

SettingsOutcome DeviceAgentConnection::deliverSettings(const SettingValues& values)
{
    auto& agent = liveAgent();
    // The map is held by this scope's reference while the agent reads it through a plain pointer.
    const auto map = nx::sdk::makePtr<StringMap>(m_context->hostObjects, values);
    auto result = agent.setSettings(map.get());
    const SettingsOutcome outcome = takeSettingsOutcome(result);
    reportSettingsProblems(*m_context->dispatcher, "camera " + m_deviceId, outcome);
    return outcome;
}

CallOutcome DeviceAgentConnection::pushFrame(std::int64_t timestampUs)
{
    // The local reference keeps the frame alive through the push and is dropped on return; an
    // agent that needs it longer must hold its own.
    const auto frame = nx::sdk::makePtr<CompressedVideoPacket>(
        m_context->hostObjects, timestampUs, "h264", kFrameBytes);
    return pushDataPacket(frame.get());
}

CallOutcome DeviceAgentConnection::pushDataPacket(nx::sdk::analytics::IDataPacket* packet)
{
    auto result = liveAgent().pushDataPacket(packet);
    const CallOutcome outcome = takeOutcome(result);
    if (outcome.isOk())
    {
        ++m_framesAccepted;
        return outcome;
    }
    ++m_framesRefused;
    // The record of refusals belongs to the session context, so a kind already seen on one camera
    // is not reported again for another. The counter above still rises each time.
    if (m_context->refusals.record(outcome))
    {
        m_context->dispatcher->report("camera " + m_deviceId + ": a frame was refused: "
            + outcome.describe() + " (further refusals of this kind are not reported)");
    }
    return outcome;
}

void DeviceAgentConnection::release()
{
    // The agent goes first, so the host's reference to the handler outlasts its reference to the
    // agent that calls it. Resetting an empty pointer does nothing, which makes a second call
    // harmless.
    m_agent.reset();
    m_handler.reset();
}

void reportSettingsProblems(
    PacketDispatcher& dispatcher, const std::string& whose, const SettingsOutcome& outcome)
{
    // The two checks are independent: an accepted delivery can still carry errors for single
    // settings, and each of those gets its own line.
    if (!outcome.isOk())
        dispatcher.report(whose + ": settings were refused: " + outcome.describe());
    for (const auto& [name, error]: outcome.errors)
        dispatcher.report(whose + ": setting \"" + name + "\": " + error);
}

} // namespace zelvaron::host
