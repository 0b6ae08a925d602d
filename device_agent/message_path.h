#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace nx::vms_server_plugins::analytics::sample {

/**
 * What the message path hands a message to once it has kept to the bounds and parsed. Every
 * operation is called on the thread that runs handleMessage().
 */
class MessageHandler
{
public:
    virtual ~MessageHandler() = default;

    /** Whether each parsed message is written to the log. */
    virtual bool isDebugDumpEnabled() const = 0;

    /** The text that begins each of the path's log lines. */
    virtual std::string printPrefix() const = 0;

    /**
     * Called for a message that has a member "event" (any value, null too), before
     * handleMetaMessage() for a message that also has "meta". An exception derived from
     * std::exception is logged as the message's failure and skips the rest of its handling.
     */
    virtual void handleEventMessage(const nlohmann::json& message) = 0;

    /** Called for a message that has a member "meta"; exceptions as for handleEventMessage(). */
    virtual void handleMetaMessage(const nlohmann::json& message) = 0;
};

/**
 * Everything a device agent does with the text of one message it receives, in this order:
 * - a text over kMaxMessageBytes, or nested deeper than kMaxNestingDepth, is refused before
 *   any parser sees it;
 * - the text is parsed as one JSON value (comments and trailing text refused);
 * - with the debug dump on, the value is logged with an indent of two, cut after
 *   kMaxDebugDumpBytes;
 * - an object with "event" goes to handleEventMessage(), then one with "meta" to
 *   handleMetaMessage().
 * A refusal, a parse error or an exception of a handler costs one line, "threadFuncZeromqProcess
 * exception: " and the reason, and the rest of that message. Never throws.
 */
void handleMessage(std::string_view text, MessageHandler& handler) noexcept;

/**
 * Whether arrays and objects in the text nest deeper than `levels`, found without parsing
 * and without recursion. Brackets inside strings (escapes included) do not count. For a text
 * that is not JSON the answer is only as good as a guess, which is all that a parser that
 * refuses the text anyway needs.
 */
bool nestsDeeperThan(std::string_view text, std::size_t levels);

/**
 * The value written as the debug dump shows it (two spaces per level, members sorted, UTF-8
 * as it is), cut after `maxBytes` at a character boundary and then followed by a marker that
 * says how many bytes were left out. No more than `maxBytes` of it is ever held in memory.
 * The value must keep to kMaxNestingDepth: the writer recurses once per level.
 */
std::string debugDumpText(const nlohmann::json& message, std::size_t maxBytes);

} // namespace nx::vms_server_plugins::analytics::sample
