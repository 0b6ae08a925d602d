/*
 * Runs OutputFile against real pipes, FIFOs and files, with a second pipe as the stop signal. The
 * fixture shrinks the data pipe so that a short text fills it and a writer really has to wait.
 * Writing and reading then run on separate threads, and the tests check byte counts, failure texts
 * and how long each wait took. The time limits are loose on purpose, to leave room for thread
 * scheduling. The FIFO and file tests create their files in the working directory.
 */
#include "host/output_file.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <future>
#include <iterator>
#include <string>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace zelvaron::host {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using ::testing::HasSubstr;

/** A pipe that the test reads or leaves alone, a stop pipe, and the output on the first. */
struct StalledReader: ::testing::Test
{
    void SetUp() override
    {
        // The default action of SIGPIPE would end the test process; ignored, it lets the write
        // fail with EPIPE, which the output can report.
        signal(SIGPIPE, SIG_IGN);
        ASSERT_EQ(pipe2(data, O_CLOEXEC), 0);
        ASSERT_EQ(pipe2(stop, O_CLOEXEC), 0);
        // The smallest pipe the kernel gives, so that little fills it.
        fcntl(data[1], F_SETPIPE_SZ, 4096);
        // The kernel may round the requested size up, so the real one is read back and the tests
        // scale their texts by it.
        capacity = static_cast<std::size_t>(fcntl(data[1], F_GETPIPE_SZ));
    }
    void TearDown() override
    {
        // data[1] is left out because the OutputFile of each test owns and closes it. A second
        // close could hit a descriptor that has since been reused.
        for (const int fd: {data[0], stop[0], stop[1]})
        {
            if (fd >= 0)
                close(fd);
        }
    }
    // Nobody reads this byte, so the stop descriptor stays readable, as OutputFile requires.
    void requestStop() { ASSERT_EQ(::write(stop[1], "s", 1), 1); }
    std::size_t drain()
    {
        // The write end may still be open, so a blocking read of the emptied pipe would wait
        // forever instead of ending the loop.
        fcntl(data[0], F_SETFL, fcntl(data[0], F_GETFL) | O_NONBLOCK);
        std::size_t total = 0;
        char buffer[4096];
        for (ssize_t n; (n = read(data[0], buffer, sizeof buffer)) > 0;)
            total += static_cast<std::size_t>(n);
        return total;
    }

    int data[2] = {-1, -1};
    int stop[2] = {-1, -1};
    std::size_t capacity = 0;
};

TEST_F(StalledReader, AWriteWaitsForTheReaderUntilAStopThenOnlyTheGrace)
{
    OutputFile output(data[1], stop[0], 300ms);
    // Four times what the pipe holds: the first quarter goes in, and the rest can only wait.
    const std::string text(capacity * 4, 'x');
    auto writing = std::async(std::launch::async,
        [&]()
        {
            return output.write(text, "\n");
        });
    // No stop yet: a reader that is merely slow is waited for.
    EXPECT_EQ(writing.wait_for(500ms), std::future_status::timeout);

    const auto stopped = Clock::now();
    requestStop();
    ASSERT_EQ(writing.wait_for(5s), std::future_status::ready);
    const auto waited = Clock::now() - stopped;
    // The 500 ms already spent waiting must not count: the grace of 300 ms begins with the stop.
    EXPECT_GE(waited, 250ms);
    EXPECT_LT(waited, 2s);
    EXPECT_EQ(writing.get(), capacity); //< What the pipe took, and no more.
    EXPECT_THAT(output.failure(), HasSubstr("took nothing for 300 ms after the stop"));

    // Ended: even with room again, nothing more goes out.
    EXPECT_EQ(drain(), capacity);
    EXPECT_EQ(output.write("more"), 0u);
}

