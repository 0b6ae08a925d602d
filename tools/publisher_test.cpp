/*
 * Exercises recording input, routing-prefix rewriting and the sending side against real loopback
 * ZeroMQ sockets. A delivery test binds a receiver first, connects a Publisher to the endpoint it
 * reports, waits for the subscription, publishes, and compares what arrived with what was sent.
 * TestSubscriber and CurveServer each own a thread that serves their socket, so the test thread
 * reaches received messages only through their mutex. BackgroundPublisher moves the sending off
 * the test thread where the test must act on the reader in the meantime. The file-based tests
 * write by relative name into the working directory.
 */
#include "tools/publisher.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>
#include <zmq.hpp>

#include "keys/curve_keys.h"

#include "tools/test_subscriber.h"

using namespace zelvaron::tools;
using zelvaron::testing::TestSubscriber;
using namespace std::chrono_literals;

namespace {

/** Messages whose bytes a re-serialising or string-terminating publisher would get wrong. */
std::vector<std::string> awkwardMessages(std::size_t count)
{
    std::vector<std::string> messages;
    for (std::size_t i = 0; i < count; ++i)
    {
        // The blanks around the colon and before the closing brace are deliberate: parsing and
        // writing the JSON again would normally drop them and fail the comparison.
        std::string text = "{\"src_uuid\":\"CAM\", \"n\" : " + std::to_string(i) + " }";
        // Hits indices 3, 10, 17 and so on. The explicit length of 4 is needed because the literal
        // starts with a NUL, at which the plain const char* constructor would stop and append
        // nothing.
        if (i % 7 == 3)
            text += std::string("\0\xff\xc3\xa9", 4);
        // Adds 64 KiB at indices 10, 60, 110 and so on. Index 10 also meets the condition above,
        // so one message is both binary and large; a count of 10 or less yields no large one.
        if (i % 50 == 10)
            text += std::string(64 * 1024, 'x');
        messages.push_back(text);
    }
    return messages;
}

// Builds the expected stream of a looped run: the whole list, then the whole list again, not each
// message repeated in place.
std::vector<std::string> repeated(const std::vector<std::string>& messages, int times)
{
    std::vector<std::string> all;
    for (int i = 0; i < times; ++i)
        all.insert(all.end(), messages.begin(), messages.end());
    return all;
}

// Tests that publish with these options call waitForSubscriber() first, so they depend on a
// subscription having been seen and not on a fixed delay.
Publisher::Options quickOptions()
{
    Publisher::Options options;
    options.settleDelay = 0ms;
    return options;
}

/**
 * Small queues on both sides, so that a reader that pauses fills them with a few hundred
 * messages (a sanitizer build is slow with many more).
 */
constexpr TestSubscriber::Options kPausedReader{
    /*receiveHighWaterMark*/ 10, /*kernelReceiveBuffer*/ 4096, /*reading*/ false};

Publisher::Options smallQueueOptions()
{
    Publisher::Options options = quickOptions();
    // Matches the receive limit of 10 in kPausedReader, so neither side can hide a stalled reader
    // behind a long queue.
    options.sendHighWaterMark = 10;
    return options;
}

// The leading number makes each message distinct, so a lost, doubled or swapped one shows up in a
// comparison; the padding gives it bulk. Message 7 is "7:" and 1000 letters, 1002 bytes.
std::vector<std::string> numberedMessages(int count)
{
    std::vector<std::string> messages;
    for (int i = 0; i < count; ++i)
        messages.push_back(std::to_string(i) + ":" + std::string(1000, 'm'));
    return messages;
}

/** Plays messages on a thread of its own, as the test host's replay does, keeping its error. */
class BackgroundPublisher
{
public:
    // The thread's lambda captures the parameters by copy, because they are gone once the
    // constructor returns while the thread still needs them.
    BackgroundPublisher(
        std::string endpoint, std::vector<std::string> messages, Publisher::Options options):
        m_thread(
            [this, endpoint, messages, options]
            {
                try
                {
                    Publisher publisher(options);
                    publisher.connect(endpoint);
                    // If no subscription shows up in 30 s nothing is published, and waited() stays
                    // false without an error being set.
                    m_waited = publisher.waitForSubscriber(30s);
                    if (m_waited)
                        publisher.publish(messages, 0, 1);
                }
                catch (const std::exception& error)
                {
                    // An exception that left the thread's function would end the whole test
                    // process, so its text is kept for the test to check.
                    m_error = error.what();
                }
            }) // the publisher closes as the thread ends
    {}

