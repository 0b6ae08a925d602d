#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "translation/message_reading.h"
#include "translation/parser_pool.h"
#include "translation/track_identity.h"
#include "translation/translation_state.h"

namespace nx::vms_server_plugins::analytics::sample {

/**
 * The whole translation of one received message, for one device agent: what its intake thread
 * does with the bytes of each message once it has decided to handle it. Packets and log lines
 * are those of the reference reading (parse with nlohmann json's defaults, dump the message
 * when state.m_dumpMessage is set, readMessage() and translateReading()), whichever way the
 * message is read. Both ways make the message's MessageReading (translation/fast_reading.h,
 * translation/reference_reading.h), and the same builders run over it:
 *
 * - the fast path parses with a validating parser made for speed and reads its document,
 *   with the reference reading's own functions for any value of an unusual kind, so that a
 *   failing entry fails with the reference's text. It takes every object message up to the
 *   size bound, with the dump off;
 * - a message that parser does not take (no valid JSON to it, a byte-order mark, no object,
 *   deeper than its depth bound) goes the reference way from the start, before any cache is
 *   touched, so no cache sees a use twice.
 *
 * One translator per agent, used on the agent's intake thread only. The fast path's parsers
 * are not the agent's: they belong to a pool of the process, and each message borrows one
 * only while it is read into the translator's reading (texts copied), never while its
 * packets go to the host, whose handler may take its time. A pooled parser keeps about 15
 * bytes per byte of the largest message it has read, at most kPooledParserMaxBytes worth
 * (about 1 MB); a larger message is read by a parser of its own, freed once it is read. The
 * pool makes at most kMaxPooledParsers parsers, however many agents there are; when every one
 * is lent out, a message goes the reference way. The reading keeps about the size of the
 * largest message read, and gives back what a message over 64 KB made it take once that
 * message is built. The JSON library's document of a message takes about 7 bytes per byte
 * while it lives.
 */
class MessageTranslator
{
public:
    /** Larger messages are read by a parser of their own, which is not kept. */
    static constexpr std::size_t kPooledParserMaxBytes = ParserPool::kMaxParserBytes;

    /** Most parsers the pool ever makes, however many agents there are. */
    static constexpr std::size_t kMaxPooledParsers = ParserPool::kMaxParsers;

    enum class Paths
    {
        fastWherePossible,
        /** Every message the reference way: the other side of the comparisons of the two. */
        referenceOnly,
    };

    explicit MessageTranslator(Paths paths = Paths::fastWherePossible);
    ~MessageTranslator();

    MessageTranslator(const MessageTranslator&) = delete;
    MessageTranslator& operator=(const MessageTranslator&) = delete;

    /**
     * Called with the text before any parser but the fast one reads it; throws to refuse it.
     * The fast parser proves a text no deeper than its own bound where it reads it.
     */
    using ReferenceCheck = void (*)(std::string_view text);

    /**
     * Translates the bytes of one message (any bytes). A text that is not JSON throws the
     * JSON library's parse error, and a failure outside the builders (memory) its exception:
     * the caller logs them, as it does what `beforeReference` throws. The bytes need to live
     * only during the call. Returns whether a builder wrote a failure line for the message.
     */
    bool translate(std::string_view text, const TranslationState& state, TranslationCaches& caches,
        ReferenceCheck beforeReference = nullptr);

    /**
     * The fast path's reading of a text, which must equal the reference's (readMessage() of
     * the text parsed): false, the reading left unspecified, where the fast path does not take
     * the text.
     */
    static bool readFast(std::string_view text, MessageReading& reading);

    /** How many messages took each path so far. */
    std::uint64_t fastPathMessages() const { return m_fastPathMessages; }
    std::uint64_t referencePathMessages() const { return m_referencePathMessages; }

    /** How many parsers the pool of the process has made so far. */
    static std::size_t pooledParsers();

private:
    const Paths m_paths;
    CachedTrackUuidBase m_trackBase;
    /** The pool's slot whose parser this agent had last: likely free again for it. */
    std::size_t m_parserSlot = 0;
    /** The reading of the message being translated; made on first need. */
    std::unique_ptr<MessageReading> m_reading;
    std::uint64_t m_fastPathMessages = 0;
    std::uint64_t m_referencePathMessages = 0;
};

} // namespace nx::vms_server_plugins::analytics::sample
