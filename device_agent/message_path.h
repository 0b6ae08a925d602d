#pragma once

#include <string>
#include <string_view>

namespace nx::vms_server_plugins::analytics::sample {

/**
 * What the message path hands a message to once it has kept to the size bound: the one way
 * from the intake into the agent's reading. Every operation is called on the thread that runs
 * handleMessage().
 */
class MessageHandler
{
public:
    virtual ~MessageHandler() = default;

    /** The text that begins each of the path's log lines. */
    virtual std::string printPrefix() const = 0;

    /**
     * Called with a text before any parser reads it, unless the parser proves the text no
     * deeper than the bound itself; throws the refusal of a text nested too deep.
     */
    using DepthCheck = void (*)(std::string_view text);

    /**
     * Reads and handles a text that has kept to the size bound and, where `depthCheck` is
     * null, to the nesting bound; otherwise depthCheck(text) must run before any parser that
     * does not bound the depth itself sees the text. An exception
     * derived from std::exception (a parse error, the depth check's refusal, a failure of the
     * handler) is logged as the message's failure. Returns whether a builder wrote a failure
     * line for the message.
     */
    virtual bool handleText(std::string_view text, DepthCheck depthCheck) = 0;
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
 * - the handler's handleText() reads the rest (a device agent: its translator, with the debug
 *   dump when it is on).
 * A refusal, a parse error or an exception of a handler costs one line, "threadFuncZeromqProcess
 * exception: " and the reason, and the rest of that message. Never throws.
 */
MessageOutcome handleMessage(std::string_view text, MessageHandler& handler) noexcept;

} // namespace nx::vms_server_plugins::analytics::sample