    // Covers a test that leaves early: destroying a std::thread that is still joinable would
    // terminate the process.
    ~BackgroundPublisher() { join(); }

    // May be called more than once: after the first call the thread is no longer joinable, so the
    // destructor's call does nothing.
    void join()
    {
        if (m_thread.joinable())
            m_thread.join();
    }

    bool waited() const { return m_waited; }
    // Call join() first. The string has no lock, and the thread may still be writing it until
    // then.
    const std::string& error() const { return m_error; }

private:
    std::atomic<bool> m_waited{false};
    std::string m_error;
    // Declared last because members are initialised in this order: the thread starts at once and
    // writes the two members above, which must exist by then.
    std::thread m_thread;
};

} // namespace

// Line numbers are those of the input, counted from 1 with blank lines included, so "a\n\nb" gives
// b the number 3 and not 2.
TEST(ReadRecording, KeepsEachLineByteForByteAndSkipsBlankLines)
{
    struct Case
    {
        const char* name;
        std::string input;
        std::vector<std::pair<std::size_t, std::string>> expected;
    };
    // A line that holds only a CR counts as blank, as the CRLF case shows: its second line is
    // skipped while the CR of the others stays. The strings with a NUL inside are built with a
    // length, 5 bytes in and 4 out, the newline being the only byte removed.
    const Case cases[] = {
        {"blank and white-space lines", "a\n\nb\n \t \nc\n", {{1, "a"}, {3, "b"}, {5, "c"}}},
        {"last line without newline", "a\nb", {{1, "a"}, {2, "b"}}},
        {"CRLF lines keep their CR", "a\r\n\r\nb\r\n", {{1, "a\r"}, {3, "b\r"}}},
        {"inner and outer spaces kept", "  { \"a\" : 1 }  \n", {{1, "  { \"a\" : 1 }  "}}},
        {"any bytes", std::string("x\0y\xff\n", 5), {{1, std::string("x\0y\xff", 4)}}},
        {"empty", "", {}},
        {"only blank lines", "\n\n  \n", {}},
    };
    for (const auto& c: cases)
    {
        SCOPED_TRACE(c.name);
        std::istringstream input(c.input);
        const auto messages = readRecording(input);
        // Fatal on a mismatch, since the loop below indexes the expected list by the position in
        // the result.
        ASSERT_EQ(messages.size(), c.expected.size());
        for (std::size_t i = 0; i < messages.size(); ++i)
        {
            EXPECT_EQ(messages[i].lineNumber, c.expected[i].first);
            EXPECT_EQ(messages[i].text, c.expected[i].second);
        }
    }
}

TEST(ReadRecordingFile, ReadsAFileAndNamesTheReasonWhenItCannot)
{
    {
        // The temporary stream is destroyed at the end of this statement, which flushes and closes
        // the file before it is read back.
        std::ofstream("recording.jsonl") << "one\n\ntwo\n";
    }
    const auto messages = readRecordingFile("recording.jsonl");
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[1].lineNumber, 3u);
    EXPECT_EQ(messages[1].text, "two");

    // Does not fail if the directory is left from an earlier run. Linux lets a directory be opened
    // read-only and refuses only the read, so this covers a different failure from the missing
    // file.
    std::filesystem::create_directory("a_directory");
    const struct
    {
        const char* path;
        const char* reason;
    } failures[] = {
        {"no_such_file.jsonl", "No such file or directory"},
        {"a_directory", "Is a directory"},
    };
    for (const auto& failure: failures)
    {
        SCOPED_TRACE(failure.path);
        try
        {
            readRecordingFile(failure.path);
            ADD_FAILURE() << "no error";
        }
        catch (const std::runtime_error& error)
        {
            const std::string text = error.what();
            EXPECT_EQ(text,
                std::string("cannot read recording \"") + failure.path + "\": " + failure.reason);
        }
    }
}