TEST_F(StalledReader, AReaderThatCatchesUpWithinTheGraceGetsEverything)
{
    OutputFile output(data[1], stop[0], 3s);
    // Stopped before the first write, so the grace starts as soon as that write finds the pipe
    // full. The reader's 200 ms sleep fits well into the 3 s.
    requestStop();
    const std::string text(capacity * 8, 'y');
    auto reading = std::async(std::launch::async,
        [&]()
        {
            std::this_thread::sleep_for(200ms);
            std::size_t total = 0;
            char buffer[4096];
            // Counts up to the text and its newline, because the output stays open and no end of
            // file would come.
            while (total < text.size() + 1)
            {
                const ssize_t n = read(data[0], buffer, sizeof buffer);
                if (n <= 0)
                    break;
                total += static_cast<std::size_t>(n);
            }
            return total;
        });
    EXPECT_EQ(output.write(text, "\n"), text.size() + 1);
    EXPECT_EQ(reading.get(), text.size() + 1);
    EXPECT_EQ(output.failure(), "");
}

TEST_F(StalledReader, AReaderThatLeavesEndsTheOutputAtOnce)
{
    // With a grace this long, a write that waited instead of failing would clearly break the limit
    // of 1 s below.
    OutputFile output(data[1], stop[0], 60s);
    close(data[0]);
    // Keeps TearDown from closing it a second time.
    data[0] = -1;
    const auto start = Clock::now();
    EXPECT_EQ(output.write("line", "\n"), 0u);
    EXPECT_LT(Clock::now() - start, 1s);
    EXPECT_EQ(output.failure(), "Broken pipe");
}

TEST(OutputFileOpen, AFifoIsWaitedForUntilAReaderOrAStop)
{
    ASSERT_EQ(mkfifo("out.fifo", 0600), 0);
    int stop[2];
    ASSERT_EQ(pipe2(stop, O_CLOEXEC), 0);
    std::string error;

    // A reader comes after a while: the open waits for it.
    auto reader = std::async(std::launch::async,
        []()
        {
            // Meanwhile the writer's open keeps failing with ENXIO and is tried again. The
            // reader's own open then blocks until the writer's next attempt, so neither side can
            // miss the other.
            std::this_thread::sleep_for(200ms);
            return open("out.fifo", O_RDONLY | O_CLOEXEC);
        });
    auto output = OutputFile::open("out.fifo", stop[0], 1s, error);
    ASSERT_TRUE(output) << error;
    const int readFd = reader.get();
    ASSERT_GE(readFd, 0);
    EXPECT_EQ(output->write("a", "\n"), 2u);
    char buffer[2];
    EXPECT_EQ(read(readFd, buffer, 2), 2);
    // With this end and then the reader closed, the FIFO has no reader again, which the second
    // half relies on.
    output.reset();
    close(readFd);

    // Nobody reads: a stop ends the wait.
    ASSERT_EQ(::write(stop[1], "s", 1), 1);
    const auto start = Clock::now();
    // The stop is already readable, so the first refused attempt ends the wait at once.
    EXPECT_FALSE(OutputFile::open("out.fifo", stop[0], 1s, error));
    EXPECT_LT(Clock::now() - start, 1s);
    EXPECT_EQ(error, "out.fifo: stopped before any reader opened the FIFO");

    // A missing directory is not ENXIO, so it is reported straight away and the stop is never
    // looked at.
    EXPECT_FALSE(OutputFile::open("no/such/dir/out.jsonl", stop[0], 1s, error));
    EXPECT_EQ(error, "no/such/dir/out.jsonl: No such file or directory");
    close(stop[0]);
    close(stop[1]);
}

TEST(OutputFileOpen, AFileIsTruncatedAndWrittenWhole)
{
    {
        // The temporary stream closes at the end of the statement, so the text is in the file
        // before the open. It is longer than the 13 bytes written later, so its tail would remain
        // if the file were not truncated.
        std::ofstream("out.jsonl") << "an older run's lines, longer than this one's\n";
    }
    int stop[2];
    ASSERT_EQ(pipe2(stop, O_CLOEXEC), 0);
    std::string error;
    auto output = OutputFile::open("out.jsonl", stop[0], 1s, error);
    ASSERT_TRUE(output) << error;
    EXPECT_EQ(output->write("first", "\n"), 6u);
    // Without a second piece, the newline is part of the data and a single piece is written.
    EXPECT_EQ(output->write("second\n"), 7u);
    // Closes the file before it is read back.
    output.reset();
    std::ifstream file("out.jsonl");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(file), {}), "first\nsecond\n");
    close(stop[0]);
    close(stop[1]);
}

} // namespace
} // namespace zelvaron::host
