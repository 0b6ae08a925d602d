/*
 * Checks the log parsers on texts held in string streams, and the two file readers on real files.
 * The file tests write, rename and overwrite log_zelvaron_0.log and log_zelvaron_1.log in the
 * working directory, imitating the plug-in's rotation. They construct the reader first and change
 * the file afterwards, since the state found at construction is what the readers compare with.
 */
#include "host/cli/plugin_log.h"

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace zelvaron::host {
namespace {

TEST(DeviceLogPrefix, ShowsTheFirstTenCharactersOfTheUnderscoredId)
{
    // "_{6F1C2A9E" is exactly ten characters; the shorter "_{ab}" below is kept whole.
    EXPECT_EQ(deviceLogPrefix("{6F1C2A9E-3B4D-4E8A-9C21-5A7D0B3E8F14}"), "[device_{6F1C2A9E..}] ");
    EXPECT_EQ(deviceLogPrefix("{ab}"), "[device_{ab}..}] ");
}

TEST(CountExceptionLines, CountsTheCamerasLinesByOperation)
{
    const std::string prefix = deviceLogPrefix("{6F1C2A9E-3B4D-4E8A-9C21-5A7D0B3E8F14}");
    // The first three lines and the last one count. The third contains the marker twice, and the
    // first occurrence ends the operation's name. The start line has no marker, the other device
    // and the engine have other prefixes, and the dump line has the prefix only behind its indent.
    // getline() still delivers the last line without a newline.
    std::istringstream log(prefix
        + "generateEventMetadataPacket exception: [json.exception.type_error.302] x\n" + prefix
        + "threadFuncZeromqProcess exception: [json.exception.parse_error.101] y\n" + prefix
        + "threadFuncZeromqProcess exception: a text with exception: inside\n" + prefix
        + "threadFuncZeromqProcess start!!\n"
        + "[device_{A4E93B07..}] generateEventMetadataPacket exception: other camera\n"
        + "  \"caption\": \"" + prefix + "x exception: in a dump line\"\n"
        + "[engine..}] threadFuncZeromqLoop exception: engine\n" + prefix
        + "generateEventMetadataPacket exception: no newline at the end");

    const ExceptionLines lines = countExceptionLines(log, prefix);
    EXPECT_EQ(lines.total, 4u);
    EXPECT_EQ(lines.byOperation,
        (std::map<std::string, std::uint64_t>{
            {"generateEventMetadataPacket", 2}, {"threadFuncZeromqProcess", 2}}));
}

TEST(PluginCameraCounts, TheLastStatisticsLineOfTheCameraCounts)
{
    const std::string a = "{6F1C2A9E-3B4D-4E8A-9C21-5A7D0B3E8F14}";
    // Same print prefix, another camera: told apart by the camera piece.
    const std::string a2 = "{6F1C2A9E-0000-4000-8000-000000000000}";
    const std::string prefix = deviceLogPrefix(a);
    // Writes a statistics line in which only the camera, two figures and the reason vary. It also
    // carries messages_received_per_s, whose name begins like a key that is read.
    const auto line = [&](const std::string& camera, int received, int events, const char* reason)
    {
        return prefix + "threadFuncZeromqProcess statistics camera=" + camera
            + " messages_received=" + std::to_string(received)
            + " messages_before_first_frame=1 event_packets=" + std::to_string(events)
            + " object_packets=7 exception_messages=2 refused_messages=3"
              " messages_received_per_s=0.50 interval_s=60.00 reason="
            + reason + " seconds_since_last_message=4\n";
    };
    // The last line for camera a supplies the result, 12 messages and 5 events, and replaces the
    // 10 and 4 of the periodic line. The 99s belong to a2, whose id the marker does not match.
    std::istringstream log(line(a, 10, 4, "period") + line(a2, 99, 99, "stop")
        + "  \"caption\": \"threadFuncZeromqProcess statistics camera=" + a
        + " messages_received=500\"\n" + line(a, 12, 5, "stop"));
    const PluginCameraCounts counts = pluginCameraCounts(log, a);
    EXPECT_EQ(counts.messagesReceived, 12u);
    EXPECT_EQ(counts.messagesBeforeFirstFrame, 1u);
    EXPECT_EQ(counts.eventPackets, 5u);
    EXPECT_EQ(counts.objectPackets, 7u);
    EXPECT_EQ(counts.exceptionMessages, 2u);
    EXPECT_EQ(counts.refusedMessages, 3u);

    // A log with lines of another camera only leaves the figures at zero.
    std::istringstream none(line(a2, 1, 1, "stop"));
    EXPECT_EQ(pluginCameraCounts(none, a).messagesReceived, 0u);
}

TEST(EngineExceptionLines, TheEnginesFailureLinesWhateverItsId)
{
    // The prefix compared is just "[engine", so lines from before and after the engine got its id
    // both match. The start line lacks the marker, and the device's line begins differently.
    std::istringstream log(
        "[engine..}] threadFuncZeromqLoop exception: before the engine got its id\n"
        "[engine_{E1A2B3C4..}] threadFuncZeromqLoop start!!\n"
        "[engine_{E1A2B3C4..}] threadFuncZeromqLoop exception: Address already in use\n"
        "[device_{6F1C2A9E..}] threadFuncZeromqProcess exception: a camera's\n");
    EXPECT_EQ(engineExceptionLines(log),
        (std::vector<std::string>{
            "[engine..}] threadFuncZeromqLoop exception: before the engine got its id",
            "[engine_{E1A2B3C4..}] threadFuncZeromqLoop exception: Address already in use"}));
}

// Truncating keeps the inode of an existing file. The stream closes on return, so the text is in
// the file before the next check.
void writeFile(const std::string& path, const std::string& text)
{
    std::ofstream file(path, std::ios::out | std::ios::trunc);
    file << text;
}

TEST(PluginLogFile, ReadsOnlyALogThatThisRunWrote)
{
    const std::string name = PluginLogFile::kCurrentLogName;

    const PluginLogFile absent(name);
    EXPECT_FALSE(absent.textOfThisRun()) << "there is no file at all";
    writeFile(name, "new\n");
    EXPECT_EQ(absent.textOfThisRun(), "new\n");

    const PluginLogFile stale(name);
    EXPECT_FALSE(stale.textOfThisRun()) << "an earlier run's log left as it was";

    // The plug-in's rotation: the old file moves away and a new one takes its name.
    ASSERT_EQ(std::rename(name.c_str(), "log_zelvaron_1.log"), 0);
    // The text and size are the same as before, but the renamed file still holds the old inode, so
    // this one must have another.
    writeFile(name, "new\n");
    EXPECT_EQ(stale.textOfThisRun(), "new\n");

    const PluginLogFile appended(name);
    // Same inode this time; the size grows from 4 to 9 bytes, and that alone makes the state
    // differ.
    writeFile(name, "new\nmore\n");
    EXPECT_EQ(appended.textOfThisRun(), "new\nmore\n");
}

TEST(PluginLogFollower, GivesTheWholeLinesOfThisRunsLogAsTheyAreWritten)
{
    const std::string name = PluginLogFile::kCurrentLogName;
    writeFile(name, "an earlier run\n");
    PluginLogFollower follower(name);
    EXPECT_TRUE(follower.newLines().empty()) << "the file found before the load is not this run's";

    // The earlier file lives on under its new name, so its inode cannot be given to the file
    // created next.
    ASSERT_EQ(std::rename(name.c_str(), "log_zelvaron_1.log"), 0);
    std::ofstream log(name, std::ios::binary);
    // Without the flush the text could stay in this stream's buffer, where the follower's own
    // stream cannot see it.
    log << "first\nsecond, not yet ended" << std::flush;
    EXPECT_EQ(follower.newLines(), std::vector<std::string>{"first"});
    // No new bytes and still no newline: the unfinished line is held back, not returned in part.
    EXPECT_TRUE(follower.newLines().empty());
    log << " now ended\nthird\n" << std::flush;
    // The held piece and the new bytes come back joined as one line.
    EXPECT_EQ(follower.newLines(),
        (std::vector<std::string>{"second, not yet ended now ended", "third"}));
}

} // namespace
} // namespace zelvaron::host
