/*
 * Runs a Worker on the test's own thread with a real stop flag, in-process ZeroMQ sockets and
 * captured log lines. Each test gets a fresh fixture; where a stop is needed, a helper thread
 * raises the flag while the worker waits. The tests then compare what the calls return and, where
 * logging matters, the exact lines.
 */
#include "worker/worker.h"

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <zmq.hpp>

#include "diagnostics/log_capture.h"

#include "tests/support/wait_until.h"

namespace zelvaron::worker {
namespace {

using namespace std::chrono_literals;
using zelvaron::testing::LogCapture;

const std::string kPrefix = "[worker] ";
const std::string kLine = kPrefix + "work";

class WorkerTest: public ::testing::Test
{
protected:
    /** Raises the stop from another thread once the test's wait has begun. */
    void raiseSoon()
    {
        // At most once per test: assigning to a thread that is still joinable ends the process.
        m_raiser = std::thread(
            [this]()
            {
                std::this_thread::sleep_for(50ms);
                stop.raise();
            });
    }

    // Joins before the members go, since the helper thread uses stop and destroying a joinable
    // thread calls std::terminate().
    ~WorkerTest() override
    {
        if (m_raiser.joinable())
            m_raiser.join();
    }

    LogCapture log;
    // Declared before worker, which keeps a reference to it.
    StopFlag stop;
    Worker worker{"work", stop,
        []()
        {
            return kPrefix;
        }};

private:
    std::thread m_raiser;
};

// Every wait below is an hour long unless it is meant to end by itself: the test ending at
// all shows that the stop cut it short.
TEST_F(WorkerTest, AStopWakesAPauseAndAPollAndStaysRaised)
{
    EXPECT_FALSE(worker.pause(10ms));

    raiseSoon();
    EXPECT_TRUE(worker.pause(1h));
    EXPECT_TRUE(stop.isRaised());
    // Returns at once, as the flag is tested before any sleep.
    EXPECT_TRUE(stop.waitFor(1h));

    zmq::context_t context;
    zmq::socket_t socket(context, zmq::socket_type::pull);
    socket.bind("inproc://work");
    zmq::pollitem_t items[] = {{socket.handle(), 0, ZMQ_POLLIN, 0}};
    // No peer is connected, so only the flag, still raised from above, can end this poll.
    EXPECT_EQ(worker.poll(items, 1, 1h), -1);
}

TEST_F(WorkerTest, APollTellsReadyItemsFromAnEmptyWait)
{
    zmq::context_t context;
    zmq::socket_t in(context, zmq::socket_type::pull);
    zmq::socket_t out(context, zmq::socket_type::push);
    in.bind("inproc://work");
    out.connect("inproc://work");
    zmq::pollitem_t items[] = {{in.handle(), 0, ZMQ_POLLIN, 0}};

    EXPECT_EQ(worker.poll(items, 1, 10ms), 0);
    out.send(zmq::str_buffer("x"), zmq::send_flags::none);
    EXPECT_EQ(worker.poll(items, 1, 1h), 1);
    EXPECT_TRUE(items[0].revents & ZMQ_POLLIN);
}

TEST_F(WorkerTest, AFailureIsLoggedAgainOnlyAfterASuccessOrAnotherFailure)
{
    worker.noteFailure("A");
    worker.noteFailure("A");
    worker.noteFailure("B");
    worker.noteFailure("A");
    worker.noteSuccess();
    worker.noteFailure("A");

    const std::string a = kLine + " exception: A";
    const std::string b = kLine + " exception: B";
    // The second A repeats the last failure and is dropped; the third follows B and the fourth
    // follows a success, so five failures leave four lines.
    EXPECT_EQ(log.lines(), (std::vector<std::string>{a, b, a, a}));
}

TEST_F(WorkerTest, RunRecoversFromAThrowingBodyAndEndsWithTheTerminatedLine)
{
    std::atomic<int> attempts{0};
    std::atomic<int> closes{0};
    worker.run(
        [&]()
        {
            if (++attempts < 3)
                throw std::runtime_error("no socket");
            // The third attempt works until the stop, which comes during its wait.
            raiseSoon();
            // Returning before the stop would make run() call the body a fourth time.
            while (!worker.stopRequested())
                worker.pause(1h);
        },
        [&]()
        {
            ++closes;
        },
        1ms);

    EXPECT_EQ(attempts.load(), 3);
    // After each failure, and once at the end.
    EXPECT_EQ(closes.load(), 3);
    // Attempts 1 and 2 fail with the same text and no success in between, so one exception line
    // stands for both.
    EXPECT_EQ(log.lines(),
        (std::vector<std::string>{
            kLine + " start!!", kLine + " exception: no socket", kLine + " terminated!!"}));
}

TEST_F(WorkerTest, AStopEndsTheRecoveryPause)
{
    raiseSoon();
    worker.run(
        []()
        {
            // An int is not a std::exception, so run() takes its catch-all branch and logs a fixed
            // text.
            throw 42;
        },
        []() {}, 1h);

    EXPECT_EQ(log.lines(),
        (std::vector<std::string>{
            kLine + " start!!", kLine + " exception: unknown exception", kLine + " terminated!!"}));
}

} // namespace
} // namespace zelvaron::worker
