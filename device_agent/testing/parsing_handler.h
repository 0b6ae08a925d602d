#pragma once

#include <string_view>

#include <nlohmann/json.hpp>

#include "device_agent/message_path.h"
#include "translation/debug_dump.h"

namespace nx::vms_server_plugins::analytics::sample {

/**
 * For the tests of the message path and the intake loop, which look at what reaches the agent
 * rather than at its packets: a handler that reads a text as the reference reading parses it
 * (the depth check first, then nlohmann json's defaults: comments and trailing text refused),
 * writes the debug dump line while isDebugDumpEnabled(), and hands an object with "event" to
 * handleEventMessage(), then one with "meta" to handleMetaMessage(). `Handler` is
 * MessageHandler or a class derived from it.
 */
template <class Handler>
class ParsingHandler: public Handler
{
public:
    virtual bool isDebugDumpEnabled() const = 0;
    virtual void handleEventMessage(const nlohmann::json& message) = 0;
    virtual void handleMetaMessage(const nlohmann::json& message) = 0;

    bool handleText(std::string_view text, MessageHandler::DepthCheck depthCheck) override
    {
        if (depthCheck)
            depthCheck(text);
        const nlohmann::json message = nlohmann::json::parse(text.begin(), text.end());
        if (isDebugDumpEnabled())
            logDebugDump(this->printPrefix(), message);
        if (message.is_object() && message.contains("event"))
            handleEventMessage(message);
        if (message.is_object() && message.contains("meta"))
            handleMetaMessage(message);
        return false;
    }
};

} // namespace nx::vms_server_plugins::analytics::sample