TEST(RoutingPrefix, RewritesThePrefixAndLeavesTheRestAlone)
{
    // Holds src_uuid once as a value and once inside an escaped string that resembles a whole
    // prefix. A search and replace over the message would alter the latter; only the leading id
    // may change.
    const std::string rest =
        ",\"event\":{\"note\":\"src_uuid\"},\"x\":\"{\\\"src_uuid\\\":\\\"OLD\\\"\"}";
    struct Case
    {
        const char* name;
        const char* camera;
        std::string message;
        // No value means the message does not begin with exactly the expected bytes, so there is
        // no id to replace.
        std::optional<std::string> expected;
    };
    // In the first case the braces come off {AB12-CD}, OLD-ID gives way to AB12-CD, and everything
    // after the id's closing quote follows unchanged. The match is on bytes, not on JSON: a
    // message cut off right after that quote is rewritten, while valid JSON with one extra blank
    // is not.
    const Case cases[] = {
        {"braced id", "{AB12-CD}", "{\"src_uuid\":\"OLD-ID\"" + rest,
            "{\"src_uuid\":\"AB12-CD\"" + rest},
        {"id without braces", "AB12-CD", "{\"src_uuid\":\"OLD-ID\"" + rest,
            "{\"src_uuid\":\"AB12-CD\"" + rest},
        {"letter case kept", "{ab12-cd}", "{\"src_uuid\":\"AB12-CD\"}",
            "{\"src_uuid\":\"ab12-cd\"}"},
        {"empty id in the message", "AB", "{\"src_uuid\":\"\",\"meta\":1}",
            "{\"src_uuid\":\"AB\",\"meta\":1}"},
        {"message that is only the prefix", "AB", "{\"src_uuid\":\"OLD\"", "{\"src_uuid\":\"AB\""},
        {"blank after the brace", "AB", "{ \"src_uuid\":\"OLD\"}", std::nullopt},
        {"blank after the colon", "AB", "{\"src_uuid\": \"OLD\"}", std::nullopt},
        {"src_uuid not first", "AB", "{\"meta\":{},\"src_uuid\":\"OLD\"}", std::nullopt},
        {"id never closed", "AB", "{\"src_uuid\":\"OLD", std::nullopt},
        {"not JSON at all", "AB", "hello", std::nullopt},
        {"empty message", "AB", "", std::nullopt},
    };
    for (const auto& c: cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(withRoutingPrefix(c.message, c.camera), c.expected);
    }
}

TEST(RoutingPrefix, RejectsIdsThatCannotStandInAPrefix)
{
    // A lone brace is an error and is not stripped, and a pair needs something between its braces.
    // The quote, backslash and newline would each need escaping inside a JSON string, which would
    // break the byte-for-byte prefix.
    const std::string badIds[] = {"", "{}", "{AB12", "AB12}", "AB\"12", "AB\\12", "AB\n12"};
    for (const auto& id: badIds)
    {
        SCOPED_TRACE(id);
        EXPECT_THROW(cameraIdWithoutBraces(id), std::invalid_argument);
        // The message itself has a proper prefix, so the exception can only come from the id; a
        // bad id must not be reported as a message that does not match.
        EXPECT_THROW(withRoutingPrefix("{\"src_uuid\":\"OLD\"}", id), std::invalid_argument);
    }
    // The prefix runs through the id's closing quote, so one made for AB does not also match a
    // message for AB12.
    EXPECT_EQ(routingPrefixFor("{6F1C2A9E-3B4D-4E8A-9C21-5A7D0B3E8F14}"),
        "{\"src_uuid\":\"6F1C2A9E-3B4D-4E8A-9C21-5A7D0B3E8F14\"");
}

