/*
 * Feeds handleMessage() texts just inside and just outside its size and nesting bounds, then
 * checks what the handler received, what was logged and which outcome came back. The handlers
 * build on ParsingHandler, so a text is depth-checked, parsed and dumped on request, unless a case
 * switches that reading off. A LogCapture has to exist before the call, because the log lines are
 * read back from it afterwards.
 */
#include "device_agent/message_path.h"

#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "device_agent/testing/parsing_handler.h"
#include "diagnostics/log_capture.h"

#include "product/constants.h"

namespace nx::vms_server_plugins::analytics::sample {
namespace {

using zelvaron::product::kMaxDebugDumpBytes;
using zelvaron::product::kMaxMessageBytes;

using nlohmann::json;
using zelvaron::testing::LogCapture;

// The object is left open: cases append members and the closing brace, and on its own it serves as
// the text that fails to parse.
const std::string kPrefix = R"({"src_uuid":"4c1f3b2a-9d8e-4f70-a1b2-c3d4e5f6a7b8")";
// Begins with what RecordingHandler::printPrefix() returns, so the two must change together.
const std::string kLine = "[device] threadFuncZeromqProcess";

// The depth is `levels` plus whatever `inner` opens: nested(2) gives [[1]], two deep, and
// nested(2, "{}") gives [[{}]], three deep.
std::string nested(std::size_t levels, const std::string& inner = "1")
{
    return std::string(levels, '[') + inner + std::string(levels, ']');
}

class RecordingHandler: public ParsingHandler<MessageHandler>
{
public:
    bool isDebugDumpEnabled() const override { return debugDump; }
    std::string printPrefix() const override { return "[device] "; }
    void handleEventMessage(const json&) override { calls.push_back("event"); }
    void handleMetaMessage(const json&) override { calls.push_back("meta"); }

    bool debugDump = false;
    std::vector<std::string> calls;
};

struct BoundCase
{
    const char* name;
    std::string text;
    std::vector<std::string> calls;
    /** Empty: no exception line. */
    std::string exception;
};

const std::string kTooDeep = kLine + " exception: message refused: nested deeper than 64 levels";

TEST(MessagePath, RefusesTextsOutOfBoundsBeforeAnyParserSeesThem)
{
    // Each level here is one of the message's own two, "meta" and "annotations" inside it.
    const std::string meta = kPrefix + R"(,"meta":{"metadata":{"annotations":)";
    // The outer object counts as a level: 1 + 63 arrays + the inner {} is 65 and refused, while 1
    // + 62 + 1 is 64 and taken. For size, 9 bytes before the filler and 2 after it make the 11
    // subtracted, which lands exactly on kMaxMessageBytes; subtracting 10 gives one byte more.
    // deepObjects is not valid JSON, so getting the refusal instead of a parse error shows that
    // the depth check ran first.
    const BoundCase cases[] = {
        {"deepAnnotations", meta + nested(200'000) + "}}}", {}, kTooDeep},
        {"deepIgnoredMember", kPrefix + R"(,"x":)" + nested(63, "{}") + R"(,"meta":1})", {},
            kTooDeep},
        {"deepestTaken", kPrefix + R"(,"x":)" + nested(62, "{}") + R"(,"meta":1})", {"meta"}, ""},
        {"deepObjects", kPrefix + R"(,"event":)" + std::string(100, '{') + "}", {}, kTooDeep},
        {"bracketsInStrings", kPrefix + R"(,"x":")" + std::string(100, '[') + R"(","meta":1})",
            {"meta"}, ""},
        {"bracketsAfterAnEscapedQuote",
            kPrefix + R"(,"x":"\"\\)" + std::string(100, '{') + R"(","meta":1})", {"meta"}, ""},
        {"atTheSizeBound",
            kPrefix + R"(,"meta":")" + std::string(kMaxMessageBytes - kPrefix.size() - 11, 'x')
                + "\"}",
            {"meta"}, ""},
        {"overTheSizeBound",
            kPrefix + R"(,"meta":")" + std::string(kMaxMessageBytes - kPrefix.size() - 10, 'x')
                + "\"}",
            {},
            kLine + " exception: message refused: 4194305 bytes, over the bound of 4194304 bytes"},
    };
    for (const BoundCase& c: cases)
    {
        LogCapture log;
        RecordingHandler handler;
        // With the dump on, a missing " recv_msg: " line shows that the text did not get as far as
        // the dump.
        handler.debugDump = true;
        handleMessage(c.text, handler);
        EXPECT_EQ(handler.calls, c.calls) << c.name;
        const std::vector<std::string> expected = c.exception.empty()
            ? std::vector<std::string>{}
            : std::vector<std::string>{c.exception};
        EXPECT_EQ(log.linesContaining(" exception: "), expected) << c.name;
        // A refused message is not dumped either.
        EXPECT_EQ(log.linesContaining(" recv_msg: ").empty(), !c.exception.empty()) << c.name;
    }
}

/** A handler whose own reading may bound the depth, and whose builders may fail. */
class ReadingHandler: public RecordingHandler
{
public:
    // An exception from the base call skips the return, so there builderFails matters only for a
    // text that parsed. With readsWithItsOwnBound the text is neither checked nor parsed, which
    // lets one 71 levels deep end as handled.
    bool handleText(std::string_view text, DepthCheck depthCheck) override
    {
        checkGiven = depthCheck != nullptr;
        if (readsWithItsOwnBound)
            return builderFails;
        RecordingHandler::handleText(text, depthCheck);
        return builderFails;
    }

