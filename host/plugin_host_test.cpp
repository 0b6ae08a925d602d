/*
 * Runs PluginHost against a fake plug-in library that notes its steps in fake_plugin.log, read
 * from the working directory. The fixture loads the library and gathers packets and host reports;
 * a test then starts the session, pushes frames and compares journal, packets and reports with
 * exact expected text. Packets can arrive on other threads, so tests that look at them first wait
 * for a count or a report. The tests before the fixture's own cover load errors, context names and
 * the search for the library.
 */
#include "host/plugin_host.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "host/call_outcome.h"
#include "host/packet_collector.h"

namespace zelvaron::host {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// An upper limit only: a wait ends as soon as its condition holds, so just a failing test takes
// this long.
constexpr auto kTimeout = 10s;
const std::string kCameraA = "{AAAAAAAA-0000-4000-8000-000000000001}";
const std::string kCameraB = "{BBBBBBBB-0000-4000-8000-000000000002}";
const std::string kCameraC = "{CCCCCCCC-0000-4000-8000-000000000003}";
// The fake's device defaults as name=value pairs joined by semicolons. The journal and the fake
// event's description both use this form, so one string checks both.
const std::string kDefaultDeviceSettings =
    "fakeMode=normal;fakeCheck=true;fakeRatio=0.25;fakeOffset=-5";

// Reads the file afresh on each call, so the result is the state at that moment. A file that
// cannot be opened gives an empty list.
std::vector<std::string> journal()
{
    std::ifstream file("fake_plugin.log");
    std::vector<std::string> lines;
    for (std::string line; std::getline(file, line);)
        lines.push_back(line);
    return lines;
}

std::vector<std::string> journalLinesStartingWith(const std::string& prefix)
{
    std::vector<std::string> lines;
    for (const std::string& line: journal())
    {
        // With start position 0, rfind() can match only at the very beginning, which makes this a
        // prefix test.
        if (line.rfind(prefix, 0) == 0)
            lines.push_back(line);
    }
    return lines;
}

/** A session on the fake plug-in that keeps what the host reports. */
class FakePluginSession: public ::testing::Test
{
protected:
    // The library is loaded here, before the test body runs. The reporter can be called from other
    // threads, so it takes the mutex that reports() takes.
    FakePluginSession():
        host(ZELVARON_FAKE_PLUGIN_PATH,
            [this](const std::string& message)
            {
                const std::lock_guard<std::mutex> lock(m_mutex);
                m_reports.push_back(message);
            })
    {
        // No plug-in exists yet at this point, so the collector misses no packet.
        host.addObserver(&collector);
    }

    // Returns a copy made under the lock, so callers can go through it while further reports come
    // in.
    std::vector<std::string> reports() const
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        return m_reports;
    }

    // Polls every 10 ms and searches all reports from the start each time, so one made before the
    // call counts as well. Returns false once the time is up.
    bool waitForReport(const std::string& text) const
    {
        const auto deadline = std::chrono::steady_clock::now() + kTimeout;
        while (std::chrono::steady_clock::now() < deadline)
        {
            for (const std::string& report: reports())
            {
                if (report.find(text) != std::string::npos)
                    return true;
            }
            std::this_thread::sleep_for(10ms);
        }
        return false;
    }

    // Reports pile up over a session, so a test that repeats a step compares the count before and
    // after it.
    int reportsContaining(const std::string& text) const
    {
        const auto all = reports();
        return static_cast<int>(std::count_if(all.begin(), all.end(),
            [&text](const std::string& report)
            {
                return report.find(text) != std::string::npos;
            }));
    }

    /** Everything the fake handed out, error messages and responses included, came back. */
    void expectCleanRelease()
    {
        // The release must come first: it makes the plug-in write its last journal line and the
        // host report leftovers.
        host.release();
        EXPECT_EQ(journal().back(), "unload: live objects 0");
        EXPECT_EQ(host.hostObjectsAlive(), 0);
        // Both leftover reports of PluginHost::release() contain this phrase, so either one fails
        // the test.
        for (const std::string& report: reports())
            EXPECT_EQ(report.find("after everything was released"), std::string::npos) << report;
    }