// The relay may subscribe well after the publisher has connected; nothing sent may be lost to
// that, which a plain publish socket would do.
TEST(Publisher, SubscriberThatComesLateLosesNothing)
{
    TestSubscriber subscriber;
    const auto messages = awkwardMessages(300);
    BackgroundPublisher publisher(subscriber.endpoint(), messages, quickOptions());

    // Long enough for the connection to stand, so that a publisher that did not wait would
    // have sent into the void by now.
    std::this_thread::sleep_for(300ms);
    // Only queues the request; the subscriber's own thread applies it on its next turn, since a
    // ZeroMQ socket must not be used from two threads at once.
    subscriber.subscribe();
    const auto received = subscriber.receive(messages.size());
    // Must come before error(), which is unguarded while the publishing thread runs.
    publisher.join();

    EXPECT_EQ(publisher.error(), "");
    EXPECT_TRUE(publisher.waited());
    EXPECT_EQ(received, messages);
}

TEST(Publisher, ReaderThatFallsBehindLosesNothing)
{
    TestSubscriber subscriber(kPausedReader);
    // Takes effect although reading is off: the paused subscriber still applies subscriptions and
    // polls its socket, it just takes no messages from it.
    subscriber.subscribe();
    // About 400 KB in all, far beyond what two queues of 10 messages and a 4096-byte receive
    // buffer request are meant to hold.
    const auto messages = numberedMessages(400);
    BackgroundPublisher publisher(subscriber.endpoint(), messages, smallQueueOptions());

    // Not reading for a while lets every queue on the way fill up.
    std::this_thread::sleep_for(500ms);
    subscriber.startReading();
    const auto received = subscriber.receive(messages.size());
    publisher.join();

    EXPECT_EQ(publisher.error(), "");
    // Checked before the contents, so that lost messages are reported as a count.
    ASSERT_EQ(received.size(), messages.size());
    EXPECT_EQ(received, messages);
}

TEST(Publisher, DeliversTheLastMessagesWhenClosedRightAfterSending)
{
    // The reader pauses until after closing has begun, and the last message is far larger
    // than the socket buffers on the way, so closing finds it still queued.
    TestSubscriber subscriber(kPausedReader);
    subscriber.subscribe();
    auto messages = numberedMessages(20);
    messages.push_back(std::string(4 * 1024 * 1024, 'L'));

    Publisher::Options options = quickOptions();
    options.drainTimeout = 30s; // only an upper bound: closing returns once all is delivered
    Publisher publisher(options);
    publisher.connect(subscriber.endpoint());
    ASSERT_TRUE(publisher.waitForSubscriber(30s));
    publisher.publish(messages, 0, 1);

    // The pause has to end from another thread, because close() below keeps this one until the
    // messages are delivered. startReading() only sets an atomic flag, so calling it from there is
    // fine.
    std::thread reader(
        [&]
        {
            std::this_thread::sleep_for(300ms);
            subscriber.startReading();
        });
    publisher.close();
    // The thread refers to the local subscriber and must end before that goes out of scope.
    reader.join();

    // Waits as well as takes: the subscriber's thread may still be moving messages from the socket
    // to its list when close() returns.
    const auto received = subscriber.receive(messages.size());
    ASSERT_EQ(received.size(), messages.size());
    // Compared as a plain condition, because EXPECT_EQ would print both lists, the 4 MiB message
    // included, on a failure.
    EXPECT_TRUE(received == messages) << "some message arrived changed";
}

TEST(Publisher, PlaysTheMessagesLoopsTimesInOrderAndReportsProgress)
{
    const auto messages = awkwardMessages(20);
    for (const int loops: {1, 3})
    {
        SCOPED_TRACE(loops);
        // Each pass gets a fresh pair, so nothing left over from one loop count can reach the
        // next.
        TestSubscriber subscriber;
        subscriber.subscribe();
        Publisher publisher(quickOptions());
        publisher.connect(subscriber.endpoint());
        ASSERT_TRUE(publisher.waitForSubscriber(30s));

        std::vector<PublishProgress> progress;
        // The total covers all loops: 20 messages played 3 times report 1 of 60 up to 60 of 60.
        // The callback writes to a local vector without a lock, and the vector is read only after
        // publish() has returned.
        const auto result = publisher.publish(messages, 0, loops,
            [&](const PublishProgress& p)
            {
                progress.push_back(p);
            });

        const auto expected = repeated(messages, loops);
        EXPECT_EQ(subscriber.receive(expected.size()), expected);
        EXPECT_EQ(result.sent, expected.size());
        EXPECT_FALSE(result.stopped);
        ASSERT_EQ(progress.size(), expected.size());
        for (std::size_t i = 0; i < progress.size(); ++i)
        {
            EXPECT_EQ(progress[i].sent, i + 1);
            EXPECT_EQ(progress[i].total, expected.size());
        }
    }
}

