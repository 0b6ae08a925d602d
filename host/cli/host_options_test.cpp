/*
 * Feeds whole command lines to parseHostOptions and compares what comes back. GoodCommandLines
 * expects an empty error text and then inspects the filled HostOptions, while
 * BadCommandLinesGiveOneLineErrors expects a certain beginning of the error and no line break in
 * it. Both walk a table with a fresh HostOptions for each row, so rows do not depend on one
 * another. The last test ties hostUsage() to hostOptionDefinitions() by looking for each option's
 * name in the usage text.
 */
#include "host/cli/host_options.h"

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace zelvaron::host {
namespace {

// One id has upper-case hex digits and the other lower-case, so the "every option" row shows that
// both are accepted and kept exactly as typed.
const std::string kCameraA = "{5A3C1E00-2B4D-4F60-8A7B-9C0D1E2F3A4B}";
const std::string kCameraB = "{0a1b2c3d-4e5f-6071-8293-a4b5c6d7e8f9}";

// One accepted command line. The check runs only after the parse has succeeded, so it may rely on
// the options being completely filled.
struct GoodCase
{
    std::string label;
    std::vector<std::string> arguments;
    std::function<void(const HostOptions&)> check;
};

TEST(HostOptions, GoodCommandLines)
{
    const std::vector<GoodCase> cases = {
        {"defaults", {},
            [](const HostOptions& o)
            {
                EXPECT_EQ(o.pluginPath, "");
                EXPECT_TRUE(o.cameraIds.empty());
                EXPECT_FALSE(o.noSettings);
                EXPECT_EQ(o.fps, 10);
                // For the optional fields EXPECT_FALSE means "not set", which differs from a set
                // zero: "--duration=0" further down must give 0 and not an unset value.
                EXPECT_FALSE(o.firstTimestampUs);
                EXPECT_FALSE(o.durationUs);
                EXPECT_EQ(o.outputPath, "");
                EXPECT_FALSE(o.manifests);
                EXPECT_FALSE(o.help);
                EXPECT_EQ(o.replayPath, "");
                EXPECT_FALSE(o.rate);
                EXPECT_FALSE(o.quiet);
                EXPECT_EQ(o.summaryJsonPath, "");
                EXPECT_FALSE(o.strict);
            }},
        {"replay options",
            {"--replay", "rec.jsonl", "--rate", "50", "--quiet", "--summary-json", "summary.json",
                "--strict"},
            [](const HostOptions& o)
            {
                EXPECT_EQ(o.replayPath, "rec.jsonl");
                // Comparing an optional with a number also proves that it is set, since an unset
                // optional equals no number.
                EXPECT_EQ(o.rate, 50);
                EXPECT_TRUE(o.quiet);
                EXPECT_EQ(o.summaryJsonPath, "summary.json");
                EXPECT_TRUE(o.strict);
            }},
        {"curve options",
            {"--curve-server-key=rq:rM>}U?@Lns47E1%kR.o@n%FcmmsL/@{H8]yf7",
                "--curve-secret-key-file", "own.key", "--curve-keygen", "new.key"},
            [](const HostOptions& o)
            {
                // A Z85 key may hold "=": only the first one ends the option's name.
                EXPECT_EQ(o.curveServerKey, "rq:rM>}U?@Lns47E1%kR.o@n%FcmmsL/@{H8]yf7");
                EXPECT_EQ(o.curveSecretKeyFile, "own.key");
                EXPECT_EQ(o.curveKeygenPath, "new.key");
            }},
        {"--rate may come before --replay", {"--rate=0.5", "--replay=rec.jsonl"},
            [](const HostOptions& o)
            {
                // The need for --replay can be judged only once the whole line has been read; a
                // check made on meeting --rate would refuse this order.
                EXPECT_EQ(o.rate, 0.5);
                EXPECT_FALSE(o.recordedPace);
            }},
        {"the recorded pace", {"--replay", "cap.jsonl", "--pace", "recorded"},
            [](const HostOptions& o)
            {
                // The word "recorded" is stored as the factor 1, the same field that a multiple
                // such as "2x" fills.
                EXPECT_EQ(o.recordedPace, 1);
            }},
        {"a multiple of it, and --rate for a recording without times",
            {"--pace=0.25x", "--replay", "cap.jsonl", "--rate", "20"},
            [](const HostOptions& o)
            {
                // The pace and the rate are kept side by side, neither clearing the other, so that
                // the rate remains at hand as the fallback.
                EXPECT_EQ(o.recordedPace, 0.25);
                EXPECT_EQ(o.rate, 20);
            }},
        {"the last --pace wins", {"--replay", "r", "--pace", "2x", "--pace", "rate"},
            [](const HostOptions& o)
            {
                // "rate" has to unset the 2 that the earlier "2x" stored, not merely leave the
                // field alone.
                EXPECT_FALSE(o.recordedPace);
            }},
        {"every option",
            {"--plugin", "/x/lib.so", "--camera", kCameraA, "--camera", kCameraB,
                "--engine-setting", "ServicePort=9000", "--device-setting", "showCounter=false",
                "--no-settings", "--fps", "2.5", "--first-timestamp", "1000", "--duration", "1.5",
                "--output", "out.jsonl", "--manifests"},
            [](const HostOptions& o)
            {
                EXPECT_EQ(o.pluginPath, "/x/lib.so");
                EXPECT_EQ(o.cameraIds, (std::vector<std::string>{kCameraA, kCameraB}));
                EXPECT_EQ(o.engineSettings, (SettingValues{{"ServicePort", "9000"}}));
                EXPECT_EQ(o.deviceSettings, (SettingValues{{"showCounter", "false"}}));
                EXPECT_TRUE(o.noSettings);
                EXPECT_EQ(o.fps, 2.5);
                EXPECT_EQ(o.firstTimestampUs, 1000);
                // Seconds with a fraction become whole microseconds: 1.5 gives 1'500'000.
                EXPECT_EQ(o.durationUs, 1'500'000);
                EXPECT_EQ(o.outputPath, "out.jsonl");
                EXPECT_TRUE(o.manifests);
            }},
        {"name=value form and repeated settings keep their order",
            {"--fps=25", "--device-setting=a=1", "--device-setting", "b==2", "--device-setting",
                "a=", "--duration=0"},
            [](const HostOptions& o)
            {
                EXPECT_EQ(o.fps, 25);
                // In "--device-setting=a=1" the first "=" ends the option's name and the next one
                // the setting's name. "b==2" therefore yields the value "=2", and "a=" an empty
                // value. The second "a" is appended rather than replacing the first, so duplicates
                // are still there for whoever merges the settings.
                EXPECT_EQ(o.deviceSettings, (SettingValues{{"a", "1"}, {"b", "=2"}, {"a", ""}}));
                EXPECT_EQ(o.durationUs, 0);
            }},
        {"last single value wins", {"--fps", "5", "--fps", "30"},
            [](const HostOptions& o)
            {
                EXPECT_EQ(o.fps, 30);
            }},
        {"negative first timestamp is allowed: agents must refuse it themselves",
            {"--first-timestamp", "-5"},
            [](const HostOptions& o)
            {
                EXPECT_EQ(o.firstTimestampUs, -5);
            }},
        {"help", {"--help"},
            [](const HostOptions& o)
            {
                EXPECT_TRUE(o.help);
            }},
        {"short help", {"-h"},
            [](const HostOptions& o)
            {
                EXPECT_TRUE(o.help);
            }},
    };

    for (const GoodCase& c: cases)
    {
        SCOPED_TRACE(c.label);
        HostOptions options;
        // An assertion, not an expectation: after a failed parse the options are only partly
        // filled and checking them would mislead. It leaves the test at once, so later rows are
        // not run.
        ASSERT_EQ(parseHostOptions(c.arguments, options), "");
        c.check(options);
    }
}

// One refused command line. The error is only the beginning of the expected message, so the
// wording after it can change without touching the table.
struct BadCase
{
    std::vector<std::string> arguments;
    std::string error;
};

TEST(HostOptions, BadCommandLinesGiveOneLineErrors)
{
    // A missing value is reported with the option's value name ("--plugin" gives "expects PATH"),
    // while an empty one reaches the option's own check ("--plugin=" gives "expects a path"). The
    // --fps rows pin down that the entire text must be a plain decimal number: a trailing "x", a
    // leading blank, hex and "inf" are refused, as are a value too small for a double and one
    // above the upper limit. For --pace, "2" fails for want of the "x", "0x" for being zero and
    // "2000x" for being too large.
    const std::vector<BadCase> cases = {
        {{"--bogus"}, "unknown option --bogus"},
        {{"--curve-keygen="}, "--curve-keygen expects a file name"},
        {{"--curve-secret-key-file="}, "--curve-secret-key-file expects a file name"},
        {{"--bogus=1"}, "unknown option --bogus"},
        {{"stray"}, "unexpected argument \"stray\""},
        {{"--plugin"}, "--plugin expects PATH"},
        {{"--plugin="}, "--plugin expects a path"},
        {{"--camera", "cam1"}, "--camera expects a braced UUID"},
        {{"--camera", "5A3C1E00-2B4D-4F60-8A7B-9C0D1E2F3A4B"}, "--camera expects a braced UUID"},
        {{"--camera", "{5A3C1E00-2B4D-4F60-8A7B-9C0D1E2F3A4G}"}, "--camera expects a braced UUID"},
        {{"--camera", "{5A3C1E002-B4D-4F60-8A7B-9C0D1E2F3A4B}"}, "--camera expects a braced UUID"},
        {{"--engine-setting", "novalue"}, "--engine-setting expects NAME=VALUE"},
        {{"--device-setting", "=1"}, "--device-setting expects NAME=VALUE"},
        {{"--fps", "0"}, "--fps expects a number above 0"},
        {{"--fps", "-3"}, "--fps expects a number above 0"},
        {{"--fps", "ten"}, "--fps expects a number above 0"},
        {{"--fps", "10x"}, "--fps expects a number above 0"},
        {{"--fps", "inf"}, "--fps expects a number above 0"},
        {{"--fps", "0x10"}, "--fps expects a number above 0"},
        {{"--fps", " 5"}, "--fps expects a number above 0"},
        {{"--fps", "1e-400"}, "--fps expects a number above 0"},
        {{"--fps", "2000000"}, "--fps expects a number above 0"},
        {{"--first-timestamp", "1.5"}, "--first-timestamp expects whole microseconds"},
        {{"--first-timestamp", "99999999999999999999"}, "--first-timestamp expects whole"},
        {{"--duration", "-1"}, "--duration expects seconds"},
        {{"--duration", "nan"}, "--duration expects seconds"},
        {{"--duration"}, "--duration expects SECONDS"},
        {{"--no-settings=yes"}, "--no-settings takes no value"},
        {{"--output", ""}, "--output expects a file name"},
        {{"--replay"}, "--replay expects FILE"},
        {{"--replay", ""}, "--replay expects a file name"},
        {{"--replay", "r", "--rate", "0"}, "--rate expects a number above 0"},
        {{"--replay", "r", "--rate", "fast"}, "--rate expects a number above 0"},
        {{"--rate", "5"}, "--rate needs --replay"},
        {{"--pace", "recorded"}, "--pace needs --replay"},
        {{"--replay", "r", "--pace", "2"}, "--pace expects rate, recorded or a multiple"},
        {{"--replay", "r", "--pace", "x"}, "--pace expects rate, recorded or a multiple"},
        {{"--replay", "r", "--pace", "0x"}, "--pace expects rate, recorded or a multiple"},
        {{"--replay", "r", "--pace", "2000x"}, "--pace expects rate, recorded or a multiple"},
        {{"--replay", "r", "--pace", "Recorded"}, "--pace expects rate, recorded or a multiple"},
        {{"--summary-json="}, "--summary-json expects a file name"},
        {{"--strict=1"}, "--strict takes no value"},
    };

    for (const BadCase& c: cases)
    {
        // These rows have no label, so the printed arguments identify the failing one.
        SCOPED_TRACE(::testing::PrintToString(c.arguments));
        HostOptions options;
        const std::string error = parseHostOptions(c.arguments, options);
        // Searching backwards from position 0 can match only at position 0, which makes this a
        // "starts with" test; on failure the full message is printed.
        EXPECT_EQ(error.rfind(c.error, 0), 0u) << error;
        EXPECT_EQ(error.find('\n'), std::string::npos);
    }
}

// Walks the definitions themselves, so a newly added option is covered here without any change to
// the test.
TEST(HostOptions, UsageListsEveryOption)
{
    const std::string usage = hostUsage();
    for (const OptionDefinition& definition: hostOptionDefinitions())
        EXPECT_NE(usage.find(definition.name), std::string::npos) << definition.name;
}

} // namespace
} // namespace zelvaron::host