    // An empty id list leaves the choice to start(), which then adds one agent for the default
    // camera.
    StartupOptions cameras(std::vector<std::string> ids, SettingValues deviceOverrides = {})
    {
        StartupOptions options;
        options.cameraIds = std::move(ids);
        options.deviceSettingOverrides = std::move(deviceOverrides);
        return options;
    }

    // Declared before host, like the list it guards: members are destroyed in reverse order, and
    // the release in the host's destructor may still report.
    mutable std::mutex m_mutex;
    std::vector<std::string> m_reports;
    PacketCollector collector; //< Outlives the session's release, as an observer must.
    PluginHost host;
};

TEST(PluginLibraryLoad, ErrorsNameWhatFailedInOneLine)
{
    struct Case
    {
        std::string path;
        std::string message;
    };
    // The expected texts are only beginnings, as the dynamic loader may add more. The bare file
    // name is reported with "./" in front: a name without a slash would make the loader search its
    // library path instead.
    const std::vector<Case> cases = {
        {"/nonexistent/libnothing.so",
            "cannot load the plug-in library: /nonexistent/libnothing.so: cannot open shared"},
        {"not_a_library.so",
            "cannot load the plug-in library: ./not_a_library.so: invalid ELF header"},
        {ZELVARON_FAKE_PLUGIN_WITHOUT_CONTEXT_PATH,
            std::string(ZELVARON_FAKE_PLUGIN_WITHOUT_CONTEXT_PATH)
                + ": the plug-in library lacks the export nxLibContext"},
    };
    // The file can be opened but has no ELF header. The temporary stream is closed at the end of
    // this statement, so the contents are on disk before the load.
    std::ofstream("not_a_library.so") << std::string(4096, 'x');
    for (const Case& c: cases)
    {
        SCOPED_TRACE(c.path);
        try
        {
            PluginHost host(c.path);
            // Reached only when the constructor did not throw.
            ADD_FAILURE() << "loaded";
        }
        catch (const HostError& e)
        {
            const std::string message = e.what();
            EXPECT_EQ(message.rfind(c.message, 0), 0u) << message;
            EXPECT_EQ(message.find('\n'), std::string::npos);
        }
    }
}

TEST(PluginLibraryLoad, ContextNamedAfterTheFile)
{
    // The folder, a leading "lib" and everything from ".so" on are dropped, so "libfoo.so.1.2"
    // gives "foo". A file called just "lib" keeps its name, which would otherwise be empty.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"/a/b/libzelvaron_analytics_plugin.so", "zelvaron_analytics_plugin"},
        {"libfoo.so.1.2", "foo"},
        {"plain.so", "plain"},
        {"/x/lib", "lib"},
        {"relative/libbar", "bar"},
    };
    for (const auto& [path, name]: cases)
        EXPECT_EQ(libraryContextName(path), name) << path;
}

TEST(PluginLibraryLoad, DefaultLibraryIsBesideTheExecutable)
{
    char buffer[4096] = {};
    // readlink() does not terminate what it writes. The zeroed buffer, with its last byte held
    // back, does.
    ASSERT_GT(readlink("/proc/self/exe", buffer, sizeof(buffer) - 1), 0);
    std::string directory = buffer;
    // Keeps the final slash: "/a/b/test" becomes "/a/b/".
    directory.erase(directory.find_last_of('/') + 1);
    EXPECT_EQ(defaultPluginPath(), directory + "libzelvaron_analytics_plugin.so");
}