// Only lower bounds: a shared machine may run late, never early.
TEST(Publisher, SendsNoMessageBeforeItsTurn)
{
    TestSubscriber subscriber;
    subscriber.subscribe();
    Publisher publisher(quickOptions());
    publisher.connect(subscriber.endpoint());
    ASSERT_TRUE(publisher.waitForSubscriber(30s));

    // Messages per second, so message i is due i / 40 s after the start: message 1 at 25 ms,
    // message 11 at 275 ms.
    constexpr double kRate = 40;
    std::vector<std::chrono::steady_clock::duration> sentAt;
    const auto result = publisher.publish(awkwardMessages(12), kRate, 1,
        [&](const PublishProgress& p)
        {
            sentAt.push_back(p.elapsed);
        });

    ASSERT_EQ(sentAt.size(), 12u);
    for (std::size_t i = 0; i < sentAt.size(); ++i)
    {
        const auto due = std::chrono::duration<double>(static_cast<double>(i) / kRate);
        // The cast cuts off fractions of a clock tick, so rounding can only make the bound looser,
        // never later than the exact due time.
        EXPECT_GE(sentAt[i], std::chrono::duration_cast<std::chrono::steady_clock::duration>(due))
            << "message " << i;
    }
    // Twelve messages have eleven gaps between them, hence 11 / 40 s or 275 ms for the whole run.
    EXPECT_GE(result.elapsed,
        std::chrono::duration_cast<std::chrono::steady_clock::duration>(
            std::chrono::duration<double>(11 / kRate)));
}

// As above: lower bounds only. Offsets that go back (a clock stepped back) are sent at once.
TEST(Publisher, AtOffsetsSendsEachMessageNoEarlierThanItsOffsetOverTheSpeed)
{
    TestSubscriber subscriber;
    subscriber.subscribe();
    Publisher publisher(quickOptions());
    publisher.connect(subscriber.endpoint());
    ASSERT_TRUE(publisher.waitForSubscriber(30s));

    const auto messages = awkwardMessages(6);
    // From the first offset, not from 0: a capture's first frame may come late.
    const std::vector<std::int64_t> offsetsUs = {
        5'000'000, 5'000'000, 5'040'000, 5'030'000, 5'120'000, 5'200'000};
    constexpr double kSpeed = 2;
    std::vector<std::chrono::steady_clock::duration> sentAt;
    const auto result = publisher.publishAtOffsets(messages, offsetsUs, kSpeed,
        [&](const PublishProgress& p)
        {
            EXPECT_EQ(p.total, messages.size());
            sentAt.push_back(p.elapsed);
        });
    EXPECT_EQ(subscriber.receive(messages.size()), messages);
    EXPECT_EQ(result.sent, messages.size());
    EXPECT_FALSE(result.stopped);
    ASSERT_EQ(sentAt.size(), messages.size());
    for (std::size_t i = 0; i < sentAt.size(); ++i)
    {
        // Mirrors the rule under test: the distance from the first offset, divided by the speed.
        // For the third message that is 40,000 / 2 = 20,000 microseconds.
        const auto due = std::chrono::microseconds(
            static_cast<std::int64_t>(static_cast<double>(offsetsUs[i] - offsetsUs[0]) / kSpeed));
        EXPECT_GE(sentAt[i], due) << "message " << i;
    }
    // 200 ms of capture at twice its pace.
    EXPECT_GE(result.elapsed, 100ms);

    // Set before the call, so not even the first message, due at once, may go out.
    std::atomic<bool> stop{true};
    const auto stopped = publisher.publishAtOffsets(messages, offsetsUs, 1, {}, &stop);
    EXPECT_TRUE(stopped.stopped);
    EXPECT_EQ(stopped.sent, 0u);

    // Two offsets for six messages: the lists must have equal length.
    EXPECT_THROW(publisher.publishAtOffsets(messages, {1, 2}, 1), std::invalid_argument);
    // Zero, negative, far too slow, far too fast and not a number. NaN deserves its own entry
    // because every ordering comparison with it is false, so a check written as "below the minimum
    // or above the maximum" would let it through.
    for (const double speed: {0.0, -1.0, 1e-4, 1e4, std::nan("")})
        EXPECT_THROW(publisher.publishAtOffsets(messages, offsetsUs, speed), std::invalid_argument);
}

