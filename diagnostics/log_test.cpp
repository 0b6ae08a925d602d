/*
 * Checks the process log against real files on disk. The rotation cases call
 * rotateAndOpenLogFile() on a directory they fill beforehand, while the first-use cases let the
 * first LogLine or logStream() call trigger the rotation in the working directory. The line cases
 * then log from one or many threads and read file zero back. Earlier runs are planted with
 * runText(), so a file's content tells which number it had before the shift.
 */
#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "diagnostics/log.h"
#include "diagnostics/log_capture.h"

// Each test case runs in a process of its own, in a fresh working directory, so every case
// meets the log's first use afresh.

namespace zelvaron::diagnostics {
namespace {

using zelvaron::testing::LogCapture;

namespace fs = std::filesystem;

// A missing file reads as empty text, just like an empty one, so a test that must tell them apart
// also asks fs::exists().
std::string readFile(const fs::path& path)
{
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

void writeFile(const fs::path& path, const std::string& text)
{
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file << text;
}

std::string runText(int number)
{
    return "run " + std::to_string(number) + "\n";
}

struct RotationCase
{
    const char* name;
    std::vector<int> present;
    /** File number after rotation -> the number it had before. */
    std::map<int, int> expectedOrigins;
};

// GoogleTest finds this overload by argument-dependent lookup and prints the case's name in place
// of the struct's raw bytes.
void PrintTo(const RotationCase& testCase, std::ostream* os)
{
    *os << testCase.name;
}

class LogRotationTest: public ::testing::TestWithParam<RotationCase>
{};

TEST_P(LogRotationTest, shiftsEarlierRunsAndOpensAnEmptyCurrentFile)
{
    const RotationCase& param = GetParam();
    const fs::path directory = "logs";
    fs::create_directory(directory);
    for (const int number: param.present)
        writeFile(logFileName(directory.string(), number), runText(number));

    std::filebuf buffer;
    ASSERT_TRUE(rotateAndOpenLogFile(directory.string(), buffer));

    // File 0 is checked separately below. For currentAndSecond, files 0 and 2 become 1 and 3, so 2
    // and 4 must be absent: a gap moves along with its neighbours and is not closed up.
    for (int number = 1; number <= 4; ++number)
    {
        const fs::path path = logFileName(directory.string(), number);
        const auto origin = param.expectedOrigins.find(number);
        if (origin == param.expectedOrigins.end())
        {
            EXPECT_FALSE(fs::exists(path)) << path;
        }
        else
        {
            EXPECT_EQ(readFile(path), runText(origin->second)) << path;
        }
    }
    const fs::path current = logFileName(directory.string(), 0);
    ASSERT_TRUE(fs::exists(current));
    EXPECT_EQ(readFile(current), "");

    buffer.sputn("this run\n", 9);
    // The filebuf may still hold the characters in memory; without the sync, the separate stream
    // in readFile() could miss them.
    buffer.pubsync();
    EXPECT_EQ(readFile(current), "this run\n");
    // The extra one is the current file. In allFive that makes 4 + 1 = 5 files, so the oldest run
    // must be dropped and not moved on to a file 5.
    EXPECT_EQ(std::distance(fs::directory_iterator(directory), fs::directory_iterator()),
        (long) param.expectedOrigins.size() + 1);
}

INSTANTIATE_TEST_SUITE_P(Cases, LogRotationTest,
    ::testing::Values(RotationCase{"allFive", {0, 1, 2, 3, 4}, {{1, 0}, {2, 1}, {3, 2}, {4, 3}}},
        RotationCase{"onlyCurrent", {0}, {{1, 0}}}, RotationCase{"none", {}, {}},
        RotationCase{"currentAndSecond", {0, 2}, {{1, 0}, {3, 2}}},
        RotationCase{"onlyOldest", {4}, {}}),
    [](const ::testing::TestParamInfo<RotationCase>& testCase)
    {
        // The name becomes part of the test's name, so it must be unique and hold only letters,
        // digits and underscores.
        return testCase.param.name;
    });

TEST(LogFirstUse, rotatesTheWorkingDirectoryAndWritesThisRunToFileZero)
{
    writeFile(logFileName("", 0), runText(0));
    writeFile(logFileName("", 1), runText(1));

    // This first use sets off the rotation, so both earlier files have to be in place before it.
    LogLine("[test] ") << "first line";

    EXPECT_EQ(readFile(logFileName("", 1)), runText(0));
    EXPECT_EQ(readFile(logFileName("", 2)), runText(1));
    EXPECT_EQ(readFile(logFileName("", 0)), "[test] first line\n");
}

TEST(LogFirstUse, directoryThatCannotHoldFilesLeavesTheBufferClosed)
{
    // A path below a regular file cannot be created even by root, unlike a read-only mode.
    writeFile("blocker", "not a directory");
    std::filebuf buffer;

    EXPECT_FALSE(rotateAndOpenLogFile("blocker/logs", buffer));

    EXPECT_FALSE(buffer.is_open());
    EXPECT_EQ(readFile("blocker"), "not a directory");
}

TEST(LogFirstUse, unwritableWorkingDirectoryWritesNothingAndKeepsGoing)
{
    // Kept as an absolute path, because the way back cannot be worked out once the current
    // directory is gone.
    const fs::path home = fs::current_path();
    fs::create_directory("removed");
    fs::current_path("removed");
    // No file can be created in a removed working directory, whoever the process runs as.
    fs::remove(home / "removed");

    LogLine("[test] ") << "lost";
    LogLine("[test] ") << "lost too";
    const std::ostream* const stream = logStream();
    fs::current_path(home);

    ASSERT_NE(stream, nullptr);
    // The log still hands out a stream after the failed open; its filebuf is simply not open,
    // which is how the two lines above get lost without an error.
    const auto* const buffer = dynamic_cast<std::filebuf*>(stream->rdbuf());
    ASSERT_NE(buffer, nullptr);
    EXPECT_FALSE(buffer->is_open());
    // Empty also means that no log file landed here instead, as the subdirectory itself was
    // removed.
    EXPECT_TRUE(fs::is_empty(home));

    // A dead file must not silence a stream that works, such as a test's capture.
    LogCapture capture;
    LogLine("[test] ") << "captured";
    EXPECT_EQ(capture.text(), "[test] captured\n");
}

TEST(LogFirstUse, concurrentFirstCallsRotateOnceAndShareOneStream)
{
    writeFile(logFileName("", 0), runText(0));

    constexpr int kThreadCount = 8;
    std::atomic<bool> go{false};
    std::vector<const std::ostream*> streams(kThreadCount);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreadCount; ++i)
    {
        threads.emplace_back(
            [&, i]()
            {
                // Holds the threads at a common start, so that their first calls to the log
                // overlap as much as possible.
                while (!go.load())
                    std::this_thread::yield();
                // Each thread writes only its own element of a vector that is already full size,
                // so no lock is needed; the joins make the results visible to the main thread.
                streams[(size_t) i] = logStream();
                LogLine("[thread] ") << i;
            });
    }
    go.store(true);
    for (std::thread& thread: threads)
        thread.join();

    for (const std::ostream* const stream: streams)
        EXPECT_EQ(stream, streams[0]);
    // One rotation puts run 0 in file 1. A second one would push it on to file 2, which must not
    // exist.
    EXPECT_EQ(readFile(logFileName("", 1)), runText(0));
    EXPECT_FALSE(fs::exists(logFileName("", 2)));
    std::istringstream current(readFile(logFileName("", 0)));
    int lineCount = 0;
    for (std::string line; std::getline(current, line);)
        ++lineCount;
    EXPECT_EQ(lineCount, kThreadCount);
}

std::string lineText(int thread, int number)
{
    return "[t" + std::to_string(thread) + "] line " + std::to_string(number) + " "
        + std::string(120, (char) ('a' + thread));
}

TEST(LogLines, linesOfManyThreadsNeverInterleaveAndKeepEachThreadsOrder)
{
    // Stays below ten, since the check reads the thread number from a single digit.
    constexpr int kThreadCount = 8;
    constexpr int kLineCount = 300;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreadCount; ++t)
    {
        threads.emplace_back(
            [t]()
            {
                for (int n = 0; n < kLineCount; ++n)
                {
                    LogLine("[t" + std::to_string(t) + "] ")
                        << "line " << n << ' ' << std::string(120, (char) ('a' + t));
                }
            });
    }
    for (std::thread& thread: threads)
        thread.join();

