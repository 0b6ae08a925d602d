/*
 * Holds the fast way of translating a message against the reference way by giving the same texts
 * to one agent of each kind and comparing what comes out as strings. An agent bundles a translator
 * with caches, settings and a packet handler, and turns the packets, exception and log lines of a
 * message into one text. A shared loop runs a list of messages through both agents under all
 * sixteen settings and counts those that went the fast way, so that a test can also require the
 * path taken. The lists come from files and from handwritten tables, and their order matters,
 * because an agent's caches carry over from one message to the next. The last tests look at
 * failure texts, the parser pool and the dump callback directly.
 */
#include "translation/message_translation.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <nx/sdk/analytics/i_metadata_packet.h>
#include <nx/sdk/ptr.h>
#include <nx/sdk/uuid_helper.h>

#include "diagnostics/log.h"
#include "product/constants.h"

#include "translation/lru_cache.h"
#include "translation/testing/packet_text.h"
#include "translation/testing/reading_text.h"

namespace nx::vms_server_plugins::analytics::sample {
namespace {

using namespace nx::sdk;
using namespace nx::sdk::analytics;

/** One agent: its own caches and log, a fixed track base, and all it was given, as text. */
class Agent
{
public:
    // The packet handler set here captures `this`, so an agent must stay where it was built. The
    // translator's deleted copy operations see to that, as they leave the agent neither copyable
    // nor movable.
    explicit Agent(MessageTranslator::Paths paths): m_translator(paths)
    {
        // Fixed values, not a clock or a fresh id, so that two agents start from equal state and a
        // difference in their output can only come from the way a message was read.
        m_state.m_lastFrameTimestampUs = 1'700'000'000'123'456;
        m_state.m_counterTrackId = UuidHelper::fromStdString(kCounterTrack);
        m_state.m_printPrefix = "[device_{0011223..}] ";
        m_state.m_pushMetadataPacket = [this](Ptr<IMetadataPacket> packet)
        {
            // Runs during translate(), so packets pushed before a failure stay in the outcome and
            // are compared as well.
            m_outcome += zelvaron::testing::packetText(*packet) + "\n";
        };
    }

    /** Packets, log lines and the exception of one message, under the given settings. */
    std::string translate(const std::string& text, unsigned settings)
    {
        // One bit per setting, so the numbers 0 to 15 cover all combinations: 5 is 1 + 4, which
        // enables metadata and skips null plates, with the other two off.
        m_state.m_enableMetadata = (settings & 1) != 0;
        m_state.m_skipNullFaceObject = (settings & 2) != 0;
        m_state.m_skipNullPlateObject = (settings & 4) != 0;
        m_state.m_showCounter = (settings & 8) != 0;
        // The outcome is that of one message, while the caches, the translator and its path
        // counters live on from call to call.
        m_outcome.clear();
        std::ostringstream log;
        // The stream is swapped for one on this function's stack, so the previous one has to be
        // back before the function returns.
        std::ostream* const previous = zelvaron::diagnostics::exchangeLogStream(&log);
        try
        {
            m_translator.translate(text, m_state, m_caches);
        }
        catch (const std::exception& e)
        {
            // A refused text becomes part of the outcome, so both ways must throw with the same
            // words. Catching here also lets control reach the line that restores the log stream.
            m_outcome += std::string("exception: ") + e.what() + "\n";
        }
        zelvaron::diagnostics::exchangeLogStream(previous);
        // Packets come first, then the exception, then the log lines, in whatever order they
        // really arose. A test that wants the log lines alone can therefore cut the text at the
        // first line prefix.
        return m_outcome + log.str();
    }

