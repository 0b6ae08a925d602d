// The command line of zelvaron-publish, run as a separate process against a test subscriber.

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "tests/support/child_process.h"
#include "tools/test_subscriber.h"

using zelvaron::testing::ChildProcess;
using zelvaron::testing::RunResult;
using zelvaron::testing::runToEnd;
using zelvaron::testing::TestSubscriber;
using namespace std::chrono_literals;

namespace {

// The build passes the path of the program under test as a string macro, so the tests start the
// real binary and see only its output and exit code.
const std::string kExecutable = ZELVARON_PUBLISH_EXECUTABLE;
// Differs from the ids in the recordings, so a message that was not rewritten cannot match what is
// expected.
const std::string kCamera = "6F1C2A9E-3B4D-4E8A-9C21-5A7D0B3E8F14";

// Writes into the working directory and returns the bare name, which the error texts below quote.
// Binary mode keeps "\r\n" and UTF-8 bytes as given. The temporary stream is closed at the end of
// its statement, so the content is on file before a child opens it.
std::string writeRecording(const std::string& name, const std::string& content)
{
    std::ofstream(name, std::ios::binary) << content;
    return name;
}

// An upper limit for a child that hangs, not a delay: a child that ends sooner is not held up by
// it.
constexpr auto kPatience = 60s;

// For commands that come to an end without the test's help. A test that has to receive or signal
// meanwhile starts a ChildProcess and calls finish().
RunResult run(const std::vector<std::string>& arguments)
{
    return runToEnd(kExecutable, arguments, kPatience);
}

/** Waits for a child started here; one still running at the end fails with no exit code. */
RunResult finish(ChildProcess& child)
{
    RunResult result;
    // Waiting comes first: output read before the child has ended could lack its last line, which
    // several tests compare.
    result.exitCode = child.wait(kPatience);
    result.out = child.out();
    result.err = child.err();
    return result;
}

// The last line of standard error without its line break: "a\nb\n" gives "b". With a single line
// rfind finds nothing and returns npos; adding 1 wraps it to 0, so the whole text is returned.
std::string lastLine(const RunResult& result)
{
    std::string text = result.err;
    if (!text.empty() && text.back() == '\n')
        text.pop_back();
    return text.substr(text.rfind('\n') + 1);
}

bool startsWith(const std::string& text, const std::string& prefix)
{
    // A text shorter than the prefix compares unequal and gives false; position 0 is valid even
    // for an empty text.
    return text.compare(0, prefix.size(), prefix) == 0;
}

} // namespace