    const std::string text = readFile(logFileName("", 0));
    ASSERT_FALSE(text.empty());
    // getline() would also accept a last line without its newline, so the ending is checked here.
    EXPECT_EQ(text.back(), '\n');

    // Each line must be exactly the next line of the thread named in its prefix.
    std::vector<int> nextLine(kThreadCount, 0);
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);)
    {
        // Guards the index into the line that follows.
        ASSERT_GE(line.size(), 4U) << line;
        const int thread = line[2] - '0';
        ASSERT_TRUE(line.rfind("[t", 0) == 0 && thread >= 0 && thread < kThreadCount) << line;
        // Lines of other threads may come in between, but a torn, repeated, skipped or reordered
        // line of this thread fails the comparison.
        ASSERT_EQ(line, lineText(thread, nextLine[(size_t) thread]));
        ++nextLine[(size_t) thread];
    }
    // Lines missing from a thread's end break no comparison above; only this count shows them.
    for (int t = 0; t < kThreadCount; ++t)
        EXPECT_EQ(nextLine[(size_t) t], kLineCount) << "thread " << t;
}

TEST(LogLines, eachFinishedLineIsInTheFileAtOnceWithItsPiecesUnseparated)
{
    // The temporary ends with the statement, and the line must be readable through another stream
    // right after, while the log is still in use.
    LogLine("[p] ") << "first" << 42 << " piece";
    EXPECT_EQ(readFile(logFileName("", 0)), "[p] first42 piece\n");

    LogLine("[p] ") << "second";
    EXPECT_EQ(readFile(logFileName("", 0)), "[p] first42 piece\n[p] second\n");
}

} // namespace
} // namespace zelvaron::diagnostics