    const MessageTranslator& translator() const { return m_translator; }

private:
    static constexpr char kCounterTrack[] = "{0F1E2D3C-4B5A-4968-8776-A5B4C3D2E1F0}";
    // Members are initialized in the order of their declaration: this text and the three caches
    // have to stay above m_state and m_caches, which are built from them.
    std::string m_trackBase = "{00112233-4455-6677-8899-AABBCCDDEEFF}";
    LruCache m_captionCache{zelvaron::product::kTrackCacheCapacity};
    LruCache m_plateCache{zelvaron::product::kTrackCacheCapacity};
    LruCache m_groupCache{zelvaron::product::kTrackCacheCapacity};
    TranslationState m_state{m_trackBase};
    TranslationCaches m_caches{m_captionCache, m_plateCache, m_groupCache};
    MessageTranslator m_translator;
    std::string m_outcome;
};

// Gives one message per line, split at the newline alone, so a carriage return stays in the text
// and an empty line is a message too. A file that does not open fails the test but still returns
// an empty list, which the caller has to check for.
std::vector<std::string> linesOf(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    EXPECT_TRUE(file) << path;
    std::vector<std::string> lines;
    for (std::string line; std::getline(file, line);)
        lines.push_back(line);
    return lines;
}

// Gives one message per file, with the whole content as its text, newlines included. The order is
// the one readdir() happens to deliver, which does not disturb the comparison, since both agents
// get the same list.
std::vector<std::string> filesIn(const std::string& directory)
{
    std::vector<std::string> texts;
    DIR* const dir = opendir(directory.c_str());
    // ASSERT_TRUE needs a function that returns void, so the failure is recorded here and the null
    // directory is handled by a return of its own.
    EXPECT_TRUE(dir) << directory;
    if (!dir)
        return texts;
    while (const dirent* entry = readdir(dir))
    {
        // Passes over "." and ".." along with hidden files.
        if (entry->d_name[0] == '.')
            continue;
        std::ifstream file(directory + "/" + entry->d_name, std::ios::binary);
        texts.emplace_back(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    }
    closedir(dir);
    return texts;
}

/**
 * Every message, in order, to an agent whose translator may take the fast path and to one held
 * to the reference reading, under each combination of the four settings the builders read (the
 * caches live on across messages and combinations, as an agent's do): the two readings of the
 * message, where the fast path takes it, must be the same value for value and error for
 * error, and the packets and log lines the same, byte for byte. `fastCount` gets how many took
 * the fast path, and `fewestFastInOneSetting` the least of them under any one combination.
 */
void expectSameTranslation(const std::vector<std::string>& messages, std::uint64_t& fastCount,
    std::uint64_t* fewestFastInOneSetting = nullptr)
{
    // Made anew in each call, so the caches start empty and one list of messages cannot influence
    // the next.
    Agent fast(MessageTranslator::Paths::fastWherePossible);
    Agent reference(MessageTranslator::Paths::referenceOnly);
    // Starts at the highest count one combination can reach, so the minimum taken below is right
    // from the first round on.
    std::uint64_t fewest = messages.size();
    for (unsigned settings = 0; settings < 16; ++settings)
    {
        // The translator's counter runs on over all combinations, so the share of one combination
        // is the difference. With 10 messages, a count going from 20 to 27 means 7 took the fast
        // path in this round.
        const std::uint64_t before = fast.translator().fastPathMessages();
        for (const std::string& message: messages)
        {
            // The readings are compared before the packets, so a misread value is reported as such
            // even where it would not change a packet. A failed assertion leaves only this
            // function: `fastCount` then keeps what the caller put in it, and a count expected by
            // the caller may fail as a consequence.
            const zelvaron::testing::Readings readings = zelvaron::testing::readingsOf(message);
            ASSERT_EQ(readings.fastText, readings.referenceText)
                << "settings " << settings << ", message " << message;
            // The two calls may run in either order. Each puts the log stream back before it
            // returns, so their lines do not mix.
            ASSERT_EQ(fast.translate(message, settings), reference.translate(message, settings))
                << "settings " << settings << ", message " << message;
        }
        fewest = std::min(fewest, fast.translator().fastPathMessages() - before);
    }
    fastCount = fast.translator().fastPathMessages();
    if (fewestFastInOneSetting)
        *fewestFastInOneSetting = fewest;
}

TEST(MessageTranslation, BothPathsTranslateEveryKnownMessageAlike)
{
    const struct
    {
        const char* name;
        std::vector<std::string> messages;
    } corpora[] = {
        {"test corpus", linesOf(ZELVARON_TRANSLATION_TESTDATA "/messages.jsonl")},
        {"recording", linesOf(ZELVARON_SAMPLES_DIR "/two_cameras.jsonl")},
        {"fuzz corpus", filesIn(ZELVARON_FUZZ_CORPUS_DIR)},
    };
    for (const auto& corpus: corpora)
    {
        SCOPED_TRACE(corpus.name);
        // An empty list would pass the comparison without comparing anything. This stops the whole
        // test, the later corpora included.
        ASSERT_FALSE(corpus.messages.empty());
        std::uint64_t fastCount = 0;
        std::uint64_t fewestFast = 0;
        expectSameTranslation(corpus.messages, fastCount, &fewestFast);
        // Else the comparison would hold the reference against itself. How many of a corpus
        // are plain messages depends on the corpus (the fuzz corpus is mostly hostile ones),
        // but under every combination of the settings some must have gone the fast way.
        EXPECT_GT(fewestFast, 0U) << fastCount << " in all";
    }
}

// nested(3) gives [[[]]]. The message object around it adds one level, so the rows below show 31
// levels taken by the fast path and 41 not.
std::string nested(int depth)
{
    return std::string(static_cast<std::size_t>(depth), '[')
        + std::string(static_cast<std::size_t>(depth), ']');
}

// Left open on purpose: whoever appends fields also has to append the closing brace.
const std::string kPrefix = R"({"src_uuid":"x")";
// Closes its own event but not the message, and carries no caption, so that a row can put its own
// in front of it.
const std::string kEvent =
    R"(,"description":"d","source":"fire","event":{"object_list":[)"
    R"({"tid":5,"class":"car","bbox":{"x0":0.1,"y0":0.1,"x1":0.2,"y1":0.2}}]})";

// The two parsers differ on these; each row says which way the message must go, and the two
// ways must still agree on what it gives.
TEST(MessageTranslation, WhereTheParsersDifferTheMessageGoesTheReferenceWay)
{
    // The integer rows sit on the edges of 64 bits: 18446744073709551615 is the largest unsigned
    // value and goes the fast way, one more does not, and -9223372036854775809 is one below the
    // smallest signed value.
    const struct
    {
        const char* difference;
        std::string text;
        bool fast;
    } cases[] = {
        {"duplicate keys: the last wins",
            kPrefix + R"(,"caption":"a","caption":"b")" + kEvent + "}", true},
        {"positive integer: unsigned for one, signed for the other",
            kPrefix
                + R"(,"meta":{"metadata":{"annotations":[{"track_id":7,"class":"car","bbox":[0,0,1,1]}]}}})",
            true},
        {"integer beyond 64 bits: a double for one, an error for the other",
            kPrefix
                + R"(,"meta":{"metadata":{"annotations":[{"track_id":18446744073709551616,"class":"car","bbox":[0,0,1,1]}]}}})",
            false},
        {"negative integer beyond 64 bits",
            kPrefix
                + R"(,"meta":{"metadata":{"annotations":[{"track_id":-9223372036854775809,"class":"car","bbox":[0,0,1,1]}]}}})",
            false},
        {"largest unsigned integer",
            kPrefix
                + R"(,"meta":{"metadata":{"annotations":[{"track_id":18446744073709551615,"class":"car","bbox":[0,0,1,1]}]}}})",
            true},
        {"minus zero",
            kPrefix
                + R"(,"meta":{"metadata":{"annotations":[{"track_id":-0,"class":"car","bbox":[-0,-0.0,1,1]}]}}})",
            true},
        {"number beyond a double", kPrefix + R"(,"timestamp":1e400})", false},
        {"number below the smallest double",
            kPrefix
                + R"(,"meta":{"metadata":{"annotations":[{"track_id":1,"class":"car","bbox":[1e-400,0,1,1]}]}}})",
            true},
        {"UTF-8 text", kPrefix + ",\"caption\":\"caf\xC3\xA9 \xF0\x9F\x98\x80\"" + kEvent + "}",
            true},
        {"invalid UTF-8", kPrefix + ",\"caption\":\"caf\xC3\"" + kEvent + "}", false},
        {"overlong UTF-8", kPrefix + ",\"caption\":\"\xC0\x80\"" + kEvent + "}", false},
        {"escaped NUL", kPrefix + R"(,"caption":"a\u0000b")" + kEvent + "}", true},
        {"raw NUL in a text", kPrefix + std::string(",\"caption\":\"a\0b\"", 15) + kEvent + "}",
            false},
        {"NUL after the message: the reference reads it as the end",
            kPrefix + "}" + std::string(1, '\0'), false},
        {"lone surrogate", kPrefix + R"(,"caption":"\ud800")" + kEvent + "}", false},
        {"byte-order mark: the reference skips it", "\xEF\xBB\xBF" + kPrefix + "}", false},
        {"top-level scalar", "5", false},
        {"top-level array", "[1]", false},
        {"depth within the fast path's bound", kPrefix + ",\"x\":" + nested(30) + "}", true},
        {"depth beyond the fast path's bound", kPrefix + ",\"x\":" + nested(40) + "}", false},
        {"depth far beyond", kPrefix + ",\"x\":" + nested(2000) + "}", false},
        {"text after the message", kPrefix + "} {}", false},
        {"white space the reference allows", "\t\r\n " + kPrefix + " }\n", true},
        {"larger than a pooled parser takes: a parser of its own",
            kPrefix + ",\"x\":\"" + std::string(200 * 1024, 'a') + "\"}", true},
    };
    for (const auto& c: cases)
    {
        SCOPED_TRACE(c.difference);
        std::uint64_t fastCount = 0;
        expectSameTranslation({c.text}, fastCount);
        // One message under sixteen settings counts either 16 or 0. A number in between would mean
        // that the path depends on the settings.
        EXPECT_EQ(fastCount, c.fast ? 16U : 0U);
    }
}

// A complete message that gives tid 1 a caption, a plate text and a group. It stands first in a
// sequence so that later annotations with track_id 1 meet an agent that has already seen that id.
// It is built from kPrefix, which therefore has to be defined above it.
const std::string kNaming = kPrefix
    + R"(,"caption":"gate","description":"d","source":"fire","event":{"object_list":[)"
      R"({"tid":1,"class":"lp","bbox":{"x0":0.1,"y0":0.1,"x1":0.2,"y1":0.2},)"
      R"("lp_text":"7ABC","lp_group_str":"VIP"}]}})";

// The annotations are pasted in as raw JSON text, so a caller can pass a bare 5, a null or several
// entries joined by commas. The closing brackets end the list, the metadata, the meta object and
// the message.
std::string metaMessageWith(const std::string& annotations)
{
    return kPrefix + R"(,"meta":{"metadata":{"annotations":[)" + annotations + "]}}}";
}

std::string eventMessageWith(const std::string& entries, const std::string& more = "")
{
    // Two rows below look up the counter in this text and replace it by length, 3 characters for
    // [3] and 13 for {"value":[3]}, so a change to the counter here has to be carried over to
    // them.
    return kPrefix + R"(,"caption":"c","description":"d","source":"fire")" + more
        + R"(,"event":{"counter":{"value":[3]},"object_list":[)" + entries + "]}}";
}

// Entries of an event name their corners in an object and their id tid, whereas annotations use an
// array of four and track_id. The id 2 keeps this entry apart from the 1 of kNaming.
const std::string kGoodEntry =
    R"({"tid":2,"class":"car","bbox":{"x0":0.1,"y0":0.1,"x1":0.2,"y1":0.2}})";
// Shares id 1 and class lp with kNaming, so in a sequence it refers to the track named there.
const std::string kGoodAnnotation = R"({"track_id":1,"class":"lp","bbox":[0.1,0.1,0.2,0.2]})";

// A message with an error in one place takes the fast path as well: the reference reading's
// own functions read the entry (or the part) that is not of the usual kinds. Each row is a
// sequence, so that what a failure half-way through a list left in the caches shows in the
// messages after it.
TEST(MessageTranslation, AMessageWithOneBadEntryTakesTheFastPathWithTheReferencesOutcome)
{
    const struct
    {
        const char* name;
        // Sent in this order to the same agents. In the row where an entry fails after its caption
        // was cached, tid 2 is good and tid 4 has a number for its plate text; the second message
        // then asks for tracks 4 and 2, so a cache left different by the failure would show in its
        // packets.
        std::vector<std::string> messages;
    } cases[] = {
        {"track id of the wrong type after a kept annotation",
            {kNaming,
                metaMessageWith(
                    kGoodAnnotation + R"(,{"track_id":"9","class":"car","bbox":[0,0,1,1]})")}},
        {"annotation that is a number", {metaMessageWith(kGoodAnnotation + ",5")}},
        {"annotation that is null", {metaMessageWith("null," + kGoodAnnotation)}},
        {"box of three corners after the caches were used",
            {kNaming,
                metaMessageWith(
                    kGoodAnnotation + R"(,{"track_id":1,"class":"car","bbox":[0,0,1]})"),
                metaMessageWith(kGoodAnnotation)}},
        {"box as an object",
            {kNaming,
                metaMessageWith(
                    R"({"track_id":1,"class":"car","bbox":{"0":1,"1":1,"2":1,"3":1}})")}},
        {"class of the wrong type, skipped or not",
            {kNaming,
                metaMessageWith(
                    R"({"track_id":1,"class":null,"bbox":[0,0,1,1]},{"track_id":5,"class":7,"bbox":[0,0,1,1]})")}},
        {"entry failing after its caption was cached",
            {eventMessageWith(kGoodEntry
                 + R"(,{"tid":4,"class":"lp","bbox":{"x0":0,"y0":0,"x1":1,"y1":1},"lp_text":5})"),
                metaMessageWith(
                    R"({"track_id":4,"class":"lp","bbox":[0,0,1,1]},{"track_id":2,"class":"car","bbox":[0,0,1,1]})")}},
        {"group of the wrong type after the plate was cached",
            {eventMessageWith(
                 R"({"tid":6,"class":"lp","bbox":{"x0":0,"y0":0,"x1":1,"y1":1},"lp_text":"P","lp_group_str":[1]})"),
                metaMessageWith(R"({"track_id":6,"class":"lp","bbox":[0,0,1,1]})")}},
        {"entry tid of the wrong type",
            {eventMessageWith(kGoodEntry + R"(,{"tid":"x","class":"car"})")}},
        {"entry corner of the wrong type",
            {eventMessageWith(
                R"({"tid":3,"class":"car","bbox":{"x0":"0","y0":0,"x1":1,"y1":1}})")}},
        {"entry that is null or a text",
            {eventMessageWith("null"), eventMessageWith(kGoodEntry + R"(,"x")")}},
        {"counter value of the wrong type",
            {eventMessageWith(kGoodEntry)
                    .replace(eventMessageWith(kGoodEntry).find("[3]"), 3, R"(["3"])")}},
        {"counter that is null",
            {eventMessageWith(kGoodEntry)
                    .replace(eventMessageWith(kGoodEntry).find(R"({"value":[3]})"), 13, "null")}},
        {"caption of the wrong type",
            {kPrefix + R"(,"caption":1,"description":"d","source":"s","event":{"object_list":[)"
                + kGoodEntry + "]}}"}},
        {"object list as an object",
            {kPrefix + R"(,"caption":"c","event":{"object_list":{"b":)" + kGoodEntry
                + R"(,"a":null}}})"}},
        {"object list that is a number",
            {kPrefix + R"(,"caption":"c","event":{"object_list":5}})"}},
        {"event that is a text", {kPrefix + R"(,"caption":"c","event":"x","meta":null})"}},
        {"metadata missing", {kPrefix + R"(,"meta":{"annotations":[]}})"}},
    };
    for (const auto& c: cases)
    {
        SCOPED_TRACE(c.name);
        std::uint64_t fastCount = 0;
        expectSameTranslation(c.messages, fastCount);
        // Bad entries must not push a message off the fast path: a sequence of two counts 32, one
        // of three counts 48.
        EXPECT_EQ(fastCount, 16 * c.messages.size());
    }
}

// What the fast path writes for a bad entry is the JSON library's own text.
TEST(MessageTranslation, TheFastPathFailsWithTheLibrarysOwnText)
{
    // Has to equal the print prefix that Agent sets, as the outcome is searched for it.
    const std::string line = "[device_{0011223..}] ";
    // The expected text runs from the first log line to the end. In the last row y1 is left out,
    // and the message says null because a missing corner is read as one.
    const struct
    {
        std::string text;
        std::string lines;
    } cases[] = {
        {metaMessageWith(R"({"track_id":"9","class":"car","bbox":[0,0,1,1]})"),
            line
                + "generateObjectMetadataPacket_only exception: [json.exception.type_error.302] "
                  "type must be number, but is string\n"},
        {metaMessageWith("[1]"),
            line
                + "generateObjectMetadataPacket_only exception: [json.exception.type_error.305] "
                  "cannot use operator[] with a string argument with array\n"},
        {eventMessageWith(R"({"tid":3,"class":"car","bbox":{"x0":0,"y0":0,"x1":1}})"),
            line
                + "generateObjectMetadataPacket exception: [json.exception.type_error.302] type "
                  "must be number, but is null\n"},
    };
    for (const auto& c: cases)
    {
        Agent agent(MessageTranslator::Paths::fastWherePossible);
        const std::string outcome = agent.translate(c.text, /*enableMetadata*/ 1);
        // Cuts off the packets in front of the first log line and compares all the rest, so an
        // additional log line fails too. Without any log line, find() gives npos and substr()
        // throws, which fails the test as well.
        EXPECT_EQ(outcome.substr(outcome.find(line)), c.lines) << c.text;
        EXPECT_EQ(agent.translator().fastPathMessages(), 1U) << c.text;
    }
}

// Past what a pooled parser keeps, a message is read by a parser of its own, which is not kept.
TEST(MessageTranslation, ALargeMessageTakesTheFastPathWithTheReferencesPackets)
{
    std::string annotations;
    // An annotation here is 65 characters and a comma, so 3000 of them make about 198,000 bytes.
    // The ids go round from 0 to 6, so the same tracks recur within one list.
    for (int i = 0; i < 3000; ++i)
    {
        annotations += (i ? "," : "") + std::string(R"({"track_id":)") + std::to_string(i % 7)
            + R"(,"class":"car","bbox":[0.1,0.2,0.3,0.4],"score":0.5})";
    }
    const std::string large = metaMessageWith(annotations);
    // Keeps the test meaningful if the bound is raised: the text must stay above 131,072 bytes,
    // twice the present 64 KB.
    ASSERT_GT(large.size(), 2 * MessageTranslator::kPooledParserMaxBytes);
    // The pool belongs to the process and its count includes parsers made by earlier tests, so
    // only the growth from here on says something.
    const std::size_t parsersBefore = MessageTranslator::pooledParsers();
    std::uint64_t fastCount = 0;
    // A small message before and after the large one shows that the same translator reads normally
    // again afterwards.
    expectSameTranslation({kNaming, large, kNaming}, fastCount);
    EXPECT_EQ(fastCount, 16U * 3);
    // The pool made no parser for it; at most the one the small messages borrow.
    EXPECT_LE(MessageTranslator::pooledParsers(), std::max<std::size_t>(parsersBefore, 1));
}

TEST(MessageTranslation, TheDebugDumpSeesEveryMessageTheReferenceWay)
{
    std::string trackBase = "{00112233-4455-6677-8899-AABBCCDDEEFF}";
    LruCache caption{zelvaron::product::kTrackCacheCapacity};
    LruCache plate{zelvaron::product::kTrackCacheCapacity};
    LruCache group{zelvaron::product::kTrackCacheCapacity};
    // The settings keep the defaults of TranslationState, and the number of packets expected below
    // rests on them.
    TranslationState state(trackBase);
    TranslationCaches caches{caption, plate, group};
    std::vector<std::string> dumped;
    int pushed = 0;
    state.m_pushMetadataPacket = [&pushed](Ptr<IMetadataPacket>)
    {
        ++pushed;
    };
    state.m_dumpMessage = [&dumped](const nlohmann::json& message)
    {
        dumped.push_back(message.dump());
    };
    // Made with the default paths, so the fast path is open to it and a count of zero shows that
    // the dump callback alone kept the message off it.
    MessageTranslator translator;
    translator.translate(kPrefix + R"(,"caption":"c")" + kEvent + "}", state, caches);
    EXPECT_EQ(dumped.size(), 1U);
    EXPECT_EQ(pushed, 2);
    EXPECT_EQ(translator.fastPathMessages(), 0U);
    // The text breaks off after the brace, so parsing throws before there is a document to dump,
    // and the number of dumps stays at 1. No Agent stands in between here, so the exception
    // reaches the test itself.
    EXPECT_THROW(translator.translate("{", state, caches), nlohmann::json::parse_error);
    EXPECT_EQ(dumped.size(), 1U);
}

} // namespace
} // namespace nx::vms_server_plugins::analytics::sample
