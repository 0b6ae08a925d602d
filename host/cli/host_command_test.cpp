// The zelvaron-host program as a user runs it: exit codes, its one-line messages, its output.

#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/support/child_process.h"

namespace zelvaron::host {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using ::testing::StartsWith;
using zelvaron::testing::ChildProcess;
using zelvaron::testing::RunResult;
using zelvaron::testing::runToEnd;

// The bound for waits on a child process, so that a hang fails the test instead of blocking it. It
// does not set how long a run lasts: that comes from --duration or a signal.
constexpr auto kTimeout = 60s;
const std::string kHost = ZELVARON_HOST_PATH;
const std::string kFake = ZELVARON_FAKE_PLUGIN_PATH;
// Upper-case with braces, the form in which the host prints a camera's id in packets and messages.
// A recording may name the same camera without braces, as the replay test below does.
const std::string kCameraA = "{AAAAAAAA-0000-4000-8000-000000000001}";
const std::string kCameraB = "{BBBBBBBB-0000-4000-8000-000000000002}";

// Splits at each newline. A final newline adds no empty element, so "a\nb\n" and "a\nb" both give
// two lines, while an empty line in the middle is kept. That lets a test take the size of the
// result as the number of messages printed.
std::vector<std::string> lines(const std::string& text)
{
    std::vector<std::string> result;
    std::size_t start = 0;
    while (start < text.size())
    {
        const std::size_t end = text.find('\n', start);
        // Without a further newline, end is npos and the length is far too large; substr cuts it
        // to what is left, so an unterminated last line is still returned.
        result.push_back(text.substr(start, end - start));
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    return result;
}

// Each line has to be a complete JSON document. The parser throws on anything else, an empty line
// included, and GoogleTest turns that into a failure of the calling test.
std::vector<nlohmann::json> packetLines(const std::string& text)
{
    std::vector<nlohmann::json> packets;
    for (const std::string& line: lines(text))
        packets.push_back(nlohmann::json::parse(line));
    return packets;
}

// Reads the fake plug-in's own log from the working directory. A missing file gives an empty list,
// which the unreadable-recording test takes as proof that the plug-in was not loaded.
std::vector<std::string> journal()
{
    std::ifstream file("fake_plugin.log");
    std::vector<std::string> result;
    for (std::string line; std::getline(file, line);)
        result.push_back(line);
    return result;
}

// Takes the first list by value, so the caller's list stays as it was. The common options come
// first and a case's own options follow them.
std::vector<std::string> plus(std::vector<std::string> a, const std::vector<std::string>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Covers unknown options, missing or out-of-range values, malformed ids and options that do not go
// together. In each case nothing may reach standard output, where a consumer expects packets.
TEST(HostCommand, BadCommandLineIsOneLineAndExitTwo)
{
    // Some cases differ only in their company: --rate 5 is refused because there is no --replay,
    // while --rate 0 is refused even with one. Likewise --report fails without a value, and with
    // one when it is joined by --check or --manifests.
    const std::vector<std::vector<std::string>> cases = {
        {"--bogus"},
        {"--fps", "0"},
        {"--camera", "camera-1"},
        {"--duration"},
        {"--engine-setting", "nameonly"},
        {"positional"},
        {"--rate", "5"},
        {"--replay", "samples.jsonl", "--rate", "0"},
        {"--report"},
        {"--report", "report.html", "--check"},
        {"--report", "report.html", "--manifests"},
    };
    for (const auto& arguments: cases)
    {
        SCOPED_TRACE(::testing::PrintToString(arguments));
        // A plug-in that loads is given each time, so status 2 can come only from the arguments
        // under test and not from a missing library.
        const RunResult run = runToEnd(kHost, plus({"--plugin", kFake}, arguments), kTimeout);
        EXPECT_EQ(run.exitCode, 2);
        EXPECT_EQ(run.out, "");
        ASSERT_EQ(lines(run.err).size(), 1u) << run.err;
        EXPECT_THAT(run.err, StartsWith("zelvaron-host: "));
    }
}

TEST(HostCommand, LoadFailureIsOneLineAndExitOne)
{
    struct Case
    {
        std::string plugin;
        std::string message;
    };
    // One library that does not exist and one that loads but lacks the entry point: the first
    // message carries the dynamic loader's text, the second is the host's own check of the
    // exports.
    const std::vector<Case> cases = {
        {"/nonexistent/libzelvaron_analytics_plugin.so",
            "zelvaron-host: cannot load the plug-in library: "
            "/nonexistent/libzelvaron_analytics_plugin.so: cannot open shared object file"},
        {ZELVARON_FAKE_PLUGIN_WITHOUT_CONTEXT_PATH,
            "zelvaron-host: " + std::string(ZELVARON_FAKE_PLUGIN_WITHOUT_CONTEXT_PATH)
                + ": the plug-in library lacks the export nxLibContext"},
    };
    for (const Case& c: cases)
    {
        SCOPED_TRACE(c.plugin);
        const RunResult run = runToEnd(kHost, {"--plugin", c.plugin, "--duration", "1"}, kTimeout);
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_EQ(run.out, "");
        ASSERT_EQ(lines(run.err).size(), 1u) << run.err;
        // Only the beginning is compared, because the loader goes on to add the system's reason
        // after the text given here.
        EXPECT_THAT(run.err, StartsWith(c.message));
    }
}

// The error is the only line expected, without the usual "loaded" line before it. A change that
// opens these files after the plug-in is announced would therefore fail here.
TEST(HostCommand, UnwritableOutputIsOneLineAndExitOne)
{
    struct Case
    {
        std::vector<std::string> arguments;
        std::string message;
    };
    const std::vector<Case> cases = {
        {{"--output", "no/such/dir/out.jsonl"},
            "zelvaron-host: cannot open the output file no/such/dir/out.jsonl: "
            "No such file or directory"},
        {{"--summary-json", "no/such/dir/summary.json"},
            "zelvaron-host: cannot open the summary file no/such/dir/summary.json: "
            "No such file or directory"},
        {{"--report", "no/such/dir/report.html"},
            "zelvaron-host: cannot open the report file no/such/dir/report.html: "
            "No such file or directory"},
    };
    for (const Case& c: cases)
    {
        SCOPED_TRACE(c.message);
        const RunResult run =
            runToEnd(kHost, plus({"--plugin", kFake, "--duration", "1"}, c.arguments), kTimeout);
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_THAT(lines(run.err), ElementsAre(c.message));
    }
}

// The recording has to be read before the library is loaded, so a bad path costs no start of the
// plug-in. The empty journal checks that order, not just the message.
TEST(HostCommand, UnreadableRecordingIsOneLineAndExitOneBeforeAnythingRuns)
{
    // Fails if the folder already exists, so the test needs a working directory without leftovers
    // from an earlier run.
    ASSERT_EQ(::mkdir("recordings", 0755), 0);
    struct Case
    {
        std::string path;
        std::string message;
    };
    // On Linux a directory can be opened for reading and fails only when it is read, so the second
    // case covers a read error and not just a failed open.
    const std::vector<Case> cases = {
        {"no/such.jsonl",
            "zelvaron-host: cannot read recording \"no/such.jsonl\": No such file or directory"},
        {"recordings", "zelvaron-host: cannot read recording \"recordings\": Is a directory"},
    };
    for (const Case& c: cases)
    {
        SCOPED_TRACE(c.path);
        // Without this, a journal left by an earlier run would make the check for an empty one
        // fail although this run loaded nothing.
        std::remove("fake_plugin.log");
        const RunResult run = runToEnd(kHost, {"--plugin", kFake, "--replay", c.path}, kTimeout);
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_EQ(run.out, "");
        EXPECT_THAT(lines(run.err), ElementsAre(c.message));
        EXPECT_TRUE(journal().empty()) << "the plug-in was loaded";
    }
}

TEST(HostCommand, HelpPrintsUsage)
{
    // No --plugin is given: help has to work without the option that the other runs here pass.
    const RunResult run = runToEnd(kHost, {"--help"}, kTimeout);
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_THAT(run.out, StartsWith("Usage: zelvaron-host"));
    EXPECT_THAT(run.out, HasSubstr("--manifests"));
}

TEST(HostCommand, ManifestsPrintsTheThreeManifestsAndReleasesEverything)
{
    // --manifests loads the library in a scratch folder of its own: the journal is sent here.
    const std::string journalPath = std::filesystem::absolute("fake_plugin.log").string();
    // The child inherits the variable from this process. It is removed straight after the run so
    // that later tests in the same process find their journal in the working directory again.
    setenv("ZELVARON_FAKE_JOURNAL", journalPath.c_str(), 1);
    const RunResult run = runToEnd(kHost, {"--plugin", kFake, "--manifests"}, kTimeout);
    unsetenv("ZELVARON_FAKE_JOURNAL");
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.err, "zelvaron-host: loaded " + kFake + " (SDK 4.1.0 fake)\n");

    // The ordered type keeps members as they stand in the text. The plain json type sorts its keys
    // and would give deviceAgent, engine, plugin whatever the host printed, so the order check
    // below would mean nothing.
    const auto manifests = nlohmann::ordered_json::parse(run.out);
    std::vector<std::string> members;
    for (const auto& [key, value]: manifests.items())
        members.push_back(key);
    EXPECT_THAT(members, ElementsAre("plugin", "engine", "deviceAgent"));
    EXPECT_EQ(manifests["plugin"]["id"], "zelvaron.fake");
    EXPECT_EQ(manifests["engine"]["deviceAgentSettingsModel"]["type"], "Settings");
    EXPECT_EQ(manifests["deviceAgent"]["eventTypes"][0]["id"], "zelvaron.fake.evt_frame");

    const auto log = journal();
    ASSERT_FALSE(log.empty());
    // The device agent's manifest can be had only from an agent, so one is created for the default
    // camera. No settings may be delivered to it or to the engine, as the next two checks require.
    EXPECT_THAT(log,
        ::testing::Contains(std::string("agent created {5A3C1E00-2B4D-4F60-8A7B-9C0D1E2F3A4B}")));
    EXPECT_THAT(log, ::testing::Not(::testing::Contains(StartsWith("engine settings"))));
    EXPECT_THAT(log, ::testing::Not(::testing::Contains(StartsWith("device settings"))));
    // The unload has to be the last entry and has to count no live objects: every interface the
    // host took was released before the library went.
    EXPECT_EQ(log.back(), "unload: live objects 0");
}

TEST(HostCommand, RunDeliversFramesOnScheduleToEveryCamera)
{
    // 0.35 s at 10 fps: frames at 0, 0.1, 0.2 and 0.3 s, however slow the machine.
    const RunResult run = runToEnd(kHost,
        {"--plugin", kFake, "--camera", kCameraA, "--camera", kCameraB, "--fps", "10",
            "--first-timestamp", "1000", "--duration", "0.35"},
        kTimeout);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.err, "zelvaron-host: loaded " + kFake + " (SDK 4.1.0 fake)\n");

    std::map<std::string, std::vector<std::int64_t>> eventTimes;
    std::map<std::string, std::vector<std::int64_t>> objectTimes;
    for (const nlohmann::json& packet: packetLines(run.out))
    {
        // The fake answers each frame with an event packet and an object packet; whatever is not
        // an event is put with the objects.
        auto& times = packet["packet"] == "event" ? eventTimes : objectTimes;
        times[packet["camera"].get<std::string>()].push_back(packet["timestampUs"]);
    }
    // The first timestamp plus 100000 us for each frame at 10 fps: 1000, 101000, 201000 and
    // 301000. A fifth frame would be due at 0.4 s, past the end at 0.35 s. Both cameras get the
    // same times.
    const std::vector<std::int64_t> expected = {1000, 101000, 201000, 301000};
    for (const std::string& camera: {kCameraA, kCameraB})
    {
        EXPECT_EQ(eventTimes[camera], expected) << camera;
        EXPECT_EQ(objectTimes[camera], expected) << camera;
    }
    EXPECT_EQ(journal().back(), "unload: live objects 0");
}

// Cameras come and go while the host runs: a commands file's lines are carried out between
// frames, and scheduled cameras come at their time; each gets frames from then on only.
TEST(HostCommand, CamerasAddedAndRemovedWhileTheRunGoesGetFramesFromThenOnOnly)
{
    {
        // The inner block closes the stream, so the commands are flushed to disk before the host
        // starts and reads them. The last line is deliberately unknown: it has to be reported
        // without ending the run.
        std::ofstream commands("camera_commands.txt");
        commands << "add " << kCameraB << "\nremove " << kCameraA << "\nbogus\n";
    }
    const std::string scheduled = "{5A3C1E00-0000-4000-8000-000000000001}";
    const RunResult run = runToEnd(kHost,
        {"--plugin", kFake, "--camera", kCameraA, "--fps", "10", "--first-timestamp", "1000",
            "--duration", "0.65", "--commands", "camera_commands.txt", "--add-cameras", "1@0.3"},
        kTimeout);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_NE(run.err.find("camera " + kCameraB + " added"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("camera " + kCameraA + " removed"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("camera " + scheduled + " added"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("--commands: unknown command \"bogus\""), std::string::npos) << run.err;

    std::map<std::string, std::vector<std::int64_t>> eventTimes;
    for (const nlohmann::json& packet: packetLines(run.out))
    {
        if (packet["packet"] == "event")
            eventTimes[packet["camera"].get<std::string>()].push_back(packet["timestampUs"]);
    }
    // The first frame went to the start's camera alone; the file was read right after it.
    EXPECT_EQ(eventTimes[kCameraA], std::vector<std::int64_t>{1000});
    // At 10 fps, 0.65 s holds seven frames, from 1000 to 601000. This camera is added after the
    // first, so it gets the other six.
    EXPECT_EQ(eventTimes[kCameraB],
        (std::vector<std::int64_t>{101000, 201000, 301000, 401000, 501000, 601000}));
    ASSERT_FALSE(eventTimes[scheduled].empty());
    // Only a lower bound: 0.3 s after 1000 us is 301000, but the camera may come in just after
    // that frame went out. The last frame is certain, so the next check is exact.
    EXPECT_GE(eventTimes[scheduled].front(), 301000);
    EXPECT_EQ(eventTimes[scheduled].back(), 601000);
    EXPECT_EQ(journal().back(), "unload: live objects 0");
}

// The fake puts the settings it received into the description of its event, so the packet itself
// shows what arrived at the agent.
TEST(HostCommand, SettingsOptionsReachTheAgentsAndOutputFileGetsTheLines)
{
    struct Case
    {
        std::vector<std::string> arguments;
        std::string description;
        std::vector<std::string> warnings;
    };
    // With no options the manifest's defaults arrive. In the second case fakeOffset changes from
    // -5 to 7 in its place, and the undeclared setting is added at the end with a warning; the
    // engine setting causes none. With --no-settings the list is empty.
    const std::vector<Case> cases = {
        {{}, "settings: fakeMode=normal;fakeCheck=true;fakeRatio=0.25;fakeOffset=-5", {}},
        {{"--device-setting", "fakeOffset=7", "--device-setting", "extra=x", "--engine-setting",
             "ServicePort=9000"},
            "settings: fakeMode=normal;fakeCheck=true;fakeRatio=0.25;fakeOffset=7;extra=x",
            {"zelvaron-host: device setting \"extra\" is not declared in the engine manifest;"
             " delivering it anyway"}},
        {{"--no-settings"}, "settings: ", {}},
    };
    for (const Case& c: cases)
    {
        SCOPED_TRACE(::testing::PrintToString(c.arguments));
        const RunResult run = runToEnd(kHost,
            plus({"--plugin", kFake, "--duration", "0.05", "--output", "out.jsonl"}, c.arguments),
            kTimeout);
        ASSERT_EQ(run.exitCode, 0) << run.err;
        EXPECT_EQ(run.out, "");
        std::vector<std::string> err = lines(run.err);
        ASSERT_FALSE(err.empty());
        err.erase(err.begin()); //< The "loaded" line.
        EXPECT_EQ(err, c.warnings);

        std::ifstream file("out.jsonl");
        const std::string output(
            (std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        const auto packets = packetLines(output);
        // One frame fits into 0.05 s, giving an event packet and then an object packet. All cases
        // use the same file name, so the count also shows that a run replaces the file's content
        // and does not append to it.
        ASSERT_EQ(packets.size(), 2u) << output;
        EXPECT_EQ(packets[0]["events"][0]["description"], c.description);
    }
}

// About twenty frames are offered in 0.2 s at 100 fps and each is refused, yet one line is
// expected. A refusal is not a failure of the run, so the status stays 0.
TEST(HostCommand, RefusedFramesAreReportedOnceOnStandardError)
{
    const RunResult run = runToEnd(kHost,
        {"--plugin", kFake, "--fps", "100", "--duration", "0.2", "--device-setting",
            "fakeMode=refuseFrames"},
        kTimeout);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.out, "");
    EXPECT_THAT(lines(run.err),
        ElementsAre(StartsWith("zelvaron-host: loaded "),
            "zelvaron-host: camera {5A3C1E00-2B4D-4F60-8A7B-9C0D1E2F3A4B}: a frame was refused:"
            " error -100: fake: frame refused (further refusals of this kind are not reported)"));
}

TEST(HostCommand, PacketsTheServerWouldRefuseAreReportedAndStrictMakesThemExitThree)
{
    const std::string kCamera = "{5A3C1E00-2B4D-4F60-8A7B-9C0D1E2F3A4B}";
    const std::string kUndeclared = "zelvaron-host: camera " + kCamera + ": packet #";
    const std::string kUndeclaredTail = ": event 0: type id \"zelvaron.fake.evt_undeclared\" is not"
                                        " declared in the manifest's \"eventTypes\"";
    struct Case
    {
        std::vector<std::string> arguments;
        int exitCode;
        std::vector<std::string> errAfterLoaded;
    };
    // Three frames, each answered by an event packet and then an object packet.
    const std::vector<Case> cases = {
        {{"--strict"}, 0, {}},
        {{"--device-setting", "fakeMode=undeclaredType"}, 0,
            {kUndeclared + "0" + kUndeclaredTail, kUndeclared + "2" + kUndeclaredTail,
                kUndeclared + "4" + kUndeclaredTail}},
        {{"--device-setting", "fakeMode=undeclaredType", "--strict"}, 3,
            {kUndeclared + "0" + kUndeclaredTail, kUndeclared + "2" + kUndeclaredTail,
                kUndeclared + "4" + kUndeclaredTail,
                "zelvaron-host: --strict: 3 faults the server would refuse"}},
    };
    for (const Case& c: cases)
    {
        SCOPED_TRACE(::testing::PrintToString(c.arguments));
        const RunResult run = runToEnd(kHost,
            plus({"--plugin", kFake, "--fps", "10", "--duration", "0.25", "--first-timestamp", "5"},
                c.arguments),
            kTimeout);
        EXPECT_EQ(run.exitCode, c.exitCode) << run.err;
        std::vector<std::string> err = lines(run.err);
        ASSERT_FALSE(err.empty());
        err.erase(err.begin()); //< The "loaded" line.
        EXPECT_EQ(err, c.errAfterLoaded);
        // Packets with faults are still written: three frames give six lines in every case.
        EXPECT_EQ(packetLines(run.out).size(), 6u);
    }
}

// Three frames fall into 0.25 s at 10 fps, at 0, 0.1 and 0.2 s, and the figures follow from them:
// three packets of each kind and one fault for each event.
TEST(HostCommand, SummaryJsonOfAPlainRunCountsThePacketsAndFaults)
{
    const std::string kCamera = "{5A3C1E00-2B4D-4F60-8A7B-9C0D1E2F3A4B}";
    const RunResult run = runToEnd(kHost,
        {"--plugin", kFake, "--fps", "10", "--duration", "0.25", "--output", "out.jsonl",
            "--device-setting", "fakeMode=undeclaredType", "--summary-json", "summary.json"},
        kTimeout);
    ASSERT_EQ(run.exitCode, 0) << run.err;

    std::ifstream file("summary.json");
    const auto summary = nlohmann::ordered_json::parse(file);
    // Equality of ordered JSON also depends on the order of members, so moving a field in the
    // summary fails this test. The six attributes are two names on each of three objects, which
    // share one track id. Nothing is published without a replay, hence the zero messages.
    EXPECT_EQ(summary, nlohmann::ordered_json::parse(R"({"cameras": [{
        "id": ")" + kCamera + R"(", "messagesPublished": 0,
        "eventPackets": {"total": 3, "byType": {"zelvaron.fake.evt_undeclared": 3}},
        "objectPackets": {"total": 3, "withoutObjects": 0},
        "distinctTrackIds": 1,
        "objects": {"total": 3, "byType": {"Box": 3}},
        "attributes": {"total": 6, "byName": {"frame": 3, "label": 3}},
        "exceptionLines": {"total": 0, "byOperation": {}},
        "violations": 3}], "messagesForNoAgent": 0, "packetsNotWritten": 0})"))
        << summary.dump(2);
}

TEST(HostCommand, ReportOfALiveRunShowsItsPacketsAndFaultsWithTheirPackets)
{
    const std::string kCamera = "{5A3C1E00-2B4D-4F60-8A7B-9C0D1E2F3A4B}";
    const RunResult run = runToEnd(kHost,
        {"--plugin", kFake, "--fps", "10", "--duration", "0.25", "--first-timestamp", "5000000",
            "--output", "out.jsonl", "--device-setting", "fakeMode=undeclaredType", "--report",
            "report.html"},
        kTimeout);
    ASSERT_EQ(run.exitCode, 0) << run.err;

    std::ifstream file("report.html");
    const std::string page(
        (std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    // The page carries its figures as JSON in a script element. The test cuts out the text between
    // this tag and the next closing tag and parses it, leaving the page's markup untested.
    const std::string open = "<script type=\"application/json\" id=\"report-data\">";
    const std::size_t start = page.find(open);
    ASSERT_NE(start, std::string::npos) << page.substr(0, 400);
    const std::size_t end = page.find("</script>", start);
    const auto data =
        nlohmann::ordered_json::parse(page.substr(start + open.size(), end - start - open.size()));

    EXPECT_EQ(data["title"], "A live run");
    EXPECT_EQ(data["originUs"], 5'000'000);
    ASSERT_EQ(data["cameras"].size(), 1u);
    const auto& camera = data["cameras"][0];
    EXPECT_EQ(camera["id"], kCamera);
    EXPECT_EQ(camera["figures"]["violations"], 3);
    // Three frames, each answered by an event packet and an object packet.
    EXPECT_EQ(camera["events"].size(), 3u);
    EXPECT_EQ(camera["packets"].size(), 3u);
    ASSERT_EQ(camera["findings"].size(), 3u);
    // The temporary stream lives until the end of the whole statement, so its buffer is still
    // valid while the iterators read it.
    const std::vector<std::string> packets = lines(
        std::string((std::istreambuf_iterator<char>(std::ifstream("out.jsonl").rdbuf())), {}));
    // Element 1 of a finding is the packet's number, which is also its line in the output file;
    // elements 2, 3 and 4 are the kind, the message and the packet's text. A number beyond the
    // file makes at() throw and fails the test.
    for (const auto& finding: camera["findings"])
    {
        EXPECT_EQ(finding[2], "violation");
        EXPECT_THAT(finding[3].get<std::string>(), HasSubstr("zelvaron.fake.evt_undeclared"));
        // The packet as the output has it.
        EXPECT_EQ(finding[4], packets.at(finding[1].get<std::size_t>()));
    }
}

TEST(HostCommand, SignalEndsAReplayThatWaitsForTheRelayWithItsSummary)
{
    {
        std::ofstream recording("recording.jsonl");
        // The id stands here without braces, while the summary is expected to name the camera with
        // them.
        recording << R"({"src_uuid":"AAAAAAAA-0000-4000-8000-000000000001","meta":{}})" << '\n';
    }
    // The fake plug-in never listens: the replay waits for its relay until the signal comes.
    ChildProcess child(kHost, {"--plugin", kFake, "--replay", "recording.jsonl", "--fps", "20"});
    // An object packet shows that the agent exists and frames flow while the replay is still
    // waiting. Only then is the signal sent, so it meets a running host.
    ASSERT_TRUE(child.waitForOutput(R"("packet":"object")", kTimeout)) << child.err();
    child.signal(SIGTERM);
    EXPECT_EQ(child.wait(kTimeout), 0) << child.err();

    const std::vector<std::string> err = lines(child.err());
    EXPECT_THAT(err,
        ::testing::Contains(
            "zelvaron-host: waiting for the plug-in to listen at tcp://127.0.0.1:9911"));
    EXPECT_THAT(err, ::testing::Contains("camera " + kCameraA));
    // The summary has to appear even though the replay never began: zero messages, and no line
    // that says publishing started.
    EXPECT_THAT(err, ::testing::Contains(::testing::MatchesRegex(" *messages published +0")));
    EXPECT_THAT(err, ::testing::Not(::testing::Contains(HasSubstr("publishing"))));
    EXPECT_EQ(journal().back(), "unload: live objects 0");
}

// The clock is read before the child starts and after it has ended, in microseconds since the
// epoch, and the first packet's timestamp has to lie between the two.
TEST(HostCommand, FirstTimestampDefaultsToNow)
{
    const auto nowUs = []()
    {
        return std::chrono::duration_cast<std::chrono::microseconds>(
            std::chrono::system_clock::now().time_since_epoch())
            .count();
    };
    const std::int64_t before = nowUs();
    const RunResult run = runToEnd(kHost, {"--plugin", kFake, "--duration", "0.05"}, kTimeout);
    const std::int64_t after = nowUs();
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const auto packets = packetLines(run.out);
    ASSERT_FALSE(packets.empty());
    const std::int64_t first = packets[0]["timestampUs"];
    EXPECT_GE(first, before);
    EXPECT_LE(first, after);
}

TEST(HostCommand, TerminationSignalEndsTheRunCleanly)
{
    for (const int signalNumber: {SIGTERM, SIGINT})
    {
        SCOPED_TRACE(signalNumber);
        // Removed for each signal, so that the last journal line checked below belongs to this run
        // and not to the one before.
        std::remove("fake_plugin.log");
        ChildProcess child(kHost, {"--plugin", kFake, "--fps", "20"});
        ASSERT_TRUE(child.waitForOutput(R"("packet":"object")", kTimeout)) << child.err();
        child.signal(signalNumber);
        EXPECT_EQ(child.wait(kTimeout), 0) << child.err();
        EXPECT_EQ(journal().back(), "unload: live objects 0");
        // A stop must not cut a packet short: every line on standard output has to parse, the last
        // one included.
        for (const std::string& line: lines(child.out()))
            EXPECT_NO_THROW(nlohmann::json::parse(line)) << line;
    }
}

TEST(HostCommand, TerminationWithAStalledOutputReaderEndsAtOnceCountingWhatWasNotWritten)
{
    ASSERT_EQ(mkfifo("out.fifo", 0600), 0);
    // The reader opens the FIFO and then takes nothing: a consumer that has stopped.
    const int reader = open("out.fifo", O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    // Shrinks the pipe from the usual 64 KiB to one small page, so a few packets fill it.
    fcntl(reader, F_SETPIPE_SZ, 4096);
    ChildProcess child(kHost,
        {"--plugin", kFake, "--fps", "200", "--output", "out.fifo", "--summary-json",
            "summary.json"});
    // Full, and the host's writer waiting on it: what the pipe holds no longer grows (a line
    // goes in whole or not at all).
    const auto fullBy = std::chrono::steady_clock::now() + kTimeout;
    int queued = 0;
    // Waits for 30 equal readings in a row, 10 ms apart: about 0.3 s, in which some 60 frames fall
    // due at 200 fps. Requiring more than zero bytes keeps the empty pipe at the start from
    // counting as steady. The deadline ends the loop if that never happens.
    for (int before = -1, steady = 0; steady < 30 && std::chrono::steady_clock::now() < fullBy;)
    {
        std::this_thread::sleep_for(10ms);
        ASSERT_EQ(ioctl(reader, FIONREAD, &queued), 0);
        steady = queued > 0 && queued == before ? steady + 1 : 0;
        before = queued;
    }
    // A line that does not fit stays out entirely, so the pipe can be stuck below its capacity.
    // More than half full is enough to tell a stalled writer from one that has hardly written.
    ASSERT_GT(queued, fcntl(reader, F_GETPIPE_SZ) / 2) << child.err();

    const auto signalled = std::chrono::steady_clock::now();
    child.signal(SIGTERM);
    // The bound only catches a hang; the stop itself takes a fraction of it.
    EXPECT_EQ(child.wait(10s), 4) << child.err();
    const auto stopTime = std::chrono::steady_clock::now() - signalled;
    EXPECT_LT(stopTime, 10s);
    std::cout << "stopped in "
              << std::chrono::duration_cast<std::chrono::milliseconds>(stopTime).count() << " ms\n";
    EXPECT_EQ(journal().back(), "unload: live objects 0");

    // What the FIFO holds are the first packets' lines, whole but perhaps the last; every
    // other packet is counted.
    std::string written;
    char buffer[4096];
    // The child has ended, so no writer is left: once the remaining bytes are taken, read returns
    // 0 and the loop stops.
    for (ssize_t n; (n = read(reader, buffer, sizeof buffer)) > 0;)
        written.append(buffer, static_cast<std::size_t>(n));
    close(reader);
    // Counting newlines leaves out a last line that was cut short; the host has to count that
    // packet as not written.
    const std::size_t wholeLines = std::count(written.begin(), written.end(), '\n');
    std::ifstream file("summary.json");
    const auto summary = nlohmann::json::parse(file);
    const std::uint64_t packets =
        summary["cameras"][0]["eventPackets"]["total"].get<std::uint64_t>()
        + summary["cameras"][0]["objectPackets"]["total"].get<std::uint64_t>();
    const std::uint64_t notWritten = summary["packetsNotWritten"];
    EXPECT_GT(notWritten, 0u);
    // Each packet is either a whole line in the FIFO or counted as lost. With 10 whole lines and
    // 130 packets, for example, the summary has to say 120.
    EXPECT_EQ(wholeLines + notWritten, packets) << summary.dump();
    // The waiting time varies, so it is matched by a pattern, while the number of packets has to
    // agree with the summary.
    EXPECT_THAT(lines(child.err()),
        ::testing::Contains(MatchesRegex("zelvaron-host: cannot write the packets' output: its "
                                         "reader took nothing for [0-9]+ ms after the stop; "
            + std::to_string(notWritten) + " packets not written")));
}

TEST(HostCommand, AFullDiskEndsTheRunWithTheOutputIncompleteAndCounted)
{
    // /dev/full answers every write as a full disk does.
    const RunResult run = runToEnd(kHost,
        {"--plugin", kFake, "--fps", "50", "--duration", "30", "--output", "/dev/full",
            "--summary-json", "summary.json"},
        kTimeout);
    EXPECT_EQ(run.exitCode, 4) << run.err;
    std::ifstream file("summary.json");
    const auto summary = nlohmann::json::parse(file);
    const std::uint64_t packets =
        summary["cameras"][0]["eventPackets"]["total"].get<std::uint64_t>()
        + summary["cameras"][0]["objectPackets"]["total"].get<std::uint64_t>();
    // Without this check a run that produced no packets would pass the next comparison as 0 equals
    // 0.
    EXPECT_GT(packets, 0u);
    // The device accepts nothing, so every packet counts as not written, those still queued when
    // the error came included.
    EXPECT_EQ(summary["packetsNotWritten"], packets);
    EXPECT_THAT(lines(run.err),
        ::testing::Contains("zelvaron-host: cannot write the packets' output: No space left on "
                            "device; "
            + std::to_string(packets) + " packets not written"));
    EXPECT_EQ(journal().back(), "unload: live objects 0");
}

// Opening a FIFO for writing blocks until someone opens it for reading. The signal has to end that
// wait, too.
TEST(HostCommand, TerminationWhileTheOutputFifoHasNoReaderEndsTheWait)
{
    ASSERT_EQ(mkfifo("out.fifo", 0600), 0);
    ChildProcess child(kHost, {"--plugin", kFake, "--output", "out.fifo"});
    // The host prints nothing while it waits, so there is no output to wait for; the pause gives
    // it time to reach the open.
    std::this_thread::sleep_for(300ms);
    child.signal(SIGTERM);
    // Status 1 and not 4: the output was never opened, so no packets were lost. The single line
    // expected below also shows that the plug-in had not been announced as loaded.
    EXPECT_EQ(child.wait(10s), 1) << child.err();
    EXPECT_THAT(lines(child.err()),
        ElementsAre("zelvaron-host: cannot open the output file out.fifo: stopped before any "
                    "reader opened the FIFO"));
}

} // namespace
} // namespace zelvaron::host