TEST(PluginLibraryLoad, TheInstalledFolderIsFoundWithAndWithoutTheExecutablesPath)
{
    const std::string kLibrary = "/libzelvaron_analytics_plugin.so";
    // The first folder is resolved against the executable's folder unless it is absolute. The
    // listed ones serve when the executable is unknown.
    const PluginLocations relative{
        "../lib/zelvaron-analytics-plugin", {"/usr/lib/zelvaron-analytics-plugin", "/opt/z/lib"}};
    const PluginLocations absolute{"/srv/vms/plugins", {"/srv/vms/plugins"}};
    struct Case
    {
        std::string what;
        std::string executable; //< Empty: unknown, as without /proc.
        PluginLocations locations;
        std::vector<std::string> existing;
        std::string expected;
    };
    // A library beside the executable wins even when an installed one exists. Otherwise
    // "/opt/z/bin/zelvaron-host" with "../lib/zelvaron-analytics-plugin" leads to
    // "/opt/z/lib/zelvaron-analytics-plugin", whether or not the file exists. Without an
    // executable path the order of the listed folders decides: "/usr/lib" wins although the
    // existing files name "/opt/z/lib" first. If none holds the library, the first listed folder
    // is used, and with no folders the bare file name.
    const std::vector<Case> cases = {
        {"build tree", "/src/build/bin/zelvaron-host", relative,
            {"/src/build/bin" + kLibrary, "/usr/lib/zelvaron-analytics-plugin" + kLibrary},
            "/src/build/bin" + kLibrary},
        {"installed, found from the executable", "/opt/z/bin/zelvaron-host", relative, {},
            "/opt/z/lib/zelvaron-analytics-plugin" + kLibrary},
        {"installed in an absolute folder", "/usr/bin/zelvaron-host", absolute, {},
            "/srv/vms/plugins" + kLibrary},
        {"no /proc: the first folder that holds it", "", relative, {"/opt/z/lib" + kLibrary},
            "/opt/z/lib" + kLibrary},
        {"no /proc: both hold it", "", relative,
            {"/opt/z/lib" + kLibrary, "/usr/lib/zelvaron-analytics-plugin" + kLibrary},
            "/usr/lib/zelvaron-analytics-plugin" + kLibrary},
        {"no /proc, not installed: the load names the package's folder", "", relative, {},
            "/usr/lib/zelvaron-analytics-plugin" + kLibrary},
        {"no /proc, no installed folder known", "", PluginLocations{}, {},
            "libzelvaron_analytics_plugin.so"},
    };
    for (const Case& c: cases)
    {
        SCOPED_TRACE(c.what);
        // The lambda stands in for the file system, so the cases need no real files.
        EXPECT_EQ(pluginPathFor(c.executable, c.locations,
                      [&c](const std::string& path)
                      {
                          return std::find(c.existing.begin(), c.existing.end(), path)
                              != c.existing.end();
                      }),
            c.expected);
    }
}

TEST_F(FakePluginSession, LoadReportsVersionAndNamesTheContext)
{
    EXPECT_EQ(host.library().sdkVersion(), "4.1.0 fake");
    EXPECT_EQ(host.library().contextName(), "zelvaron_fake_plugin");
    // The one line shows that loading alone creates no plug-in.
    EXPECT_THAT(journal(), ElementsAre("context named zelvaron_fake_plugin"));
}

TEST_F(FakePluginSession, StartTakesTheServersStepsInOrder)
{
    host.start(cameras({kCameraA, kCameraB}));
    // The whole journal is compared, so an extra, missing or swapped call fails. The first camera
    // gets its settings before the second agent is created.
    EXPECT_THAT(journal(),
        ElementsAre("context named zelvaron_fake_plugin", "plugin created", "utility provider set",
            "engine created", std::string("engine info ") + PluginHost::kDefaultEngineId,
            "engine handler set", "engine settings: ServicePort=9911;fakeFlag=false",
            "agent created " + kCameraA,
            "device settings " + kCameraA + ": " + kDefaultDeviceSettings,
            "agent created " + kCameraB,
            "device settings " + kCameraB + ": " + kDefaultDeviceSettings));
    EXPECT_TRUE(reports().empty()) << ::testing::PrintToString(reports());
}

TEST_F(FakePluginSession, OverridesReplaceDefaultsAndUndeclaredNamesAreDeliveredWithAWarning)
{
    // Each list has one declared and one undeclared name. An override keeps the place of its
    // default, while an undeclared name goes to the end.
    StartupOptions options = cameras({kCameraA}, {{"fakeRatio", "0.5"}, {"extraDevice", "x"}});
    options.engineSettingOverrides = {{"ServicePort", "9000"}, {"extraEngine", "1"}};
    host.start(options);

    EXPECT_THAT(journalLinesStartingWith("engine settings"),
        ElementsAre("engine settings: ServicePort=9000;fakeFlag=false;extraEngine=1"));
    EXPECT_THAT(journalLinesStartingWith("device settings"),
        ElementsAre("device settings " + kCameraA
            + ": fakeMode=normal;fakeCheck=true;fakeRatio=0.5;fakeOffset=-5;extraDevice=x"));
    // The engine's warning comes first because its settings are merged and delivered before the
    // device model is read.
    EXPECT_THAT(reports(),
        ElementsAre("engine setting \"extraEngine\" is not declared in the plug-in manifest;"
                    " delivering it anyway",
            "device setting \"extraDevice\" is not declared in the engine manifest;"
            " delivering it anyway"));
}