    bool readsWithItsOwnBound = false;
    bool builderFails = false;
    // Stays false when handleText() is not reached, as for a text over the size bound.
    bool checkGiven = false;
};

// The counters of the path read what became of each message; the depth check is the handler's
// to run where its parser does not bound the depth itself, and only a refusal for size comes
// before any handler.
TEST(MessagePath, TellsWhatBecameOfEachMessage)
{
    std::string manyBrackets = kPrefix + R"(,"meta":[)";
    // Gives 101 arrays but only three levels, so refusing by the number of brackets instead of
    // their depth would fail this case.
    for (int i = 0; i < 100; ++i)
        manyBrackets += i ? ",[]" : "[]";
    manyBrackets += "]}";
    const struct
    {
        const char* name;
        std::string text;
        bool ownBound;
        bool builderFails;
        MessageOutcome outcome;
        bool checkGiven;
    } cases[] = {
        {"plain", kPrefix + R"(,"meta":1})", false, false, MessageOutcome::handled, true},
        {"a builder's failure", kPrefix + R"(,"meta":1})", false, true, MessageOutcome::failed,
            true},
        {"not JSON", kPrefix, false, false, MessageOutcome::failed, true},
        {"over the size bound", std::string(kMaxMessageBytes + 1, ' '), false, false,
            MessageOutcome::refused, false},
        {"too deep", kPrefix + R"(,"x":)" + nested(70) + "}", false, false, MessageOutcome::refused,
            true},
        {"past the bracket count the scan is the handler's to run",
            kPrefix + R"(,"x":)" + nested(70) + "}", true, false, MessageOutcome::handled, true},
        {"many brackets, shallow", manyBrackets, false, false, MessageOutcome::handled, true},
    };
    for (const auto& c: cases)
    {
        LogCapture log;
        ReadingHandler handler;
        handler.readsWithItsOwnBound = c.ownBound;
        handler.builderFails = c.builderFails;
        EXPECT_EQ(handleMessage(c.text, handler), c.outcome) << c.name;
        EXPECT_EQ(handler.checkGiven, c.checkGiven) << c.name;
        const bool lineWritten = !log.linesContaining(" exception: ").empty();
        // builderFails only returns true and writes no line itself, so that case is failed without
        // a line; a parse error does leave one.
        EXPECT_EQ(lineWritten,
            c.outcome == MessageOutcome::refused
                || (c.outcome == MessageOutcome::failed && !c.builderFails))
            << c.name;
    }
}

TEST(MessagePath, TheDumpOfABigMessageIsOneBoundedLine)
{
    json annotations = json::array();
    for (int i = 0; i < 20'000; ++i)
        annotations.push_back({{"track_id", i}, {"class", "car"}, {"bbox", {0, 0, 1, 1}}});
    const std::string text =
        kPrefix + R"(,"meta":{"metadata":{"annotations":)" + annotations.dump() + "}}}";
    const std::size_t whole = json::parse(text).dump(2).size();
    // The marker's size_t subtraction would wrap around if the dump were not longer than the
    // bound.
    ASSERT_GT(whole, kMaxDebugDumpBytes);

    LogCapture log;
    RecordingHandler handler;
    handler.debugDump = true;
    handleMessage(text, handler);

    const std::string marker =
        "[... " + std::to_string(whole - kMaxDebugDumpBytes) + " more bytes left out]\n";
    const std::string logged = log.text();
    // "meta" leads although the text starts with "src_uuid", because nlohmann's default object
    // keeps its keys sorted.
    ASSERT_EQ(logged.rfind(kLine + " recv_msg: {\n  \"meta\": {", 0), 0U) << logged.substr(0, 200);
    EXPECT_EQ(logged.size(), (kLine + " recv_msg: ").size() + kMaxDebugDumpBytes + marker.size());
    EXPECT_EQ(logged.substr(logged.size() - marker.size()), marker);
    EXPECT_EQ(handler.calls, std::vector<std::string>{"meta"});
}

} // namespace
} // namespace nx::vms_server_plugins::analytics::sample
