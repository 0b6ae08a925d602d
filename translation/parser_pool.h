#pragma once

#include <cstddef>
#include <string_view>

#include "translation/message_reading.h"

namespace nx::vms_server_plugins::analytics::sample {

/**
 * The fast reading's parsers, shared by every translator of the process: a message borrows
 * one and gives it back once read, so that what the parsers keep follows how many messages
 * are read at the same moment rather than how many cameras there are. Lock-free: no thread
 * ever waits for another.
 */
class ParserPool
{
public:
    /**
     * The bound of a pooled parser's texts, which keeps what a parser holds to about 1 MB: a
     * larger text is read by a parser of its own, freed once the text is read.
     */
    static constexpr std::size_t kMaxParserBytes = 64 * 1024;

    /**
     * Most parsers the pool ever makes: twice the processor count (at least 4), up to this
     * many. Only threads in the middle of reading a message hold one, and only as many run at
     * once as there are processors.
     */
    static constexpr std::size_t kMaxParsers = 64;

    /**
     * The fast reading of a text (FastParser::read()) by a parser lent for the call only, or
     * one of its own for a text over kMaxParserBytes. False also where every pooled parser is
     * lent out, or no memory is left for a new one. `slot`: where in the pool to look first;
     * it becomes where the parser went back, likely free again at the next call.
     */
    static bool readFast(std::string_view text, MessageReading& reading, std::size_t& slot);

    /** How many parsers the pool has made so far. */
    static std::size_t made();
};

} // namespace nx::vms_server_plugins::analytics::sample
