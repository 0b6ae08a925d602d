#include "device_agent/message_path.h"

#include <exception>
#include <stdexcept>
#include <string>

#include "diagnostics/log.h"
#include "product/constants.h"
#include "translation/depth_scan.h"

namespace nx::vms_server_plugins::analytics::sample {

namespace {

using zelvaron::diagnostics::LogLine;

constexpr char kName[] = "threadFuncZeromqProcess";

/** A text over one of the bounds. */
class Refusal: public std::length_error
{
public:
    using std::length_error::length_error;
};

void refuseOversized(std::string_view text)
{
    if (text.size() > zelvaron::product::kMaxMessageBytes)
    {
        throw Refusal("message refused: " + std::to_string(text.size())
            + " bytes, over the bound of " + std::to_string(zelvaron::product::kMaxMessageBytes)
            + " bytes");
    }
}

void refuseTooDeep(std::string_view text)
{
    if (nestsDeeperThan(text, zelvaron::product::kMaxNestingDepth))
    {
        throw Refusal("message refused: nested deeper than "
            + std::to_string(zelvaron::product::kMaxNestingDepth) + " levels");
    }
}

} // namespace

MessageOutcome handleMessage(std::string_view text, MessageHandler& handler) noexcept
{
    MessageOutcome outcome = MessageOutcome::handled;
    try
    {
        try
        {
            refuseOversized(text);
            // The depth is the handler's to have checked, by its parser's own bound or by the
            // scan before any other parser: a text the fast parser takes costs no count of its
            // brackets, which is a tenth of all an agent does with a small message.
            if (handler.handleText(text, &refuseTooDeep))
                outcome = MessageOutcome::failed;
        }
        catch (const Refusal& e)
        {
            outcome = MessageOutcome::refused;
            LogLine(handler.printPrefix(), kName) << " exception: " << e.what();
        }
        catch (const std::exception& e)
        {
            outcome = MessageOutcome::failed;
            LogLine(handler.printPrefix(), kName) << " exception: " << e.what();
        }
        catch (...)
        {
            outcome = MessageOutcome::failed;
            LogLine(handler.printPrefix(), kName) << " exception: unknown exception";
        }
    }
    catch (...)
    {
        // Only the line itself can get here (the print prefix failing to allocate).
    }
    return outcome;
}

} // namespace nx::vms_server_plugins::analytics::sample