TEST(PublishCommand, SendsTheRecordingAsGivenOrRewrittenForOneCamera)
{
    const std::string recording = writeRecording("recording.jsonl",
        "{\"src_uuid\":\"11111111-2222-3333-4444-555555555555\",\"meta\":{}}\n"
        "\n"
        "{\"src_uuid\":\"AAAAAAAA-2222-3333-4444-555555555555\", \"event\" : {}}\r\n"
        "   \n"
        "{ \"src_uuid\":\"no prefix: a blank after the brace\"}\n"
        "{\"src_uuid\":\"11111111-2222-3333-4444-555555555555\",\"caption\":\"Zóna\"}");
    const std::vector<std::string> asRecorded = {
        "{\"src_uuid\":\"11111111-2222-3333-4444-555555555555\",\"meta\":{}}",
        "{\"src_uuid\":\"AAAAAAAA-2222-3333-4444-555555555555\", \"event\" : {}}\r",
        "{ \"src_uuid\":\"no prefix: a blank after the brace\"}",
        "{\"src_uuid\":\"11111111-2222-3333-4444-555555555555\",\"caption\":\"Zóna\"}",
    };
    // Just the id differs from the recorded text. The odd spacing around "event" and the "\r" must
    // survive, which a message parsed and written anew as JSON would not ensure.
    const std::vector<std::string> forCamera = {
        "{\"src_uuid\":\"" + kCamera + "\",\"meta\":{}}",
        "{\"src_uuid\":\"" + kCamera + "\", \"event\" : {}}\r",
        "{ \"src_uuid\":\"no prefix: a blank after the brace\"}",
        "{\"src_uuid\":\"" + kCamera + "\",\"caption\":\"Zóna\"}",
    };
    // The whole recording n times in order, not each message n times: three loops of four messages
    // make twelve.
    const auto times = [](const std::vector<std::string>& messages, int n)
    {
        std::vector<std::string> all;
        for (int i = 0; i < n; ++i)
            all.insert(all.end(), messages.begin(), messages.end());
        return all;
    };

    const struct
    {
        const char* name;
        std::vector<std::string> options;
        std::vector<std::string> expected;
        bool warnsOfLine5;
    } cases[] = {
        {"unchanged", {}, asRecorded, false},
        {"three loops", {"--loop", "3"}, times(asRecorded, 3), false},
        {"braced camera id", {"--camera", "{" + kCamera + "}"}, forCamera, true},
        {"camera id without braces", {"--camera=" + kCamera}, forCamera, true},
    };
    for (const auto& c: cases)
    {
        SCOPED_TRACE(c.name);
        TestSubscriber subscriber;
        // Comes before the child starts, since the publisher sends nothing until it has a
        // subscriber.
        subscriber.subscribe();
        auto arguments = c.options;
        // The common arguments follow the case's own. At 200 messages a second even the twelve of
        // the longest case are due within about 60 ms.
        arguments.insert(
            arguments.end(), {"--endpoint", subscriber.endpoint(), "--rate", "200", recording});
        ChildProcess publish(kExecutable, arguments);

        // Receiving goes on while the child runs; its end is awaited afterwards.
        const auto received = subscriber.receive(c.expected.size());
        const auto result = finish(publish);

        EXPECT_EQ(received, c.expected);
        EXPECT_EQ(result.exitCode, 0) << result.err;
        // The count in the summary also exposes surplus messages, which a receive for the expected
        // number need not show.
        EXPECT_TRUE(startsWith(lastLine(result),
            "zelvaron-publish: sent " + std::to_string(c.expected.size()) + " messages in "))
            << result.err;
        const std::string warning = "zelvaron-publish: warning: line 5 does not begin with a "
                                    "routing prefix; sent unchanged";
        // Compares presence with expectation, so a missing warning fails and so does an unwanted
        // one.
        EXPECT_EQ(result.err.find(warning) != std::string::npos, c.warnsOfLine5) << result.err;
    }
}

TEST(PublishCommand, GivesUpWithExitCode2WhenNoSubscriberComes)
{
    TestSubscriber subscriber; // bound, never subscribes
    const std::string recording = writeRecording("recording.jsonl", "{\"src_uuid\":\"A\"}\n");

    // The endpoint is bound, so connecting works and it is the wait of 500 ms that runs out.
    const auto result = run({"--endpoint", subscriber.endpoint(), "--wait", "0.5", recording});

    EXPECT_EQ(result.exitCode, 2);
    EXPECT_EQ(lastLine(result),
        "zelvaron-publish: error: no subscriber on " + subscriber.endpoint()
            + " within 0.5 s (is the plug-in's relay listening on that port?)");
    // The first and the last "error" are at the same place only if the word occurs once; the check
    // above has shown that it occurs.
    EXPECT_EQ(result.err.find("error"), result.err.rfind("error")) << "one error line:\n"
                                                                   << result.err;
}

