/*
 * Tests the command parsers with tables of good and bad texts, and CommandLineSource with a real
 * FIFO in a temporary folder, where the test plays both writer and reader on one thread.
 */
#include "host/cli/camera_commands.h"

#include <cstdio>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace zelvaron::host {
namespace {

const std::string kCamera = "{5A3C1E00-2B4D-4F60-8A7B-9C0D1E2F3A4B}";

struct LineCase
{
    std::string line;
    /** "+id" or "-id" per command; empty with an error. */
    std::vector<std::string> commands;
    // A part of the expected error text; empty means that the line must give no error.
    std::string errorPart;
};

TEST(CameraCommands, LinesBecomeCommandsOrOneErrorAndNothing)
{
    const LineCase cases[] = {
        {"add " + kCamera, {"+" + kCamera}, ""},
        {"  remove   " + kCamera + "  ", {"-" + kCamera}, ""},
        {"add-cameras 2", {"+" + cameraIdOfNumber(7), "+" + cameraIdOfNumber(8)}, ""},
        {"", {}, ""},
        {"# a note", {}, ""},
        {"add", {}, "expects \"add {UUID}\""},
        {"add cam1", {}, "add expects a braced UUID"},
        {"add " + kCamera + " more", {}, "expects \"add {UUID}\""},
        {"add-cameras 0", {}, "a count from 1 to 100000"},
        {"add-cameras 100001", {}, "a count from 1 to 100000"},
        {"move " + kCamera, {}, "unknown command \"move\""},
    };
    for (const LineCase& c: cases)
    {
        std::vector<CameraCommand> commands;
        // Starts afresh for each case, which is why "add-cameras 2" is expected to give the ids of
        // 7 and 8.
        std::uint64_t next = 7;
        const std::string error = parseCameraCommandLine(c.line, commands, next);
        std::vector<std::string> shown;
        for (const CameraCommand& command: commands)
            shown.push_back(
                (command.kind == CameraCommand::Kind::add ? "+" : "-") + command.cameraId);
        // Compared for the bad lines too, which proves that an error appends nothing.
        EXPECT_EQ(shown, c.commands) << c.line;
        if (c.errorPart.empty())
            EXPECT_EQ(error, "") << c.line;
        else
            EXPECT_NE(error.find(c.errorPart), std::string::npos) << c.line << ": " << error;
    }
}

TEST(CameraCommands, ScheduledCamerasAreCountAtSeconds)
{
    ScheduledCameras scheduled;
    EXPECT_EQ(parseScheduledCameras("1000@2.5", &scheduled), "");
    EXPECT_EQ(scheduled.count, 1000U);
    EXPECT_EQ(scheduled.after.count(), 2500000);
    // Covers a missing part on either side, a count of zero, a negative time, a blank and a
    // trailing unit.
    for (const char* bad: {"1000", "@3", "0@1", "5@-1", "5@x", "5@ 1", "5@1s", "x@1"})
        EXPECT_NE(parseScheduledCameras(bad, &scheduled), "") << bad;
    EXPECT_EQ(cameraIdOfNumber(1), "{5A3C1E00-0000-4000-8000-000000000001}");
}

// A FIFO's writer may come, go and come again; a line is taken once it is whole.
TEST(CameraCommands, AFifoGivesWholeLinesAsTheyComeFromOneWriterAfterAnother)
{
    char directory[] = "/tmp/zelvaron-commands-XXXXXX";
    ASSERT_NE(::mkdtemp(directory), nullptr);
    const std::string path = std::string(directory) + "/commands";
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    {
        CommandLineSource source(path);
        EXPECT_TRUE(source.newLines().empty());
        // Opening a FIFO for writing waits for a reader; the source already holds the other end,
        // so this returns at once.
        std::FILE* writer = std::fopen(path.c_str(), "w");
        ASSERT_NE(writer, nullptr);
        std::fputs("add ", writer);
        // Without the flush the text would stay in stdio's buffer, and the next check would not
        // see half a line arriving.
        std::fflush(writer);
        EXPECT_TRUE(source.newLines().empty());
        // Finishes the line begun above, so "add " and "{A}" must come out joined and without the
        // carriage return.
        std::fputs("{A}\r\nremove {B}\n", writer);
        std::fclose(writer);
        EXPECT_EQ(source.newLines(), (std::vector<std::string>{"add {A}", "remove {B}"}));
        EXPECT_TRUE(source.newLines().empty());
        // The source was not reopened: the first writer's closing must not have ended it.
        writer = std::fopen(path.c_str(), "w");
        ASSERT_NE(writer, nullptr);
        std::fputs("add {C}\n", writer);
        std::fclose(writer);
        EXPECT_EQ(source.newLines(), std::vector<std::string>{"add {C}"});
    }
    // A path that does not exist must throw from the constructor.
    EXPECT_THROW(CommandLineSource(std::string(directory) + "/none"), std::runtime_error);
    ::unlink(path.c_str());
    ::rmdir(directory);
}

} // namespace
} // namespace zelvaron::host