TEST_F(FakePluginSession, SettingsSwitchedOffDeliversNone)
{
    // The override is there to provoke the warning that it will not be delivered. The agent is
    // created all the same.
    StartupOptions options = cameras({kCameraA}, {{"fakeMode", "silent"}});
    options.deliverSettings = false;
    host.start(options);

    EXPECT_TRUE(journalLinesStartingWith("engine settings").empty());
    EXPECT_TRUE(journalLinesStartingWith("device settings").empty());
    EXPECT_THAT(
        journalLinesStartingWith("agent created"), ElementsAre("agent created " + kCameraA));
    EXPECT_THAT(reports(),
        ElementsAre("setting values are not delivered: settings delivery is switched off"));
}

TEST_F(FakePluginSession, PacketsCarryTheFrameTimestampInTheExactLineFormat)
{
    host.start(cameras({kCameraA}));
    EXPECT_TRUE(host.deviceAgents().at(0)->pushFrame(1'234'567).isOk());
    // One frame makes the fake send two packets, an event and then an object.
    ASSERT_TRUE(collector.waitForCount(2, kTimeout));

    // The raw strings are interrupted only to insert the camera id and the settings. The
    // comparison is by text, so the order of the fields and the form of the numbers count too.
    EXPECT_THAT(collector.jsonLines(),
        ElementsAre(R"({"camera":")" + kCameraA
                + R"(","packet":"event","timestampUs":1234567,)"
                  R"("durationUs":300000,"events":[{"typeId":"zelvaron.fake.evt_frame","caption":"Fake event",)"
                  R"("description":"settings: )"
                + kDefaultDeviceSettings
                + R"(","isActive":true,)"
                  R"("confidence":1.0}]})",
            R"({"camera":")" + kCameraA
                + R"(","packet":"object","timestampUs":1234567,)"
                  R"("durationUs":100000,"objects":[{"typeId":"zelvaron.fake.obj_box",)"
                  R"("trackId":"{0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9}",)"
                  R"("boundingBox":{"x":0.1,"y":0.2,"width":0.3,"height":0.4},"confidence":1.0,)"
                  R"("attributes":[{"name":"label","value":"fake","type":"string","confidence":1.0},)"
                  R"({"name":"frame","value":"1","type":"number","confidence":0.5}]}]})"));

    const auto packets = collector.packets();
    EXPECT_EQ(packets[0].kind, ObservedPacket::Kind::event);
    EXPECT_EQ(packets[1].kind, ObservedPacket::Kind::object);
    // The float literal matters: 0.4 as a float and 0.4 as a double are different values.
    EXPECT_EQ(packets[1].objects.at(0).boundingBox.height, 0.4F);
}

TEST_F(FakePluginSession, PacketsOfSeveralAgentsArriveOneAtATimeInOrder)
{
    const std::vector<std::string> ids = {kCameraA, kCameraB, kCameraC};
    host.start(cameras(ids));
    constexpr int kFrames = 30;
    for (int i = 0; i < kFrames; ++i)
        host.pushFrameToAll(1000 + i);
    // 3 cameras with 30 frames of 2 packets each make 180 packets.
    ASSERT_TRUE(collector.waitForCount(ids.size() * kFrames * 2, kTimeout));

    std::map<std::string, std::vector<std::int64_t>> eventTimestamps;
    const auto packets = collector.packets();
    for (std::size_t i = 0; i < packets.size(); ++i)
    {
        // The sequence starts at 0 and runs across all agents, so it equals the index in the
        // collector.
        EXPECT_EQ(packets[i].sequence, i);
        if (packets[i].kind == ObservedPacket::Kind::event)
            eventTimestamps[packets[i].camera].push_back(packets[i].timestampUs);
    }
    std::vector<std::int64_t> expected;
    for (int i = 0; i < kFrames; ++i)
        expected.push_back(1000 + i);
    // Agents may interleave in any way, so the order of timestamps is checked per camera. Only
    // events were gathered, which gives one timestamp per frame.
    for (const std::string& id: ids)
        EXPECT_EQ(eventTimestamps[id], expected) << id;
    EXPECT_EQ(host.packetCount(), packets.size());
}

