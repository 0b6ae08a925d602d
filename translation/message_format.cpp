#include "translation/message_format.h"

namespace nx::vms_server_plugins::analytics::sample {

std::string subscriptionPrefixFor(const std::string& deviceId)
{
    const std::string_view innerId = deviceId.size() >= 2
        ? std::string_view(deviceId).substr(1, deviceId.size() - 2)
        : std::string_view();

    // Made with string operations rather than snprintf, so that no length of id can overrun
    // anything; the cut below keeps what the fixed buffer would hold.
    std::string prefix(kCameraPrefixHead);
    prefix += innerId;
    prefix += '"';

    if (prefix.size() > kSubscriptionPrefixBufferSize - 1)
        prefix.resize(kSubscriptionPrefixBufferSize - 1);
    return prefix;
}

std::optional<std::string_view> cameraIdOf(std::string_view frame)
{
    if (frame.substr(0, kCameraPrefixHead.size()) != kCameraPrefixHead)
        return std::nullopt;
    const std::size_t end = frame.find('"', kCameraPrefixHead.size());
    if (end == std::string_view::npos)
        return std::nullopt;
    return frame.substr(kCameraPrefixHead.size(), end - kCameraPrefixHead.size());
}

bool isEventMessage(const nlohmann::json& message)
{
    return message.is_object() && message.contains(member::kEvent);
}

bool isMetaMessage(const nlohmann::json& message)
{
    return message.is_object() && message.contains(member::kMeta);
}

} // namespace nx::vms_server_plugins::analytics::sample