TEST(Publisher, StopFlagEndsARunThatRepeatsForever)
{
    TestSubscriber subscriber;
    subscriber.subscribe();
    Publisher publisher(quickOptions());
    publisher.connect(subscriber.endpoint());
    ASSERT_TRUE(publisher.waitForSubscriber(30s));

    std::atomic<bool> stop{false};
    // With loops at 0 the run has no end and therefore no total, which progress reports as 0.
    const auto result = publisher.publish(
        awkwardMessages(4), 1000, /*loops*/ 0,
        [&](const PublishProgress& p)
        {
            EXPECT_EQ(p.total, 0u);
            // Raised from within the callback, so the count is exact: the flag must be seen before
            // message 26. With 4 messages, 25 is six full loops and the first message of the
            // seventh.
            if (p.sent == 25)
                stop = true;
        },
        &stop);
    EXPECT_TRUE(result.stopped);
    EXPECT_EQ(result.sent, 25u);

    // The flag is still set from the run above. A limited run must honour it too, before sending
    // anything.
    const auto nothing = publisher.publish(awkwardMessages(4), 0, 1, {}, &stop);
    EXPECT_TRUE(nothing.stopped);
    EXPECT_EQ(nothing.sent, 0u);
}

TEST(Publisher, WaitEndsWithoutASubscriberAtTheTimeoutOrOnStop)
{
    TestSubscriber subscriber; // bound, but never subscribes
    Publisher publisher(quickOptions());
    publisher.connect(subscriber.endpoint());
    EXPECT_FALSE(publisher.waitForSubscriber(300ms));

    // With no timeout the flag is the only thing that can end the wait; if it were ignored, this
    // test would hang. Being const, it also shows that the wait only reads the flag.
    const std::atomic<bool> stop{true};
    EXPECT_FALSE(publisher.waitForSubscriber(Publisher::kNoTimeout, &stop));
}

TEST(Publisher, NamesTheEndpointAndZeromqReasonWhenItCannotConnect)
{
    const struct
    {
        const char* endpoint;
        const char* reason;
    } cases[] = {
        {"tcp://127.0.0.1", "Invalid argument"},
        {"nonsense://127.0.0.1:9911", "Protocol not supported"},
        {"127.0.0.1:9911", "Invalid argument"},
    };
    for (const auto& c: cases)
    {
        SCOPED_TRACE(c.endpoint);
        Publisher publisher;
        try
        {
            publisher.connect(c.endpoint);
            ADD_FAILURE() << "no error";
        }
        catch (const std::runtime_error& error)
        {
            EXPECT_EQ(std::string(error.what()),
                std::string("cannot connect to \"") + c.endpoint + "\": " + c.reason);
        }
    }
}

TEST(Publisher, SubscriberThatStopsReadingHoldsNeitherTheRunNorTheClose)
{
    TestSubscriber subscriber(kPausedReader);
    subscriber.subscribe();

    Publisher::Options options = smallQueueOptions();
    // Two separate limits: this one is for publish() while the queue stays full, the next for
    // close() while messages remain unsent. Both are short because the reader is never resumed
    // here.
    options.stallTimeout = 300ms;
    options.drainTimeout = 300ms;
    Publisher publisher(options);
    publisher.connect(subscriber.endpoint());
    ASSERT_TRUE(publisher.waitForSubscriber(30s));

    const std::vector<std::string> messages(100, std::string(1000, 's'));
    try
    {
        // Repeats without end, so the queues are sure to fill and an exception is the only proper
        // way out.
        publisher.publish(messages, 0, /*loops*/ 0);
        ADD_FAILURE() << "publishing into a full queue did not give up";
    }
    catch (const std::runtime_error& error)
    {
        EXPECT_NE(std::string(error.what()).find("stopped reading"), std::string::npos)
            << error.what();
    }
    publisher.close(); // returns although the queue is still full
}

