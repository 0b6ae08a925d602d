/*
 * Tests PacketDispatcher without a plug-in: numbered packets go in through dispatchMetadata(),
 * from one thread or many, and observers record what comes out. One observer looks for overlapping
 * or misordered calls, another blocks the dispatching thread so that a test can fill the queue or
 * start a removal behind it. What the observers recorded is read only after they have been removed
 * or the dispatcher has been closed, because those calls are expected to return with the earlier
 * packets delivered.
 */
#include "host/packet_dispatcher.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <nx/sdk/ptr.h>
#include <nx/sdk/ref_countable.h>

#include "host/line_sink.h"

namespace zelvaron::host {

namespace {

using namespace nx::sdk;
using namespace nx::sdk::analytics;

/** An object packet without objects; its timestamp tells the packets apart. */
class NumberedPacket: public RefCountable<IObjectMetadataPacket>
{
public:
    explicit NumberedPacket(std::int64_t number): m_number(number) {}

    std::int64_t timestampUs() const override { return m_number; }
    std::int64_t durationUs() const override { return 1; }
    int count() const override { return 0; }
    const IObjectMetadata* at(int) const override { return nullptr; }

private:
    const std::int64_t m_number;
};

/** Notes what it sees, and whether two calls ever overlapped. */
class NotingObserver: public IPacketObserver
{
public:
    void onPacket(const ObservedPacket& packet) override
    {
        // fetch_add() returns the value before the addition, so anything but 0 means another call
        // is still inside. The counter stays outside the mutex, which would make the calls take
        // turns and hide an overlap.
        if (m_inCall.fetch_add(1) != 0)
            m_overlapped = true;
        {
            const std::lock_guard<std::mutex> lock(m_mutex);
            // The first packet sets the base and each later one must be exactly one higher, so
            // gaps and repeats count too: after 4, both 4 and 6 set the flag.
            if (!m_sequences.empty() && packet.sequence != m_sequences.back() + 1)
                m_outOfOrder = true;
            m_sequences.push_back(packet.sequence);
            m_seen.insert(packet.timestampUs);
        }
        m_inCall.fetch_sub(1);
    }

    bool hasSeen(std::int64_t number) const
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        return m_seen.count(number) > 0;
    }

    std::size_t count() const
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        return m_sequences.size();
    }

    std::atomic<bool> m_overlapped{false};
    std::atomic<bool> m_outOfOrder{false};

private:
    std::atomic<int> m_inCall{0};
    mutable std::mutex m_mutex;
    std::vector<std::uint64_t> m_sequences;
    std::set<std::int64_t> m_seen;
};

/** Holds the dispatching thread in its calls until it is let go. */
class HeldObserver: public IPacketObserver
{
public:
    // The first call blocks until letGoNow(). Waiting gives up the mutex, so waitUntilEntered()
    // can see the entry meanwhile. letGo is never reset, so later calls pass without blocking.
    void onPacket(const ObservedPacket& packet) override
    {
        std::unique_lock<std::mutex> lock(mutex);
        entered = true;
        entering.notify_all();
        released.wait(lock,
            [this]()
            {
                return letGo;
            });
        seen.push_back(packet.timestampUs);
    }

    void waitUntilEntered()
    {
        std::unique_lock<std::mutex> lock(mutex);
        entering.wait(lock,
            [this]()
            {
                return entered;
            });
    }

    void letGoNow()
    {
        {
            // The flag changes under the mutex; otherwise it could change between the waiter's
            // check and its sleep, and the notification would be lost.
            const std::lock_guard<std::mutex> lock(mutex);
            letGo = true;
        }
        released.notify_all();
    }

    std::mutex mutex;
    std::condition_variable entering;
    std::condition_variable released;
    bool entered = false;
    bool letGo = false;
    // Tests read this without the mutex, once removeObserver() has returned.
    std::vector<std::int64_t> seen;
};

TEST(PacketDispatcher, PushesOfManyThreadsAreObservedOneAtATimeInOrderBeforeARemovalReturns)
{
    PacketDispatcher dispatcher({});
    NotingObserver observer;
    dispatcher.addObserver(&observer);

    constexpr int kThreads = 16;
    constexpr int kPackets = 300;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
    {
        // t is captured by value because the loop goes on changing it while the threads run. The
        // captured references stay valid until the joins below.
        threads.emplace_back(
            [&, t]()
            {
                for (int i = 0; i < kPackets; ++i)
                {
                    // Gives every packet of the test its own number: thread 2 pushes 600 to 899,
                    // and all threads together 0 to 4799.
                    const auto packet = makePtr<NumberedPacket>(t * kPackets + i);
                    dispatcher.dispatchMetadata("camera", packet.get());
                }
            });
    }
    for (std::thread& thread: threads)
        thread.join();
    // Nothing waits for the queue here; the exact counts below hold only if the removal returns
    // after the last packet was observed.
    dispatcher.removeObserver(&observer);

    EXPECT_FALSE(observer.m_overlapped.load());
    EXPECT_FALSE(observer.m_outOfOrder.load());
    EXPECT_EQ(observer.count(), std::size_t{kThreads * kPackets});
    // ASSERT stops at the first missing number instead of printing thousands of failures.
    for (int number = 0; number < kThreads * kPackets; ++number)
        ASSERT_TRUE(observer.hasSeen(number)) << number;
    EXPECT_EQ(dispatcher.packetCount(), std::uint64_t{kThreads * kPackets});
}

