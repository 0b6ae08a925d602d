#include "translation/message_format.h"

#include <string_view>

namespace nx::vms_server_plugins::analytics::sample {

std::string subscriptionPrefixFor(const std::string& deviceId)
{
    const std::string_view innerId = deviceId.size() >= 2
        ? std::string_view(deviceId).substr(1, deviceId.size() - 2)
        : std::string_view();

    // Filled in with string operations rather than snprintf, so that no length of id can
    // overrun anything; the cut below keeps what the fixed buffer would hold.
    const std::string_view format = kSubscriptionPrefixFormat;
    const std::size_t placeholder = format.find("%s");
    std::string prefix(format.substr(0, placeholder));
    prefix += innerId;
    prefix += format.substr(placeholder + 2);

    if (prefix.size() > kSubscriptionPrefixBufferSize - 1)
        prefix.resize(kSubscriptionPrefixBufferSize - 1);
    return prefix;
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