TEST(Publisher, RejectsBadArguments)
{
    // Using a publisher before connect() is a runtime_error, an error of state; the unusable
    // values further down are invalid_argument even though this publisher is connected.
    Publisher unconnected;
    EXPECT_THROW(unconnected.waitForSubscriber(10ms), std::runtime_error);
    EXPECT_THROW(unconnected.publish({"m"}, 1, 1), std::runtime_error);

    TestSubscriber subscriber;
    Publisher publisher;
    publisher.connect(subscriber.endpoint());
    EXPECT_THROW(publisher.publish({"m"}, -1, 1), std::invalid_argument);
    EXPECT_THROW(publisher.publish({"m"}, std::nan(""), 1), std::invalid_argument);
    // Positive and finite, yet one message every 1e300 s cannot be expressed in a 64-bit clock
    // duration, so the rate has to be refused before it is turned into one.
    EXPECT_THROW(publisher.publish({"m"}, 1e-300, 1), std::invalid_argument);
    EXPECT_THROW(publisher.publish({"m"}, HUGE_VAL, 1), std::invalid_argument);
    EXPECT_THROW(publisher.publish({"m"}, 1, -1), std::invalid_argument);
}

namespace curve = nx::vms_server_plugins::analytics::sample;

namespace {

/**
 * A plug-in's service socket in small: a CURVE server with its own key pair, read on a thread
 * of its own (a socket hands its subscription to a new connection only while it is used).
 */
struct CurveServer
{
    // The key pair is made before the socket's options need it. The CURVE options must be set
    // before bind(), because ZeroMQ applies such options only to binds made afterwards.
    CurveServer(): keys(curve::newKeyPair()), socket(context, zmq::socket_type::sub)
    {
        socket.set(zmq::sockopt::linger, 0);
        // Makes recv() give up after 20 ms, so the reader thread gets to check the stop flag even
        // when nothing arrives.
        socket.set(zmq::sockopt::rcvtimeo, 20);
        socket.set(zmq::sockopt::curve_server, 1);
        socket.set(zmq::sockopt::curve_secretkey, keys.secretKey.text());
        socket.bind("tcp://127.0.0.1:*");
        socket.set(zmq::sockopt::subscribe, "");
        // The bind above leaves the port to the system; this yields the address actually chosen,
        // for publishers to connect to.
        endpoint = socket.get(zmq::sockopt::last_endpoint);
        // Started last, when the socket is fully set up. From here on only this thread touches the
        // socket, which is not made for use by several threads.
        reader = std::thread(
            [this]()
            {
                while (!stop)
                {
                    zmq::message_t message;
                    if (!socket.recv(message))
                        continue;
                    // Taken only after a message is in hand, so receivedText() never has to wait
                    // out the receive timeout.
                    const std::lock_guard<std::mutex> lock(mutex);
                    received.push_back(message.to_string() + " from "
                        + zmq_msg_gets(message.handle(), "Peer-Address"));
                }
            });
    }

    ~CurveServer()
    {
        // The thread uses the other members, so it must have ended before they are destroyed.
        stop = true;
        reader.join();
    }

    // Looks for an exact match of the whole entry, sender included, and answers at once; a caller
    // that expects a message must ask repeatedly.
    bool receivedText(const std::string& text)
    {
        const std::lock_guard<std::mutex> lock(mutex);
        return std::find(received.begin(), received.end(), text) != received.end();
    }

