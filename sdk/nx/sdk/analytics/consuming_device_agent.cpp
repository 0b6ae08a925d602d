/*
 * Stands between the host's calls and the hooks of a derived device agent. A data packet is
 * checked, handed to the hook of its kind and, once a handler is known to be installed, followed
 * by a pull whose packets go through pushMetadataPacket() to that handler. A settings delivery is
 * read into a local map, swapped into the store and only then announced through
 * settingsReceived(). One mutex covers the handler and the store: the hooks run without it, so
 * they may call settingValue() or push metadata, while the handler takes each packet with it held.
 */
#include <nx/sdk/analytics/consuming_device_agent.h>

#include <string>
#include <utility>

#include <nx/sdk/analytics/detail/boundary.h>
#include <nx/sdk/analytics/detail/print_prefix.h>
#include <nx/sdk/analytics/detail/settings_delivery.h>
#include <nx/sdk/result_helpers.h>

#include "diagnostics/log.h"

namespace nx::sdk::analytics {

namespace {

// A null device info and a null id both become empty text; building a std::string from a null
// pointer would be undefined.
std::string deviceIdOf(const IDeviceInfo* deviceInfo)
{
    if (!deviceInfo)
        return std::string();
    const char* const id = deviceInfo->id();
    return id ? id : std::string();
}

} // namespace

// Initialisers run in the order the fields are declared. m_printPrefix is built from m_deviceId,
// so m_deviceId must stay declared before it.
ConsumingDeviceAgent::ConsumingDeviceAgent(const IDeviceInfo* deviceInfo, bool enableOutput):
    m_enableOutput(enableOutput),
    m_deviceId(deviceIdOf(deviceInfo)),
    m_printPrefix(detail::objectPrintPrefix("device", m_deviceId.c_str()))
{
    zelvaron::diagnostics::LogLine(m_printPrefix)
        << "Created nx::sdk::analytics::ConsumingDeviceAgent @" << static_cast<const void*>(this)
        << " for device " << m_deviceId;
    if (!deviceInfo)
        detail::logError(m_printPrefix, "ConsumingDeviceAgent", "no device info given");
}

ConsumingDeviceAgent::~ConsumingDeviceAgent()
{
    zelvaron::diagnostics::LogLine(m_printPrefix)
        << "Destroyed nx::sdk::analytics::ConsumingDeviceAgent @" << static_cast<const void*>(this);
}

void ConsumingDeviceAgent::doSetSettings(
    Result<const ISettingsResponse*>* outResult, const IStringMap* settings)
{
    if (!outResult)
        return;
    callGuarded(outResult, "doSetSettings",
        [&]()
        {
            // Filled before the lock is taken, so an unreadable delivery never touches m_settings.
            detail::SettingsMap delivered;
            if (!detail::readStringMap(settings, &delivered))
            {
                detail::setError(outResult, ErrorCode::invalidParams, "Settings are invalid",
                    m_printPrefix, "doSetSettings");
                return;
            }
            // Made before the swap, because afterwards delivered holds the previous settings.
            const std::string receivedText =
                m_enableOutput ? detail::receivedSettingsText(delivered) : std::string();
            {
                // The block ends the lock before settingsReceived() runs. std::mutex is not
                // recursive, so an override calling settingValue() would otherwise block on its
                // own thread.
                const std::lock_guard<std::mutex> lock(m_mutex);
                m_settings.swap(delivered);
            }
            if (m_enableOutput)
                zelvaron::diagnostics::LogLine(m_printPrefix) << receivedText;
            detail::passResultOn(outResult, settingsReceived(), m_printPrefix, "doSetSettings");
        });
}

void ConsumingDeviceAgent::doGetPluginSideSettings(
    Result<const ISettingsResponse*>* outResult) const
{
    if (outResult)
        *outResult = Result<const ISettingsResponse*>();
}

void ConsumingDeviceAgent::doGetManifest(Result<const IString*>* outResult) const
{
    callGuarded(outResult, "doGetManifest",
        [&]()
        {
            *outResult = makeTextResult(manifestString());
        });
}

void ConsumingDeviceAgent::setHandler(IDeviceAgent::IHandler* handler)
{
    Ptr<IDeviceAgent::IHandler> previous = shareToPtr(handler);
    {
        // Waits for a packet being handed over in pushMetadataPacket(), which keeps the same lock
        // during handleMetadata().
        const std::lock_guard<std::mutex> lock(m_mutex);
        std::swap(m_handler, previous);
    }
    // The previous handler is released here, outside the lock: its release may run host code.
}

void ConsumingDeviceAgent::doPushDataPacket(Result<void>* outResult, IDataPacket* dataPacket)
{
    if (!outResult)
        return;
    static constexpr const char* kOperation = "doPushDataPacket";
    callGuarded(outResult, kOperation,
        [&]()
        {
            *outResult = Result<void>();
            // Returns void, so "return refuse(...)" fills the result and leaves the body in one
            // statement.
            const auto refuse =
                [&](Refusal refusal, ErrorCode errorCode, const std::string& message)
            {
                refuseDataPacket(outResult, refusal, errorCode, message);
            };

            if (!dataPacket)
                return refuse(Refusal::nullPacket, ErrorCode::invalidParams, "dataPacket is null");
            const std::int64_t timestampUs = dataPacket->timestampUs();
            if (timestampUs < 0)
            {
                return refuse(Refusal::invalidTimestamp, ErrorCode::invalidParams,
                    "dataPacket has invalid timestamp: " + std::to_string(timestampUs));
            }

            // The first interface the packet answers to decides; a packet that answers to two
            // reaches the earlier hook only.
            if (const auto packet = queryInterfacePtr<ICompressedVideoPacket>(dataPacket))
            {
                if (!pushCompressedVideoFrame(packet.get()))
                {
                    return refuse(Refusal::compressedHookFailed, ErrorCode::otherError,
                        "pushCompressedVideoFrame() failed.");
                }
            }
            else if (const auto frame = queryInterfacePtr<IUncompressedVideoFrame>(dataPacket))
            {
                if (!pushUncompressedVideoFrame(frame.get()))
                {
                    return refuse(Refusal::uncompressedHookFailed, ErrorCode::otherError,
                        "pushUncompressedVideoFrame() failed.");
                }
            }
            else if (const auto custom = queryInterfacePtr<ICustomMetadataPacket>(dataPacket))
            {
                if (!pushCustomMetadataPacket(custom.get()))
                {
                    return refuse(Refusal::customHookFailed, ErrorCode::otherError,
                        "pushCustomMetadataPacket() failed.");
                }
            }
            else
            {
                return refuse(Refusal::unsupportedKind, ErrorCode::invalidParams,
                    "Unsupported frame supplied; ignored.");
            }

            // Tested after the hook, so a derived agent sees frames even before a handler is
            // installed. The flag is a snapshot: if setHandler(nullptr) comes in between,
            // processMetadataPacket() drops the pulled packets while this entry still answers
            // success.
            bool hasHandler = false;
            {
                const std::lock_guard<std::mutex> lock(m_mutex);
                hasHandler = (bool) m_handler;
            }
            if (!hasHandler)
            {
                return refuse(
                    Refusal::noHandler, ErrorCode::internalError, "setHandler() was not called.");
            }

            // Owns what the hook puts in, so leaving the body by a refusal or an exception
            // releases the packets still in it.
            std::vector<Ptr<IMetadataPacket>> packets;
            const bool pulled = pullMetadataPackets(&packets);
            if (!pulled)
            {
                return refuse(
                    Refusal::pullFailed, ErrorCode::otherError, "pullMetadataPackets() failed.");
            }
            for (Ptr<IMetadataPacket>& packet: packets)
            {
                // Null entries are skipped here because pushMetadataPacket() would log each as an
                // error. releasePtr() empties the entry, so the vector does not release the packet
                // a second time.
                if (packet)
                    pushMetadataPacket(packet.releasePtr()); //< Never throws; takes the reference.
            }
        });
}

void ConsumingDeviceAgent::refuseDataPacket(Result<void>* outResult, Refusal refusal,
    ErrorCode errorCode, const std::string& message) noexcept
{
    // exchange() gives the old value and sets the flag in one step, so of several threads refusing
    // for the same reason just one logs. The flags are not cleared: after a timestamp of -5 is
    // logged, a later -9 is answered without a line.
    if (!m_refusalLogged[(size_t) refusal].exchange(true))
        detail::logError(m_printPrefix, "doPushDataPacket", message);
    detail::fillError(outResult, errorCode, message);
}

void ConsumingDeviceAgent::pushMetadataPacket(IMetadataPacket* metadataPacket)
{
    detail::runGuarded(
        [this]()
        {
            return m_printPrefix;
        },
        "pushMetadataPacket",
        [&]()
        {
            // Adopted first, so that the reference goes whatever happens below.
            const Ptr<IMetadataPacket> packet(metadataPacket);
            if (!packet)
            {
                detail::logError(m_printPrefix, "pushMetadataPacket", "null metadata packet");
                return;
            }
            const std::int64_t timestampUs = packet->timestampUs();
            if (timestampUs < 0)
            {
                zelvaron::diagnostics::LogLine(m_printPrefix)
                    << "pushMetadataPacket(): ASSERTION FAILED: "
                    << "metadataPacket->timestampUs() >= 0 (timestampUs " << timestampUs << ")";
            }
            // Held through handleMetadata(), so setHandler() cannot return while the old handler
            // is still taking a packet. A handler must therefore not call setHandler() from inside
            // that call: it would wait for itself.
            const std::lock_guard<std::mutex> lock(m_mutex);
            processMetadataPacket(packet.get());
        });
}

void ConsumingDeviceAgent::processMetadataPacket(IMetadataPacket* metadataPacket)
{
    if (!m_handler)
    {
        zelvaron::diagnostics::LogLine(m_printPrefix)
            << "processMetadataPacket"
            << "(): "
            << "INTERNAL ERROR: setHandler() was not called; ignoring the packet";
        return;
    }
    // The packet is only lent: pushMetadataPacket() drops its reference afterwards, so a handler
    // that keeps the packet needs a reference of its own.
    m_handler->handleMetadata(metadataPacket);
}

bool ConsumingDeviceAgent::pushCompressedVideoFrame(const ICompressedVideoPacket* /*videoPacket*/)
{
    return true;
}

bool ConsumingDeviceAgent::pushUncompressedVideoFrame(const IUncompressedVideoFrame* /*videoFrame*/)
{
    return true;
}

bool ConsumingDeviceAgent::pushCustomMetadataPacket(
    const ICustomMetadataPacket* /*customMetadataPacket*/)
{
    return true;
}

bool ConsumingDeviceAgent::pullMetadataPackets(
    std::vector<Ptr<IMetadataPacket>>* /*metadataPackets*/)
{
    return true;
}

Result<const ISettingsResponse*> ConsumingDeviceAgent::settingsReceived()
{
    return Result<const ISettingsResponse*>();
}

std::string ConsumingDeviceAgent::settingValue(const std::string& name) const
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    const auto it = m_settings.find(name);
    // Copied while the lock is held, since a delivery may swap the map right after. A missing name
    // and a stored empty value give the same answer.
    return it == m_settings.end() ? std::string() : it->second;
}

} // namespace nx::sdk::analytics
