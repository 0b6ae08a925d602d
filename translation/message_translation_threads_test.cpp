// The fast path's parsers are shared by every agent of the process: these tests translate on
// many threads at once, as many cameras' intake threads do.

#include "translation/message_translation.h"

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <nx/sdk/analytics/i_metadata_packet.h>
#include <nx/sdk/ptr.h>

#include "diagnostics/log.h"
#include "product/constants.h"

#include "translation/lru_cache.h"
#include "translation/testing/packet_text.h"

namespace nx::vms_server_plugins::analytics::sample {
namespace {

using namespace nx::sdk;
using namespace nx::sdk::analytics;

/**
 * A meta message of a few annotations whose tracks and corners follow `n`; in every third
 * message the last one's box fails, in one of a few ways, so that the threads also meet on the
 * errors kept for the process.
 */
std::string metaMessage(int n)
{
    static const char* const kFailingBoxes[] = {R"("x")", R"({"0":"a"})", "[1,2]", "null", "[[]]"};
    std::string text = R"({"src_uuid":"x","meta":{"metadata":{"annotations":[)";
    for (int i = 0; i < 4; ++i)
    {
        const std::string box = i == 3 && n % 3 == 0
            ? kFailingBoxes[(n / 3) % 5]
            : "[0." + std::to_string(n % 97) + ",0.25,0.75,0.9]";
        text += (i ? "," : "") + std::string(R"({"track_id":)") + std::to_string(n * 4 + i)
            + R"(,"class":"car","bbox":)" + box + "}";
    }
    return text + "]}}}";
}

/** One agent's caches and state; `onPush` is called with each packet's text. */
class Agent
{
public:
    template <class OnPush>
    explicit Agent(OnPush onPush)
    {
        m_state.m_lastFrameTimestampUs = 42;
        m_state.m_printPrefix = "[device] ";
        m_state.m_pushMetadataPacket = [onPush](Ptr<IMetadataPacket> packet)
        {
            onPush(zelvaron::testing::packetText(*packet));
        };
    }

    const TranslationState& state() const { return m_state; }
    TranslationCaches& caches() { return m_caches; }

private:
    std::string m_trackBase = "{00112233-4455-6677-8899-AABBCCDDEEFF}";
    LruCache m_captionCache{zelvaron::product::kTrackCacheCapacity};
    LruCache m_plateCache{zelvaron::product::kTrackCacheCapacity};
    LruCache m_groupCache{zelvaron::product::kTrackCacheCapacity};
    TranslationState m_state{m_trackBase};
    TranslationCaches m_caches{m_captionCache, m_plateCache, m_groupCache};
};

TEST(MessageTranslationThreads, AgentsOnManyThreadsShareTheParsersAndEachGetsItsOwnPackets)
{
    zelvaron::diagnostics::exchangeLogStream(nullptr);
    constexpr int kThreads = 24;
    constexpr int kMessages = 300;
    std::vector<std::string> mismatches(kThreads);
    std::vector<std::uint64_t> fast(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
    {
        threads.emplace_back(
            [t, &mismatches, &fast]()
            {
                std::string got;
                std::string expected;
                Agent agent(
                    [&got](const std::string& packet)
                    {
                        got += packet + "\n";
                    });
                Agent referenceAgent(
                    [&expected](const std::string& packet)
                    {
                        expected += packet + "\n";
                    });
                MessageTranslator translator;
                MessageTranslator reference(MessageTranslator::Paths::referenceOnly);
                for (int i = 0; i < kMessages; ++i)
                {
                    const std::string text = metaMessage(t * kMessages + i);
                    translator.translate(text, agent.state(), agent.caches());
                    reference.translate(text, referenceAgent.state(), referenceAgent.caches());
                    if (got != expected && mismatches[t].empty())
                        mismatches[t] = text + "\n" + got + "instead of\n" + expected;
                    got.clear();
                    expected.clear();
                }
                fast[t] = translator.fastPathMessages();
            });
    }
    for (std::thread& thread: threads)
        thread.join();

    std::uint64_t fastInAll = 0;
    for (int t = 0; t < kThreads; ++t)
    {
        EXPECT_EQ(mismatches[t], "") << "thread " << t;
        fastInAll += fast[t];
    }
    // Nearly all the fast way: a message finds every parser lent out only when more threads
    // than the bound are reading at once.
    EXPECT_GT(fastInAll, kThreads * kMessages / 2U);
    EXPECT_GE(MessageTranslator::pooledParsers(), 1U);
    EXPECT_LE(MessageTranslator::pooledParsers(), MessageTranslator::kMaxPooledParsers);
}

TEST(MessageTranslationThreads, AHandlerThatTakesItsTimeHoldsNoParser)
{
    zelvaron::diagnostics::exchangeLogStream(nullptr);
    // Each thread's push waits until every thread is pushing: one thread more than the pool
    // could ever make parsers for. The threads read one after the other, each once the
    // threads before it are in their pushes. A parser goes back once the message is read,
    // before its packets go out, so every thread still reads its message the fast way; were
    // the parsers held through the push, the last threads would have found none.
    constexpr std::size_t kThreads = MessageTranslator::kMaxPooledParsers + 1;
    std::mutex mutex;
    std::condition_variable allPushing;
    std::size_t pushing = 0;
    const auto waitForAll = [&]()
    {
        std::unique_lock<std::mutex> lock(mutex);
        ++pushing;
        allPushing.notify_all();
        allPushing.wait(lock,
            [&]()
            {
                return pushing >= kThreads;
            });
    };
    const auto waitForPushing = [&](std::size_t count)
    {
        std::unique_lock<std::mutex> lock(mutex);
        allPushing.wait(lock,
            [&]()
            {
                return pushing >= count;
            });
    };

    std::vector<std::string> got(kThreads);
    std::vector<std::uint64_t> fast(kThreads);
    std::vector<std::thread> threads;
    const std::string text = metaMessage(7);
    for (std::size_t t = 0; t < kThreads; ++t)
    {
        threads.emplace_back(
            [&, t]()
            {
                Agent agent(
                    [&, t](const std::string& packet)
                    {
                        waitForAll();
                        got[t] = packet;
                    });
                MessageTranslator translator;
                waitForPushing(t);
                translator.translate(text, agent.state(), agent.caches());
                fast[t] = translator.fastPathMessages();
            });
    }
    for (std::thread& thread: threads)
        thread.join();

    std::string expected;
    Agent referenceAgent(
        [&expected](const std::string& packet)
        {
            expected = packet;
        });
    MessageTranslator(MessageTranslator::Paths::referenceOnly)
        .translate(text, referenceAgent.state(), referenceAgent.caches());
    std::size_t fastInAll = 0;
    for (std::size_t t = 0; t < kThreads; ++t)
    {
        EXPECT_EQ(got[t], expected) << "thread " << t;
        fastInAll += fast[t];
    }
    EXPECT_EQ(fastInAll, kThreads);
    EXPECT_LE(MessageTranslator::pooledParsers(), MessageTranslator::kMaxPooledParsers);
}

} // namespace
} // namespace nx::vms_server_plugins::analytics::sample
