// Feeds arbitrary bytes to the message path as a device agent's intake thread runs it (the
// bounds, the parse, the debug dump, the dispatch and the three builders) under each
// combination of the agent's settings, and then to the builders directly. Whatever the input,
// nothing may throw out of it, crash, leak, recurse without bound or read out of bounds; the
// sanitizers report what the return values cannot.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "diagnostics/log.h"

#include "fuzz/message_path_run.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // The failure lines would flood the output; a null stream discards them.
    static const bool logSilenced = (zelvaron::diagnostics::exchangeLogStream(nullptr), true);
    (void) logSilenced;

    const std::string_view text(reinterpret_cast<const char*>(data), size);
    for (unsigned settings = 0; settings < zelvaron::fuzzing::kEverySetting; ++settings)
        zelvaron::fuzzing::runMessagePath(text, settings);
    for (unsigned settings = 0; settings < zelvaron::fuzzing::enableDebugDump; ++settings)
        zelvaron::fuzzing::runBuildersOnAnyValue(text, settings);
    return 0;
}