TEST_F(FakePluginSession, WaitForFindsAMatchingPacketOrTimesOut)
{
    host.start(cameras({kCameraA}));
    host.pushFrameToAll(10);
    host.pushFrameToAll(20);
    const auto found = collector.waitFor(
        [](const ObservedPacket& p)
        {
            return p.kind == ObservedPacket::Kind::object && p.timestampUs == 20;
        },
        kTimeout);
    ASSERT_TRUE(found);
    // The fake numbers its frames in this attribute, so "2" ties the packet to the second push.
    EXPECT_EQ(found->objects.at(0).attributes.at(1).value, "2");
    // No frame with timestamp 30 was pushed, so this wait runs to its end and is kept short.
    EXPECT_FALSE(collector.waitFor(
        [](const ObservedPacket& p)
        {
            return p.timestampUs == 30;
        },
        50ms));
}

TEST_F(FakePluginSession, RefusedFramesAreReportedOncePerKind)
{
    host.start(cameras({kCameraA, kCameraB}, {{"fakeMode", "refuseFrames"}}));
    for (int i = 0; i < 5; ++i)
        host.pushFrameToAll(1000 + i);
    // Goes to both agents, and the push below to the first only, which makes three refusals for an
    // invalid timestamp.
    host.pushFrameToAll(-1);
    const CallOutcome outcome = host.deviceAgents().at(0)->pushFrame(-2);
    EXPECT_EQ(outcome.errorCode, nx::sdk::ErrorCode::invalidParams);
    EXPECT_EQ(outcome.errorMessage, "dataPacket has invalid timestamp");

    // Camera A is pushed to first and so makes the report for each kind. Camera B's refusals of
    // the same kinds add to the counts but stay silent, because kinds are tracked for the session
    // and not per agent.
    EXPECT_THAT(reports(),
        ElementsAre("camera " + kCameraA
                + ": a frame was refused: error -100: fake: frame refused"
                  " (further refusals of this kind are not reported)",
            "camera " + kCameraA
                + ": a frame was refused: error -1001: dataPacket has invalid"
                  " timestamp (further refusals of this kind are not reported)"));
    // 5 frames to 2 agents give the 10 refusals of the first kind.
    EXPECT_EQ(host.frameRefusals().counts(),
        (std::map<std::string, std::uint64_t>{{"error -100: fake: frame refused", 10},
            {"error -1001: dataPacket has invalid timestamp", 3}}));
    // Five refused frames and the one with timestamp -1.
    EXPECT_EQ(host.deviceAgents().at(1)->framesRefused(), 6u);
    EXPECT_EQ(host.deviceAgents().at(1)->framesAccepted(), 0u);
    expectCleanRelease();
}

