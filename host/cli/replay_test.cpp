// zelvaron-host --replay with the real plug-in library and its fixed ports (the service port,
// 688 for the relay): the recording goes through the relay to the agents and the summary shows
// what came out. These runs share those ports and run one at a time.

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "host/testing/headless_page.h"
#include "tests/support/child_process.h"
#include "tools/capture_format.h"
#include "tools/publisher.h"

namespace zelvaron::host {
namespace {

using namespace std::chrono_literals;
using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::Not;
using zelvaron::testing::RunResult;
using zelvaron::testing::runToEnd;

// The relay's start-up delay, the recording at its rate and the drain, on a slow machine.
constexpr auto kTimeout = 180s;
// The paths come in as macros at compile time, so the tests do not depend on the directory they
// are started from to find the host, the plug-in or the samples.
const std::string kHost = ZELVARON_HOST_PATH;
const std::string kPlugin = ZELVARON_PLUGIN_PATH;
const std::string kSamples = ZELVARON_SAMPLES_DIR;
const std::string kTestOutput = ZELVARON_TEST_OUTPUT_DIR;

// The parser throws on a file that is absent or is not JSON, which fails the calling test.
// ordered_json keeps the keys in the file's order, and two such objects are equal only if their
// keys also stand in the same order.
nlohmann::ordered_json readJson(const std::string& path)
{
    std::ifstream file(path);
    return nlohmann::ordered_json::parse(file);
}

// A file that cannot be opened gives empty text instead of an error, so this can also be used
// while a failure message is put together.
std::string readText(const std::string& path)
{
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

// Splits at line feeds and drops them. Blank lines stay as empty entries, but a final line feed
// adds none: "a\n\nb\n" gives a, an empty text and b.
std::vector<std::string> lines(const std::string& text)
{
    std::vector<std::string> result;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);)
        result.push_back(line);
    return result;
}

// Replays the bundled recording and compares the summary with a file of expected figures camera by
// camera, then looks for the same results in what the run printed to its error stream.
TEST(Replay, BundledRecordingGivesTheFiguresWorkedOutForIt)
{
    const auto expected = readJson(kSamples + "/two_cameras.expected.json");
    // The output names are relative, so the packets and the summary land in the working directory,
    // where the test reads them afterwards.
    std::vector<std::string> arguments = {"--plugin", kPlugin, "--replay",
        kSamples + "/" + expected["recording"].get<std::string>(), "--rate", "50", "--strict",
        "--output", "packets.jsonl", "--summary-json", "summary.json"};
    // The settings the figures were worked out for.
    for (const auto& [name, value]: expected["settings"].items())
    {
        arguments.push_back("--device-setting");
        arguments.push_back(name + "=" + value.get<std::string>());
    }

    const RunResult run = runToEnd(kHost, arguments, kTimeout);
    // Stops here on a failure, because the summary read next may not have been written. With
    // --strict, a zero also says that no camera was sent messages and got nothing.
    ASSERT_EQ(run.exitCode, 0) << run.err;

    const auto summary = readJson("summary.json");
    // The loop below uses one index for both arrays, so the sizes must agree first. The cameras
    // are compared by position: their order is part of the expectation.
    ASSERT_EQ(summary["cameras"].size(), expected["cameras"].size()) << summary.dump(2);
    EXPECT_EQ(summary["messagesForNoAgent"], 0);
    for (std::size_t i = 0; i < expected["cameras"].size(); ++i)
    {
        const auto& want = expected["cameras"][i];
        const auto& got = summary["cameras"][i];
        SCOPED_TRACE(want["id"].get<std::string>());
        EXPECT_EQ(got["id"], want["id"]);
        EXPECT_EQ(got["messagesPublished"], want["messagesPublished"]);
        EXPECT_EQ(got["eventPackets"], want["eventPackets"]);
        EXPECT_EQ(got["objectPackets"]["total"], want["objectPackets"]["total"]);
        // Only a meta message can give an object packet without objects.
        EXPECT_EQ(
            got["objectPackets"]["withoutObjects"], want["objectPackets"]["metaWithoutObjects"]);
        EXPECT_EQ(got["distinctTrackIds"], want["distinctTrackIds"]);
        EXPECT_EQ(got["objects"], want["objects"]);
        EXPECT_EQ(got["attributes"], want["attributes"]);
        EXPECT_EQ(got["exceptionLines"], want["exceptionLines"]);
        EXPECT_EQ(got["violations"], 0);
        // The plug-in's own counts, from its statistics lines, say the same.
        EXPECT_EQ(got["plugin"]["messagesReceived"], want["messagesPublished"]);
        EXPECT_EQ(got["plugin"]["messagesBeforeFirstFrame"], 0);
        EXPECT_EQ(got["plugin"]["eventPackets"], want["eventPackets"]["total"]);
        EXPECT_EQ(got["plugin"]["objectPackets"], want["objectPackets"]["total"]);
        EXPECT_EQ(got["plugin"]["refusedMessages"], 0);
        // The plug-in counts messages and the expected figure counts lines, so the two are not
        // compared for equality: the count must be at least one and at most the number of lines.
        EXPECT_GE(got["plugin"]["exceptionMessages"], 1);
        EXPECT_LE(got["plugin"]["exceptionMessages"], want["exceptionLines"]["total"]);
    }

    // The same figures reach a person: the live view as it went, the table at the end.
    const std::vector<std::string> err = lines(run.err);
    // A substring match, as the live view's lines have more text before the camera and may have
    // more after it.
    EXPECT_THAT(err,
        Contains(
            HasSubstr(" {6F1C2A9E-3B4D-4E8A-9C21-5A7D0B3E8F14} Intrusion Detection"
                      " | Intrusion | Person entered restricted zone 'Lobby \u2013 east door'")));
    EXPECT_THAT(
        err, Contains(HasSubstr(" {A4E93B07-8C15-4D62-B7F0-2E6C9D418A53} active tracks: ")));
    EXPECT_THAT(err, Contains("camera {A4E93B07-8C15-4D62-B7F0-2E6C9D418A53}"));
    // MatchesRegex must match the whole line, so nothing but the label, its padding and the figure
    // may stand there.
    EXPECT_THAT(err, Contains(::testing::MatchesRegex(" *messages published +150")));
    // The log and the error stream are long, so they are added only when a check above has already
    // failed.
    if (HasFailure())
        ADD_FAILURE() << "the plug-in's log:\n" << readText("log_zelvaron_0.log") << run.err;
}

// What zelvaron-capture writes plays as it is: frames the plain format could not hold (a line
// break, bytes that are not UTF-8) reach the plug-in whole, and the summary names the pace.
TEST(Replay, ACaptureReplaysAtItsRecordedPaceWithEveryFrameWhole)
{
    // Builds a capture of 21 frames for one camera out of the plain sample, replays it at four
    // times its pace and then shows that a plain recording falls back to the rate.
    const std::vector<tools::RecordedMessage> sample =
        tools::readRecordingFile(kSamples + "/two_cameras.jsonl");
    const std::string camera = "{6F1C2A9E-3B4D-4E8A-9C21-5A7D0B3E8F14}";
    const std::string prefix = tools::routingPrefixFor(camera);
    std::vector<std::string> frames;
    for (const auto& message: sample)
    {
        // rfind() from position 0 tests whether the text begins with the prefix, without searching
        // further. Only the first 20 messages of this camera are taken.
        if (message.text.rfind(prefix, 0) == 0 && frames.size() < 20)
            frames.push_back(message.text);
    }
    ASSERT_EQ(frames.size(), 20u);
    // Still JSON, and still the camera's: a line break after the prefix, a Latin-1 caption.
    frames[3].insert(prefix.size(), "\n");
    // The byte 0xE9 on its own is not valid UTF-8, so this frame shows that the bytes are carried
    // unchanged. The line break above stands between JSON tokens, after the prefix, and so touches
    // neither the JSON nor the route.
    frames.push_back(prefix + ",\"event\":{\"caption\":\"caf\xe9\"}}");
    {
        // Binary mode keeps the stream from translating line ends. The block closes the file, and
        // so flushes it, before the host opens it.
        std::ofstream capture("capture.jsonl", std::ios::binary);
        capture << tools::captureHeaderLine({"tcp://127.0.0.1:688", 0, {}}) << "\n";
        // The frames are 200 ms apart: the last of the 21 is at 4 s, which a pace of 4x brings
        // down to 1 s.
        for (std::size_t i = 0; i < frames.size(); ++i)
            capture << tools::captureFrameLine(static_cast<std::int64_t>(i) * 200'000, frames[i])
                    << "\n";
    }

    const RunResult run = runToEnd(kHost,
        {"--plugin", kPlugin, "--replay", "capture.jsonl", "--pace", "4x", "--quiet",
            "--summary-json", "summary.json", "--output", "packets.jsonl"},
        kTimeout);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const auto summary = readJson("summary.json");
    EXPECT_EQ(
        summary["pace"], nlohmann::ordered_json::parse(R"({"mode":"recorded","multiple":4.0})"));
    ASSERT_EQ(summary["cameras"].size(), 1u);
    // Both counts must be 21: a frame split at its line break or dropped for its odd byte would
    // show up in one of them.
    EXPECT_EQ(summary["cameras"][0]["messagesPublished"], frames.size());
    EXPECT_EQ(summary["cameras"][0]["plugin"]["messagesReceived"], frames.size());
    EXPECT_THAT(lines(run.err), Contains("pace: recorded, 4x"));

    // A plain recording asked for its recorded pace says it has none, and plays at the rate.
    {
        // One line with no times is enough to make a plain recording.
        std::ofstream plain("plain.jsonl");
        plain << frames[0] << "\n";
    }
    const RunResult fallback = runToEnd(kHost,
        {"--plugin", kPlugin, "--replay", "plain.jsonl", "--pace", "recorded", "--rate", "20",
            "--quiet"},
        kTimeout);
    // The absence of times is no failure: the run succeeds, and its notes name the rate used and
    // the reason.
    ASSERT_EQ(fallback.exitCode, 0) << fallback.err;
    EXPECT_THAT(lines(fallback.err),
        Contains("pace: 20 messages per second (--pace recorded, but the recording has no "
                 "times)"));
    EXPECT_THAT(lines(fallback.err), Contains(HasSubstr("plain.jsonl has no times")));
}

// Each of two cameras has 8 messages in the recording, but only the first is given an agent. The
// other camera's 8 must be counted as messages for no agent and leave no trace in the packets or
// the log.
TEST(Replay, CameraOptionLimitsTheAgentsAndWithoutSettingsThePortIs9011)
{
    const std::string cameraA = "0A0A0A0A-1111-4222-8333-444455556666";
    const std::string cameraB = "0B0B0B0B-1111-4222-8333-444455556666";
    {
        std::ofstream recording("recording.jsonl");
        // Messages that make no packets first, as the server's heartbeats would.
        for (int i = 0; i < 4; ++i)
        {
            for (const std::string& camera: {cameraA, cameraB})
                recording << R"({"src_uuid":")" << camera << R"(","topic":"heartbeat"})" << '\n';
        }
        for (int i = 0; i < 4; ++i)
        {
            for (const std::string& camera: {cameraA, cameraB})
            {
                // The track id alternates 0, 1, 0, 1, so the 4 messages of a camera give 4 boxes
                // on 2 tracks.
                recording << R"({"src_uuid":")" << camera
                          << R"(","meta":{"metadata":{"annotations":[)"
                          << R"({"track_id":)" << (i % 2)
                          << R"(,"class":"car","bbox":[0.1,0.1,0.5,0.5]}]}}})" << '\n';
            }
        }
    }

    // The recording holds the bare ids, while --camera takes the id in braces, the form in which
    // the host names cameras throughout.
    const RunResult run = runToEnd(kHost,
        {"--plugin", kPlugin, "--replay", "recording.jsonl", "--camera", "{" + cameraA + "}",
            "--no-settings", "--rate", "20", "--quiet", "--output", "packets.jsonl",
            "--summary-json", "summary.json"},
        kTimeout);
    ASSERT_EQ(run.exitCode, 0) << run.err;

    // The agent's own settings before any delivery turn every annotation into an object.
    const auto summary = readJson("summary.json");
    ASSERT_EQ(summary["cameras"].size(), 1u) << summary.dump(2);
    const auto& camera = summary["cameras"][0];
    EXPECT_EQ(camera["id"], "{" + cameraA + "}");
    // All 8 messages are published to the agent, but just the 4 with annotations become object
    // packets; the 4 heartbeats give none.
    EXPECT_EQ(camera["messagesPublished"], 8);
    EXPECT_EQ(camera["objectPackets"]["total"], 4);
    EXPECT_EQ(camera["objects"]["byType"], nlohmann::ordered_json::parse(R"({"car": 4})"));
    EXPECT_EQ(camera["distinctTrackIds"], 2);
    EXPECT_EQ(summary["messagesForNoAgent"], 8);

    // Every line must name the first camera, so a single packet of the other one fails the test.
    for (const std::string& line: lines(readText("packets.jsonl")))
        EXPECT_THAT(line, HasSubstr(R"({"camera":"{)" + cameraA + "}\""));
    // The plug-in's log marks its lines with a shortened id, so the other camera is looked for by
    // its first group of digits.
    EXPECT_THAT(readText("log_zelvaron_0.log"), Not(HasSubstr("[device_{0B0B0B0B..}] ")));
    // --quiet drops the live view, but the closing table with its line for the camera is still
    // printed.
    EXPECT_THAT(run.err, Not(HasSubstr("active tracks")));
    EXPECT_THAT(run.err, HasSubstr("camera {" + cameraA + "}\n"));
    if (HasFailure())
        ADD_FAILURE() << "the plug-in's log:\n" << readText("log_zelvaron_0.log") << run.err;
}

// The messages are routed correctly but cannot be parsed, so the agent gets all 6 and delivers
// nothing. The run must name the camera and a likely cause taken from the plug-in's log, and
// --strict must turn that into exit code 3.
TEST(Replay, ACameraThatGotNothingIsAFaultNamingTheCauseAndStrictExitsThree)
{
    const std::string camera = "0C0C0C0C-1111-4222-8333-444455556666";
    {
        // Every message is cut off: the agent receives them all and can use none.
        std::ofstream recording("recording.jsonl");
        // The text ends right after the caption's colon: the routing prefix is whole, the JSON is
        // not.
        for (int i = 0; i < 6; ++i)
            recording << R"({"src_uuid":")" << camera << R"(","event":{"caption":)" << '\n';
    }

    const RunResult run = runToEnd(kHost,
        {"--plugin", kPlugin, "--replay", "recording.jsonl", "--rate", "20", "--quiet", "--strict",
            "--output", "packets.jsonl"},
        kTimeout);
    // EXPECT and not ASSERT, so that the messages below are still checked when the exit code is
    // wrong.
    EXPECT_EQ(run.exitCode, 3) << run.err;
    // Only the start of the line is compared, up to the exception's own text, whose wording is
    // left open.
    EXPECT_THAT(lines(run.err),
        Contains(::testing::StartsWith("zelvaron-host: camera {" + camera
            + "}: sent 6 messages, the plug-in delivered nothing for it; likely cause, from the"
              " plug-in's log: [device_{0C0C0C0C..}] threadFuncZeromqProcess exception: ")));
    EXPECT_THAT(lines(run.err),
        Contains("zelvaron-host: --strict: 1 cameras were sent messages and got nothing"));
    if (HasFailure())
        ADD_FAILURE() << "the plug-in's log:\n" << readText("log_zelvaron_0.log") << run.err;
}

/** Each camera's tracks, each a list of its boxes' (timestamp, duration) in arrival order. */
using TrackBoxes = std::map<std::string,
    std::map<std::string, std::vector<std::pair<std::int64_t, std::int64_t>>>>;

// Reads the packets file line by line and files each object under its camera and track. Time and
// duration belong to the packet, so all of its objects get the same pair. A camera whose packets
// hold no objects gets no entry at all.
TrackBoxes boxesByTrack(const std::string& packetsPath)
{
    TrackBoxes boxes;
    for (const std::string& line: lines(readText(packetsPath)))
    {
        const auto packet = nlohmann::json::parse(line);
        if (packet["packet"] != "object")
            continue;
        for (const auto& object: packet["objects"])
        {
            boxes[packet["camera"]][object["trackId"]].emplace_back(
                packet["timestampUs"].get<std::int64_t>(),
                packet["durationUs"].get<std::int64_t>());
        }
    }
    return boxes;
}

/** What the server shows at t: each track's latest box (the last to arrive of its time), while
 * its duration lasts. */
std::size_t shownAt(
    const std::map<std::string, std::vector<std::pair<std::int64_t, std::int64_t>>>& tracks,
    std::int64_t t)
{
    // Counts tracks, not boxes: a track adds at most one, however many of its boxes would cover
    // the moment.
    std::size_t shown = 0;
    for (const auto& [track, items]: tracks)
    {
        std::optional<std::pair<std::int64_t, std::int64_t>> latest;
        for (const auto& item: items)
        {
            // With >= the later arrival wins among boxes of equal time. A newer box replaces an
            // older one even if it ends sooner: with (0, 100) and (50, 10), nothing is shown at
            // 70, since the latest box ended at 60.
            if (item.first <= t && (!latest || item.first >= latest->first))
                latest = item;
        }
        // The end is exclusive: a box at 100 with a duration of 50 is still shown at 149 and no
        // longer at 150.
        if (latest && t < latest->first + latest->second)
            ++shown;
    }
    return shown;
}

// Makes a report from the bundled recording, opens it in headless Chromium at a busy moment and
// compares what the page draws with counts worked out here from the packets file.
TEST(Replay, BundledRecordingsReportShowsEveryCameraItsEventsAndItsBoxesInABrowser)
{
    const std::optional<std::string> chromium = zelvaron::testing::findChromium();
    // Without a browser the test is skipped, not failed, and the host is not started.
    if (!chromium)
        GTEST_SKIP() << "no chromium on the PATH (scripts/bootstrap.sh installs Debian's package)";
    const auto expected = readJson(kSamples + "/two_cameras.expected.json");
    std::vector<std::string> arguments = {"--plugin", kPlugin, "--replay",
        kSamples + "/" + expected["recording"].get<std::string>(), "--rate", "50", "--quiet",
        "--output", "packets.jsonl", "--summary-json", "summary.json", "--report", "report.html"};
    const RunResult run = runToEnd(kHost, arguments, kTimeout);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_LT(std::filesystem::file_size("report.html"), 1'000'000u);

    // The moment where the camera with the fewest boxes has the most: both pictures are busy.
    const TrackBoxes boxes = boxesByTrack("packets.jsonl");
    const auto summary = readJson("summary.json");
    // boxes has entries only for cameras with at least one object, so equal sizes mean that no
    // camera of the summary went without boxes.
    ASSERT_EQ(boxes.size(), summary["cameras"].size());
    // The search tries the start of every box on every camera. That is enough, because the number
    // of tracks shown can rise only when a box starts and can only fall in between.
    std::int64_t moment = 0;
    std::size_t best = 0;
    for (const auto& [camera, tracks]: boxes)
    {
        for (const auto& [track, items]: tracks)
        {
            for (const auto& item: items)
            {
                // Starts at the largest value so that the first camera's count replaces it. With 5
                // boxes on one camera and 2 on the other, the moment scores 2.
                std::size_t fewest = SIZE_MAX;
                for (const auto& [other, otherTracks]: boxes)
                    fewest = std::min(fewest, shownAt(otherTracks, item.first));
                // Among equal scores the earliest moment wins, so the choice does not depend on
                // the order in which the maps are walked.
                if (fewest > best || (fewest == best && item.first < moment))
                {
                    best = fewest;
                    moment = item.first;
                }
            }
        }
    }
    // At least two boxes must be visible on each camera; with fewer, the comparison of drawn boxes
    // would prove little.
    ASSERT_GT(best, 1u) << "no moment shows boxes on every camera";

    // The page takes the moment from the address's fragment. The DOM dump and the screenshot share
    // it, so both show the same state.
    const std::string fragment = "at=" + std::to_string(moment);
    const std::string dom = zelvaron::testing::dumpDom(*chromium, "report.html", fragment);
    ASSERT_FALSE(dom.empty()) << "chromium could not load the report";
    EXPECT_EQ(zelvaron::testing::scriptErrors(dom), std::optional<std::string>(""));
    EXPECT_TRUE(zelvaron::testing::pageReady(dom));
    for (const auto& camera: summary["cameras"])
    {
        const std::string id = camera["id"];
        SCOPED_TRACE(id);
        const std::string section = zelvaron::testing::cameraSection(dom, id);
        ASSERT_FALSE(section.empty()) << "the page has no section for the camera";
        std::set<std::string> eventTypes;
        // Only the names are collected: the page must mark each event type of the summary and no
        // others, whatever their counts.
        for (const auto& [name, count]: camera["eventPackets"]["byType"].items())
            eventTypes.insert(name);
        EXPECT_EQ(zelvaron::testing::markedEventTypes(section), eventTypes);
        // The expected number comes from shownAt() on the packets, apart from the page's own
        // script, so an error in how the script picks the latest box would show here.
        EXPECT_EQ(zelvaron::testing::drawnBoxes(zelvaron::testing::frameView(section)),
            shownAt(boxes.at(id), moment));
        EXPECT_EQ(zelvaron::testing::outOfRangeBoxes(zelvaron::testing::frameView(section)), 0u);
    }

    // For a person to look at: the frame views at that moment, beside the report.
    EXPECT_TRUE(zelvaron::testing::screenshot(*chromium, "report.html", fragment, "report.png"));
    // Errors while copying are dropped on purpose: the copies are only for a person to look at and
    // must not decide the test's result.
    std::error_code ignored;
    std::filesystem::create_directories(kTestOutput, ignored);
    for (const char* file: {"report.html", "report.png"})
    {
        // Overwriting lets a later run replace the files that an earlier one left in the output
        // directory.
        std::filesystem::copy_file(file, kTestOutput + "/" + file,
            std::filesystem::copy_options::overwrite_existing, ignored);
    }
    if (HasFailure())
        ADD_FAILURE() << "the plug-in's log:\n" << readText("log_zelvaron_0.log") << run.err;
}

} // namespace
} // namespace zelvaron::host
