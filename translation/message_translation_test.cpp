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

namespace nx::vms_server_plugins::analytics::sample {
namespace {

using namespace nx::sdk;
using namespace nx::sdk::analytics;

/** One agent: its own caches and log, a fixed track base, and all it was given, as text. */
class Agent
{
public:
    explicit Agent(MessageTranslator::Paths paths): m_translator(paths)
    {
        m_state.m_lastFrameTimestampUs = 1'700'000'000'123'456;
        m_state.m_counterTrackId = UuidHelper::fromStdString(kCounterTrack);
        m_state.m_printPrefix = "[device_{0011223..}] ";
        m_state.m_pushMetadataPacket = [this](Ptr<IMetadataPacket> packet)
        {
            m_outcome += zelvaron::testing::packetText(*packet) + "\n";
        };
    }

    /** Packets, log lines and the exception of one message, under the given settings. */
    std::string translate(const std::string& text, unsigned settings)
    {
        m_state.m_enableMetadata = (settings & 1) != 0;
        m_state.m_skipNullFaceObject = (settings & 2) != 0;
        m_state.m_skipNullPlateObject = (settings & 4) != 0;
        m_state.m_showCounter = (settings & 8) != 0;
        m_outcome.clear();
        std::ostringstream log;
        std::ostream* const previous = zelvaron::diagnostics::exchangeLogStream(&log);
        try
        {
            m_translator.translate(text, m_state, m_caches);
        }
        catch (const std::exception& e)
        {
            m_outcome += std::string("exception: ") + e.what() + "\n";
        }
        zelvaron::diagnostics::exchangeLogStream(previous);
        return m_outcome + log.str();
    }

    const MessageTranslator& translator() const { return m_translator; }

private:
    static constexpr char kCounterTrack[] = "{0F1E2D3C-4B5A-4968-8776-A5B4C3D2E1F0}";
    std::string m_trackBase = "{00112233-4455-6677-8899-AABBCCDDEEFF}";
    LruCache m_captionCache{zelvaron::product::kTrackCacheCapacity};
    LruCache m_plateCache{zelvaron::product::kTrackCacheCapacity};
    LruCache m_groupCache{zelvaron::product::kTrackCacheCapacity};
    TranslationState m_state{m_trackBase};
    TranslationCaches m_caches{m_captionCache, m_plateCache, m_groupCache};
    MessageTranslator m_translator;
    std::string m_outcome;
};

std::vector<std::string> linesOf(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    EXPECT_TRUE(file) << path;
    std::vector<std::string> lines;
    for (std::string line; std::getline(file, line);)
        lines.push_back(line);
    return lines;
}

std::vector<std::string> filesIn(const std::string& directory)
{
    std::vector<std::string> texts;
    DIR* const dir = opendir(directory.c_str());
    EXPECT_TRUE(dir) << directory;
    if (!dir)
        return texts;
    while (const dirent* entry = readdir(dir))
    {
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
 * caches live on across messages and combinations, as an agent's do): packets and log lines
 * must be the same, byte for byte. `fastCount` gets how many took the fast path, and
 * `fewestFastInOneSetting` the least of them under any one combination.
 */
void expectSameTranslation(const std::vector<std::string>& messages, std::uint64_t& fastCount,
    std::uint64_t* fewestFastInOneSetting = nullptr)
{
    Agent fast(MessageTranslator::Paths::fastWherePossible);
    Agent reference(MessageTranslator::Paths::referenceOnly);
    std::uint64_t fewest = messages.size();
    for (unsigned settings = 0; settings < 16; ++settings)
    {
        const std::uint64_t before = fast.translator().fastPathMessages();
        for (const std::string& message: messages)
        {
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

std::string nested(int depth)
{
    return std::string(static_cast<std::size_t>(depth), '[')
        + std::string(static_cast<std::size_t>(depth), ']');
}

const std::string kPrefix = R"({"src_uuid":"x")";
const std::string kEvent =
    R"(,"description":"d","source":"fire","event":{"object_list":[)"
    R"({"tid":5,"class":"car","bbox":{"x0":0.1,"y0":0.1,"x1":0.2,"y1":0.2}}]})";

// The two parsers differ on these; each row says which way the message must go, and the two
// ways must still agree on what it gives.
TEST(MessageTranslation, WhereTheParsersDifferTheMessageGoesTheReferenceWay)
{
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
        EXPECT_EQ(fastCount, c.fast ? 16U : 0U);
    }
}

TEST(MessageTranslation, TheDebugDumpSeesEveryMessageTheReferenceWay)
{
    std::string trackBase = "{00112233-4455-6677-8899-AABBCCDDEEFF}";
    LruCache caption{zelvaron::product::kTrackCacheCapacity};
    LruCache plate{zelvaron::product::kTrackCacheCapacity};
    LruCache group{zelvaron::product::kTrackCacheCapacity};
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
    MessageTranslator translator;
    translator.translate(kPrefix + R"(,"caption":"c")" + kEvent + "}", state, caches);
    EXPECT_EQ(dumped.size(), 1U);
    EXPECT_EQ(pushed, 2);
    EXPECT_EQ(translator.fastPathMessages(), 0U);
    EXPECT_THROW(translator.translate("{", state, caches), nlohmann::json::parse_error);
    EXPECT_EQ(dumped.size(), 1U);
}

} // namespace
} // namespace nx::vms_server_plugins::analytics::sample