TEST(PacketDispatcher, PushesWaitForRoomWhileTheObserversAreBehind)
{
    PacketDispatcher dispatcher({});

    HeldObserver held;
    dispatcher.addObserver(&held);

    constexpr std::size_t kPushes = PacketDispatcher::kMaxQueuedPackets + 10;
    std::atomic<std::size_t> returned{0};
    std::thread pusher(
        [&]()
        {
            for (std::size_t i = 0; i < kPushes; ++i)
            {
                // The temporary pointer lives until the end of the full expression, so the packet
                // exists for the whole call.
                dispatcher.dispatchMetadata(
                    "camera", makePtr<NumberedPacket>(static_cast<std::int64_t>(i)).get());
                ++returned;
            }
        });

    // The first packet is with the held observer, the queue is full behind it.
    while (returned.load() < PacketDispatcher::kMaxQueuedPackets)
        std::this_thread::yield();
    // Gives the pusher time for one push too many, which would raise the count above the limit.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(returned.load(), PacketDispatcher::kMaxQueuedPackets);

    // Must come before the join: the pusher is blocked in a push and could not finish while the
    // observer is held.
    held.letGoNow();
    pusher.join();
    dispatcher.removeObserver(&held);

    ASSERT_EQ(held.seen.size(), kPushes);
    for (std::size_t i = 0; i < kPushes; ++i)
        EXPECT_EQ(held.seen[i], static_cast<std::int64_t>(i));
}

TEST(PacketDispatcher, AWriterRemovedHasWrittenEveryLineBeforeTheRemovalReturns)
{
    std::ostringstream stream;
    JsonLineWriter writer(stream);
    HeldObserver held;
    // Declared after the stream, the writer and the held observer, so it is destroyed before them.
    PacketDispatcher dispatcher({});
    dispatcher.addObserver(&held);
    dispatcher.addObserver(&writer);

    std::string expected;
    const auto push = [&](std::int64_t number)
    {
        const auto packet = makePtr<NumberedPacket>(number);
        dispatcher.dispatchMetadata("camera", packet.get());
        // The expected text is built in push order from the same packet, one line each.
        expected += observePacket("camera", *packet)->jsonLine + '\n';
    };
    // The rest of the packets and the removal are taken together, in one batch, while the
    // dispatcher is held in the first.
    push(0);
    held.waitUntilEntered();
    for (int i = 1; i < 100; ++i)
        push(i);
    // The removal needs a thread of its own: it is expected to block until the held observer is
    // let go, which this thread does.
    std::thread remover(
        [&]()
        {
            dispatcher.removeObserver(&writer);
        });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    held.letGoNow();
    remover.join();

    EXPECT_EQ(stream.str(), expected);
    dispatcher.removeObserver(&held);
}

TEST(PacketDispatcher, ObserversMayReportAndAreCalledNoMoreOnceRemovedOrClosed)
{
    std::vector<std::string> reports;
    PacketDispatcher dispatcher(
        [&reports](const std::string& line)
        {
            reports.push_back(line);
        });

    // Calls back into the dispatcher from inside onPacket(), which must not deadlock.
    class ReportingObserver: public IPacketObserver
    {
    public:
        explicit ReportingObserver(PacketDispatcher& dispatcher): m_dispatcher(dispatcher) {}
        void onPacket(const ObservedPacket& packet) override
        {
            ++calls;
            m_dispatcher.report("saw " + std::to_string(packet.timestampUs));
        }
        int calls = 0;

    private:
        PacketDispatcher& m_dispatcher;
    } reporting(dispatcher);
    NotingObserver noting;
    dispatcher.addObserver(&reporting);
    dispatcher.addObserver(&noting);

    dispatcher.dispatchMetadata("camera", makePtr<NumberedPacket>(1).get());
    // Packet 1 must be observed before this returns; packet 2 then reaches only the other
    // observer.
    dispatcher.removeObserver(&reporting);
    dispatcher.dispatchMetadata("camera", makePtr<NumberedPacket>(2).get());
    dispatcher.close();
    // Too late for any observer, this packet is only counted by packetsAfterClose(). Reports still
    // get through after closing.
    dispatcher.dispatchMetadata("camera", makePtr<NumberedPacket>(3).get());
    dispatcher.report("after close");

    EXPECT_EQ(reporting.calls, 1);
    EXPECT_EQ(noting.count(), 2U);
    EXPECT_EQ(dispatcher.packetsAfterClose(), 1U);
    EXPECT_EQ(reports, (std::vector<std::string>{"saw 1", "after close"}));
}

} // namespace

} // namespace zelvaron::host