TEST_F(FakePluginSession, SettingsErrorsAreReported)
{
    struct Case
    {
        SettingValues engine;
        SettingValues device;
        std::string report;
    };
    const std::vector<Case> cases = {
        {{}, {{"fakeMode", "refuseSettings"}},
            "camera " + kCameraA + ": settings were refused: error -1001: fake: settings refused"},
        {{}, {{"fakeMode", "settingErrors"}},
            "camera " + kCameraA + ": setting \"fakeMode\": fake: not a mode it likes"},
        {{{"fakeEngineMode", "refuseSettings"}}, {},
            "engine: settings were refused: error -1001: fake: engine settings refused"},
    };
    // Without ids, start() adds an agent for the default camera, so reports about camera A come
    // only from the cases below.
    host.start(cameras({}));
    for (const Case& c: cases)
    {
        SCOPED_TRACE(c.report);
        // The session is shared by all cases, so only the increase is checked.
        const int before = reportsContaining(c.report);
        if (!c.engine.empty())
        {
            EXPECT_FALSE(host.deliverEngineSettings(c.engine).isOk());
        }
        else
        {
            // Each device case gets a new agent for the same id. The earlier ones stay in the
            // session until the release.
            DeviceAgentConnection& agent = host.addDeviceAgent(kCameraA);
            const SettingsOutcome outcome = agent.deliverSettings(c.device);
            // A refusal of the whole delivery carries no errors for single settings; only
            // "settingErrors" fills that list. Reading the first device value is valid because the
            // cases without engine values have one.
            EXPECT_EQ(outcome.errors.empty(), c.device[0].second != "settingErrors");
        }
        EXPECT_EQ(reportsContaining(c.report), before + 1) << ::testing::PrintToString(reports());
    }
    expectCleanRelease();
}

TEST_F(FakePluginSession, PacketOfNeitherKindIsReportedAndNotOutput)
{
    host.start(cameras({kCameraA}, {{"fakeMode", "unknownPacket"}}));
    host.pushFrameToAll(5000);
    // The packet never counts as collected, so the test waits for the report instead of a packet
    // count.
    ASSERT_TRUE(waitForReport("neither an event nor an object packet"));
    EXPECT_THAT(reports(),
        ElementsAre("camera " + kCameraA
            + ": received a metadata packet"
              " that is neither an event nor an object packet (timestamp 5000)"));
    EXPECT_EQ(collector.unrecognised().size(), 1u);
    EXPECT_EQ(collector.packetCount(), 0u);
    expectCleanRelease();
}

TEST_F(FakePluginSession, ReleaseGoesAgentsEnginePluginAndLeavesNothingAlive)
{
    host.start(cameras({kCameraA, kCameraB}));
    host.pushFrameToAll(1);
    // Two agents with two packets each. Waiting here makes sure that all of them arrived before
    // the release.
    ASSERT_TRUE(collector.waitForCount(4, kTimeout));
    EXPECT_GT(host.library().liveObjectCount(), 0); //< The registry does see the objects.
    EXPECT_GT(host.hostObjectsAlive(), 0);

    host.release();

    const auto lines = journal();
    // Guards the iterator arithmetic below, which needs at least five lines.
    ASSERT_GE(lines.size(), 5u);
    // Agents go in the order they were added, then the engine, then the plug-in, and the library
    // is unloaded last.
    EXPECT_THAT(std::vector<std::string>(lines.end() - 5, lines.end()),
        ElementsAre("agent destroyed " + kCameraA, "agent destroyed " + kCameraB,
            "engine destroyed", "plugin destroyed", "unload: live objects 0"));
    EXPECT_EQ(host.hostObjectsAlive(), 0);
    EXPECT_TRUE(reports().empty()) << ::testing::PrintToString(reports());
    // The connection can still be reached after the release, but it refuses frames by throwing.
    EXPECT_THROW(host.deviceAgents().at(0)->pushFrame(2), HostError);

    host.release(); //< Idempotent.
    // A second round of releasing would have added lines to the journal.
    EXPECT_EQ(journal().size(), lines.size());
}

TEST_F(FakePluginSession, LeakedPluginObjectsAreReportedAndTheLibraryStaysLoaded)
{
    host.start(cameras({kCameraA}, {{"fakeMode", "leak"}}));
    host.pushFrameToAll(1);
    ASSERT_TRUE(collector.waitForCount(2, kTimeout));

    host.release();

    // The event packet and its one event.
    EXPECT_THAT(reports(),
        ElementsAre("the plug-in library counts 2 of its objects still alive"
                    " after everything was released; it stays loaded"));
    // A library with live objects is not unloaded, so it writes no such line.
    EXPECT_TRUE(journalLinesStartingWith("unload").empty());
    // The plug-in itself was destroyed: the leaked packet holds back the unloading, not the
    // release of the other objects.
    EXPECT_THAT(
        journalLinesStartingWith("plugin"), ElementsAre("plugin created", "plugin destroyed"));
}

} // namespace
} // namespace zelvaron::host
