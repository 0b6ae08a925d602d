#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

#include <simdjson.h>

#include "translation/message_reading.h"

namespace nx::vms_server_plugins::analytics::sample {

/**
 * The fast reading: a validating parser made for speed, and the reading of its document into
 * the message's MessageReading. Every value of the kinds the server sends is read here; any
 * other is converted and handed to the reference reading's own part (an entry by itself, or,
 * where the trouble is outside the lists' entries, the whole part of the message), which is
 * what gives its error texts. Its reading of a text it takes equals the reference reading of
 * the text parsed.
 *
 * For the translation's own sources: the parser is simdjson's, which only they compile with.
 * One thread at a time. The parser keeps about 15 bytes per byte of the largest text it has
 * read, up to the bound it was made with.
 */
class FastParser
{
public:
    /** A parser for texts up to `maxBytes`; nothing is allocated before its first text. */
    explicit FastParser(std::size_t maxBytes): m_parser(maxBytes) {}

    /**
     * Reads the text into `reading` (reset first): false, the reading left unspecified, where
     * the fast reading does not take the text: no valid JSON to it, a byte-order mark, no
     * object, longer than the parser's bound, deeper than its depth bound, or no memory left
     * for the parser. The texts of the reading are copies: the bytes need to live only during
     * the call.
     */
    bool read(std::string_view text, MessageReading& reading);

private:
    simdjson::dom::parser m_parser;
    /** The parser reads a little past the end of a text: a copy with room for that. */
    std::vector<char> m_paddedText;
};

} // namespace nx::vms_server_plugins::analytics::sample
