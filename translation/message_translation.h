#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "translation/track_identity.h"
#include "translation/translation_state.h"

namespace nx::vms_server_plugins::analytics::sample {

namespace fast_path {
struct Reader;
} // namespace fast_path

/**
 * The builders in the intake loop's order for one parsed message: for an object with a member
 * "event" the event packet and the event's objects, for one with "meta" the meta objects. Every
 * packet goes to state.m_pushMetadataPacket: counter packet, event packet, event objects, meta
 * objects. Each builder logs its own failures; a value that is no object produces nothing.
 */
void translateParsedMessage(
    const nlohmann::json& message, const TranslationState& state, TranslationCaches& caches);

/**
 * The whole translation of one received message, for one device agent: what its intake thread
 * does with the bytes of each message once it has decided to handle it. Packets and log lines
 * are those of the reference reading (parse with nlohmann json's defaults, dump the message
 * when state.m_dumpMessage is set, translateParsedMessage()), whichever way the message is
 * read:
 *
 * - the fast path parses with a validating parser made for speed into plain values and runs
 *   the builders' rules over them. It takes only a message it can be sure of: an object whose
 *   members the builders read have the types they accept (every list entry complete, every box
 *   four numbers), no larger than kFastPathMaxBytes, with the dump off;
 * - every other message goes the reference way from the start, before any cache is touched,
 *   so no cache sees a use twice.
 *
 * One translator per agent, used on the agent's intake thread only. The fast path's parsers
 * are not the agent's: they belong to a pool of the process, and each message borrows one
 * only while it is read into the translator's plain values (texts copied), never while its
 * packets go to the host, whose handler may take its time. A parser keeps about 15 bytes per
 * byte of the largest message it has read (17 KB for a meta message of 10 annotations, never
 * more than about 130 KB), and the pool makes at most kMaxPooledParsers of them, however many
 * agents there are; when every one is lent out, a message goes the reference way. The plain
 * values keep about the size of the largest message read the fast way (at most
 * kFastPathMaxBytes of texts). The JSON library's document of a message takes about 7 bytes
 * per byte while it lives.
 */
class MessageTranslator
{
public:
    /** Larger messages take the reference path, which bounds what a parser keeps. */
    static constexpr std::size_t kFastPathMaxBytes = 8 * 1024;

    /**
     * Most parsers the pool ever makes: twice the processor count, up to this many. Only
     * intake threads in the middle of reading a message hold one, and only as many run at
     * once as there are processors.
     */
    static constexpr std::size_t kMaxPooledParsers = 64;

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
     * Translates the bytes of one message (any bytes). A text that is not JSON throws the
     * JSON library's parse error, and a failure outside the builders (memory) its exception:
     * the caller logs them. The bytes need to live only during the call.
     */
    void translate(std::string_view text, const TranslationState& state, TranslationCaches& caches);

    /** How many messages took each path so far. */
    std::uint64_t fastPathMessages() const { return m_fastPathMessages; }
    std::uint64_t referencePathMessages() const { return m_referencePathMessages; }

    /** How many parsers the pool of the process has made so far. */
    static std::size_t pooledParsers();

    /**
     * The agent's track base, read again only when its text changes (after a silence):
     * reading it once per message would cost most of a small message's reading.
     */
    class TrackBase
    {
    public:
        const TrackUuidBase& baseFor(const std::string& text);

    private:
        std::string m_text;
        TrackUuidBase m_base{m_text};
    };

private:
    const Paths m_paths;
    TrackBase m_trackBase;
    /** The pool's slot whose parser this agent had last: likely free again for it. */
    std::size_t m_parserSlot = 0;
    /** The plain values of the message being translated the fast way; made on first need. */
    std::unique_ptr<fast_path::Reader> m_reader;
    std::uint64_t m_fastPathMessages = 0;
    std::uint64_t m_referencePathMessages = 0;
};

} // namespace nx::vms_server_plugins::analytics::sample
