/*
 * Sorts a recording's messages by the camera their opening bytes name, in one pass and without
 * parsing JSON. planReplay() keeps messages that routedCamera() cannot place and counts them.
 */
#include "host/cli/replay_plan.h"

#include <algorithm>

namespace zelvaron::host {

std::optional<std::string> routedCamera(std::string_view message)
{
    static constexpr std::string_view kStart = "{\"src_uuid\":\"";
    // The comparison is exact, so even a blank after the brace makes the message unrouted.
    if (message.substr(0, kStart.size()) != kStart)
        return std::nullopt;
    const std::size_t end = message.find('"', kStart.size());
    if (end == std::string_view::npos || end == kStart.size())
        return std::nullopt;
    return "{" + std::string(message.substr(kStart.size(), end - kStart.size())) + "}";
}

ReplayPlan planReplay(
    const std::vector<nx::vms_server_plugins::analytics::sample::RecordedMessage>& recording)
{
    ReplayPlan plan;
    for (const auto& message: recording)
    {
        plan.messages.push_back(message.text);
        const std::optional<std::string> camera = routedCamera(message.text);
        if (!camera)
        {
            if (plan.unroutedMessages++ == 0)
                plan.firstUnroutedLine = message.lineNumber;
            // The empty entry keeps cameraOfMessage at the same index as messages.
            plan.cameraOfMessage.emplace_back();
            continue;
        }
        plan.cameraOfMessage.push_back(*camera);
        // The linear search keeps the order of first appearance, which a sorted set would lose.
        if (std::find(plan.cameras.begin(), plan.cameras.end(), *camera) == plan.cameras.end())
            plan.cameras.push_back(*camera);
    }
    return plan;
}

} // namespace zelvaron::host