    curve::CurveKeyPair keys;
    // Declared before the socket so that it is destroyed after it: closing a context waits until
    // its sockets are closed.
    zmq::context_t context;
    zmq::socket_t socket;
    std::string endpoint;
    std::atomic<bool> stop{false};
    std::mutex mutex;
    std::vector<std::string> received;
    std::thread reader;
};

TEST(Publisher, SpeaksCurveToAServerWhoseKeyItHolds)
{
    if (!curve::curveSupported())
        GTEST_SKIP() << "this libzmq has no CURVE";
    CurveServer server;
    const curve::CurveKeyPair own = curve::writeNewKeyFile("publisher.key");
    // The flat form key files had before they were CZMQ certificates.
    {
        // The inner block closes the stream, so the key is on disk before the mode changes and a
        // publisher reads it.
        std::ofstream flat("flat.key");
        flat << "secret-key = \"" << curve::newKeyPair().secretKey.text() << "\"\n";
    }
    // Replaces the mode with read-only for the owner, since a key file open to group or others is
    // refused.
    std::filesystem::permissions("flat.key", std::filesystem::perms::owner_read);
    struct Case
    {
        const char* name;
        std::string serverKey;
        std::string keyFile;
        bool heard;
    };
    const Case cases[] = {
        {"newPair", server.keys.publicKey, "", true},
        {"ownKeyFile", server.keys.publicKey, "publisher.key", true},
        {"ownFlatKeyFile", server.keys.publicKey, "flat.key", true},
        {"wrongServerKey", curve::newKeyPair().publicKey, "", false},
    };
    for (const Case& c: cases)
    {
        SCOPED_TRACE(c.name);
        Publisher::Options options = quickOptions();
        options.curveServerKey = c.serverKey;
        options.curveSecretKeyFile = c.keyFile;
        Publisher publisher(options);
        publisher.connect(server.endpoint);
        // The failing case always uses up its whole wait, so it gets 500 ms; the others return as
        // soon as the subscription is seen and can afford a generous limit.
        const bool subscribed = publisher.waitForSubscriber(c.heard ? 5000ms : 500ms);
        EXPECT_EQ(subscribed, c.heard);
        if (!subscribed)
            continue;
        // The case's name is part of the text, so a message from an earlier case cannot satisfy a
        // later one on the shared server.
        publisher.publish({std::string("sealed ") + c.name}, 0, 1);
        publisher.close();
        bool received = false;
        // Arrival is asynchronous, so this asks up to 500 times at 10 ms intervals, about 5 s, and
        // stops once the message is found.
        for (int i = 0; i < 500 && !received; ++i, std::this_thread::sleep_for(10ms))
            received = server.receivedText(std::string("sealed ") + c.name + " from 127.0.0.1");
        EXPECT_TRUE(received);
    }
    (void) own;
}

TEST(Publisher, RefusesCurveOptionsItCannotUseWithoutQuotingASecret)
{
    const curve::CurveKeyPair server = curve::newKeyPair();
    const curve::CurveKeyPair open = curve::writeNewKeyFile("open.key");
    // Adds read permission for others and keeps the rest of the mode, which gives the 0604
    // expected below: 0600 plus 0004.
    std::filesystem::permissions(
        "open.key", std::filesystem::perms::others_read, std::filesystem::perm_options::add);
    struct Case
    {
        std::string serverKey;
        std::string keyFile;
        std::string error;
    };
    const Case cases[] = {
        {"tooShort", "", "the server key tooShort... is not a public key of 40 Z85 characters"},
        {"", "open.key", "a CURVE key file needs the server's public key as well"},
        {server.publicKey, "open.key",
            "key file open.key: open to its group or others (mode 0604)"},
        {server.publicKey, "absent.key", "key file absent.key: No such file or directory"},
    };
    for (const Case& c: cases)
    {
        Publisher::Options options = quickOptions();
        options.curveServerKey = c.serverKey;
        options.curveSecretKeyFile = c.keyFile;
        Publisher publisher(options);
        try
        {
            // Nothing has to listen at this address: each case must fail over its options, within
            // connect() itself.
            publisher.connect("tcp://127.0.0.1:9");
            ADD_FAILURE() << "no error for " << c.error;
        }
        catch (const std::runtime_error& error)
        {
            const std::string text = error.what();
            // Searches for the reason instead of comparing the whole text, so wording around it
            // may vary.
            EXPECT_NE(text.find(c.error), std::string::npos) << text;
            // Checked in every case, including those whose error does not concern a key file. The
            // public key is left out of the check, as it is no secret.
            EXPECT_EQ(text.find(open.secretKey.text()), std::string::npos);
            EXPECT_EQ(text.find(server.secretKey.text()), std::string::npos);
        }
    }
}

} // namespace
