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

    /**
     * Called with a text before any parser reads it, unless the parser proves the text no
     * deeper than the bound itself; throws the refusal of a text nested too deep.
     */
    using DepthCheck = void (*)(std::string_view text);

    /**
     * Reads and handles a text that has kept to the size bound and, where `depthCheck` is
     * null, to the nesting bound; otherwise depthCheck(text) must run before any parser that
     * does not bound the depth itself sees the text. This one runs it, parses the text as one
     * JSON value (comments and trailing text refused), writes the debug dump when it is on
     * (logDebugDump()) and hands an object with "event" to handleEventMessage(), then one
     * with "meta" to handleMetaMessage(). A handler that reads messages a faster way of its
     * own overrides it; it must then give the same packets, lines and exceptions. An exception
     * derived from std::exception is logged as the message's failure. Returns whether a
     * builder wrote a failure line for the message (this one: never).
     */
    virtual bool handleText(std::string_view text, DepthCheck depthCheck);
};

/** What became of a message. */
enum class MessageOutcome
{
    handled,
    /** Over the size or the nesting bound: refused before any parser saw it. */
    refused,
    /** At least one " exception: " line was written for it, by the path or a builder. */
    failed,
};

/**
 * Everything a device agent does with the text of one message it receives, in this order:
 * - a text over kMaxMessageBytes, or nested deeper than kMaxNestingDepth, is refused before
 *   any parser sees it (but one that proves the depth within the bound where it reads the
 *   text: the depth is checked only where that parser does not take the text);
 * - the handler's handleText() reads the rest: by default the text is parsed as one JSON
 *   value (comments and trailing text refused); with the debug dump on, the value is logged
 *   with an indent of two, cut after kMaxDebugDumpBytes; an object with "event" goes to
 *   handleEventMessage(), then one with "meta" to handleMetaMessage().
 * A refusal, a parse error or an exception of a handler costs one line, "threadFuncZeromqProcess
 * exception: " and the reason, and the rest of that message. Never throws.
 */
MessageOutcome handleMessage(std::string_view text, MessageHandler& handler) noexcept;

/**
 * The debug dump line of a parsed message: the print prefix, "threadFuncZeromqProcess
 * recv_msg: " and debugDumpText() with kMaxDebugDumpBytes.
 */
void logDebugDump(std::string_view printPrefix, const nlohmann::json& message);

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