// Code 64 goes with errors in the command line itself, whose text ends in "(see --help)"; code 1
// goes with files, keys and endpoints that turn out unusable later.
TEST(PublishCommand, ExplainsInOneLineWhatItCannotUse)
{
    const std::string recording = writeRecording("recording.jsonl", "{\"src_uuid\":\"A\"}\n");
    // Readable but with blank lines alone, so it fails for having no messages and not for being
    // unreadable.
    const std::string empty = writeRecording("empty.jsonl", "\n  \n");
    std::filesystem::create_directory("a_directory");

    // Some cases depend on how arguments are consumed: "-1" is taken as the value of --loop
    // although it begins with a dash, and --wait lacks a value because it stands last. "1e-9" is a
    // valid number and fails on the lower limit for rates.
    const struct
    {
        const char* name;
        std::vector<std::string> arguments;
        int exitCode;
        std::string error;
    } cases[] = {
        {"missing recording", {"missing.jsonl"}, 1,
            "cannot read recording \"missing.jsonl\": No such file or directory"},
        {"directory as recording", {"a_directory"}, 1,
            "cannot read recording \"a_directory\": Is a directory"},
        {"recording without messages", {empty}, 1, "recording \"empty.jsonl\" holds no messages"},
        {"endpoint without port", {"--endpoint", "tcp://127.0.0.1", recording}, 1,
            "cannot connect to \"tcp://127.0.0.1\": Invalid argument"},
        {"unknown transport", {"--endpoint", "udp2://127.0.0.1:9911", recording}, 1,
            "cannot connect to \"udp2://127.0.0.1:9911\": Protocol not supported"},
        {"no recording", {}, 64, "no recording given (see --help)"},
        {"two recordings", {recording, recording}, 64,
            "only one recording may be given, got a second: \"recording.jsonl\" (see --help)"},
        {"unknown option", {"--speed", "3", recording}, 64,
            "unknown option \"--speed\" (see --help)"},
        {"rate not a number", {"--rate", "fast", recording}, 64,
            "--rate needs a number of 0 or more, got \"fast\" (see --help)"},
        {"rate too slow to pace", {"--rate", "1e-9", recording}, 64,
            "--rate needs 0 (unpaced) or at least 0.001 messages per second (see --help)"},
        {"negative loop count", {"--loop", "-1", recording}, 64,
            "--loop needs a whole number of 0 or more, got \"-1\" (see --help)"},
        {"missing value", {recording, "--wait"}, 64, "--wait needs a value (see --help)"},
        {"camera id with one brace", {"--camera", "{ABC", recording}, 64,
            "camera id \"{ABC\" has a brace on one side only (see --help)"},
        {"server key that is none", {"--curve-server-key=abc", recording}, 1,
            "the server key abc... is not a public key of 40 Z85 characters"},
        {"own key file without the server's key", {"--curve-secret-key-file", "own.key", recording},
            1, "a CURVE key file needs the server's public key as well"},
        {"own key file missing",
            {"--curve-server-key", "rq:rM>}U?@Lns47E1%kR.o@n%FcmmsL/@{H8]yf7",
                "--curve-secret-key-file", "own.key", recording},
            1, "key file own.key: No such file or directory"},
    };
    for (const auto& c: cases)
    {
        SCOPED_TRACE(c.name);
        const auto result = run(c.arguments);
        EXPECT_EQ(result.exitCode, c.exitCode);
        // Compares all of standard error, so a case must fail before the line about waiting for a
        // subscriber is printed.
        EXPECT_EQ(result.err, "zelvaron-publish: error: " + c.error + "\n");
    }
}

TEST(PublishCommand, HelpGoesToStandardOutput)
{
    // No recording is given: --help has to work without one.
    const auto result = run({"--help"});
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_TRUE(startsWith(result.out, "usage: zelvaron-publish")) << result.out;
    EXPECT_EQ(result.err, "");
}

TEST(PublishCommand, TerminationEndsAnEndlessRunCleanly)
{
    TestSubscriber subscriber;
    subscriber.subscribe();
    const std::string recording = writeRecording("recording.jsonl", "{\"src_uuid\":\"A\"}\n");
    ChildProcess publish(kExecutable,
        {"--endpoint", subscriber.endpoint(), "--rate", "100", "--loop", "0", recording});

    // Five messages prove that the child is in its sending loop with its signal handlers
    // installed. A signal sent right after the start could end it by default action, without a
    // summary.
    ASSERT_EQ(subscriber.receive(5).size(), 5u);
    publish.signal(SIGTERM);
    const auto result = finish(publish);

    // SIGTERM gives the same code as SIGINT, not 143 (128 + 15), because the program handles the
    // signal and exits by itself.
    EXPECT_EQ(result.exitCode, 130);
    // "after" tells this from a stop during the wait, which reads "interrupted before a subscriber
    // came".
    EXPECT_TRUE(startsWith(lastLine(result), "zelvaron-publish: interrupted after ")) << result.err;
}
