/*
 * Checks the capture format from both ends: lines made by the capture functions, or written out by
 * hand, are joined into a file in memory and read with readRecordingWithTimes. The tests cover the
 * round trip of awkward frames, plain recordings, captures without an end line and the refusal of
 * bad lines. The base64 functions are also called directly with known pairs and malformed text.
 */
#include "tools/capture_format.h"

#include <sstream>

#include <gtest/gtest.h>

#include "tools/publisher.h"

using namespace zelvaron::tools;

namespace {

struct FrameCase
{
    const char* name;
    // A std::string with its own length, because several cases contain NUL bytes at which a C
    // string would end.
    std::string bytes;
    /** Whether the line keeps the frame as JSON text (else base64). */
    bool asText;
};

std::vector<FrameCase> frameCases()
{
    // Grows past 3 MiB with a two-byte character, a line break, a tab, a quote and a backslash in
    // each pass, so escaping is exercised throughout while the whole stays valid UTF-8. The
    // counter keeps the passes from being identical.
    std::string large = "{\"src_uuid\":\"CAM\",\"blob\":\"";
    for (int i = 0; large.size() < (std::size_t(3) << 20); ++i)
        large += "\xc3\xa9\n\t\"\\" + std::to_string(i);
    large += "\"}";
    std::string largeBinary(std::size_t(1) << 20, '\0');
    // Since 7 is odd, i * 7 + 3 runs through all 256 byte values in every 256 bytes. The sequence
    // starts 3, 10, 17 and reaches 0x81 at index 18, a continuation byte with no lead byte, so
    // this case must become base64.
    for (std::size_t i = 0; i < largeBinary.size(); ++i)
        largeBinary[i] = static_cast<char>(i * 7 + 3);
    return {
        {"a message", R"({"src_uuid":"6F1C2A9E-3B4D-4E8A-9C21-5A7D0B3E8F14","event":{}})", true},
        {"line breaks", "{\"src_uuid\":\"CAM\",\n\"caption\":\"two\nlines\"}\r\n", true},
        {"a lone carriage return", "\r", true},
        {"NUL and control bytes", std::string("a\0b\x01\x1f\x7f", 6), true},
        {"quotes and backslashes", R"("\"\\\u0041)", true},
        {"an empty frame", "", true},
        {"blanks only", " \t ", true},
        {"what looks like a capture's own first line", "{\"zelvaron_capture\":1}", true},
        {"multi-byte UTF-8", "\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80", true},
        {"a byte that is never UTF-8", "{\"src_uuid\":\"CAM\",\"x\":\"\xff\"}", false},
        {"a cut sequence", "caf\xc3", false},
        {"a stray continuation byte", "\x80", false},
        {"an overlong form", "\xc0\xaf", false},
        {"a surrogate", "\xed\xa0\x80", false},
        {"beyond U+10FFFF", "\xf4\x90\x80\x80", false},
        {"Latin-1 with a line break", "caf\xe9\nbar", false},
        {"large text (3 MiB)", large, true},
        {"large binary (1 MiB)", largeBinary, false},
    };
}

std::string captureOf(const std::vector<std::string>& lines)
{
    std::string text = captureHeaderLine({"tcp://127.0.0.1:688", 1'700'000'000'000'000, {}}) + "\n";
    for (const std::string& line: lines)
        text += line + "\n";
    return text;
}

TEST(CaptureFormat, EveryShapeOfFrameIsOneLineAndReadsBackByteForByte)
{
    const std::vector<FrameCase> cases = frameCases();
    std::vector<std::string> lines;
    for (std::size_t i = 0; i < cases.size(); ++i)
    {
        const std::string line =
            captureFrameLine(static_cast<std::int64_t>(i) * 1000, cases[i].bytes);
        // The reader splits the file at line breaks, so a raw one inside a frame's line would tear
        // the record in two.
        EXPECT_EQ(line.find('\n'), std::string::npos) << cases[i].name;
        // The key must directly follow the time: {"us": is 6 characters, then come the digits and
        // a comma. For i = 1 the time is 1000, so the key starts at 7 + 4 = 11.
        EXPECT_EQ(line.find(cases[i].asText ? "\"text\":" : "\"base64\":"),
            7u + std::to_string(i * 1000).size())
            << cases[i].name << ": " << line.substr(0, 80);
        lines.push_back(line);
    }
    // The figures differ from one another, so two fields swapped in writing or reading would show
    // up below.
    lines.push_back(captureEndLine({cases.size(), 3, 4096, 5'000'000}));

    std::istringstream file(captureOf(lines));
    const Recording recording = readRecordingWithTimes(file);
    ASSERT_TRUE(recording.timed);
    // ASSERT and not EXPECT, because the loop below indexes messages by the number of cases and
    // must not run when some are missing.
    ASSERT_EQ(recording.messages.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i)
    {
        EXPECT_EQ(recording.messages[i].text, cases[i].bytes) << cases[i].name;
        EXPECT_EQ(recording.messages[i].offsetUs, static_cast<std::int64_t>(i) * 1000);
        EXPECT_EQ(recording.messages[i].lineNumber, i + 2);
    }
    ASSERT_TRUE(recording.captureEnd);
    EXPECT_EQ(recording.captureEnd->frames, cases.size());
    EXPECT_EQ(recording.captureEnd->framesLost, 3u);
    EXPECT_EQ(recording.captureEnd->bytesLost, 4096u);
    EXPECT_EQ(recording.captureEnd->durationUs, 5'000'000);
}

TEST(CaptureFormat, PlainRecordingsStayAsTheyWere)
{
    // Only a first line that names the format makes a capture; any other file is read as ever.
    const std::string plain = "{\"src_uuid\":\"A\"}\r\n\n   \n{\"us\":5,\"text\":\"x\"}\n"
                              "{\"zelvaron_capture\":1}\nnot json \xff\n";
    // The text has six lines, of which the second is empty and the third only blanks, leaving four
    // messages. The lines that resemble a frame and a header come after an ordinary first line and
    // so stay plain text.
    std::istringstream file(plain);
    const Recording recording = readRecordingWithTimes(file);
    EXPECT_FALSE(recording.timed);
    EXPECT_FALSE(recording.captureEnd);
    ASSERT_EQ(recording.messages.size(), 4u);
    // Only the line feed is taken off; the carriage return belongs to the message.
    EXPECT_EQ(recording.messages[0].text, "{\"src_uuid\":\"A\"}\r");
    EXPECT_EQ(recording.messages[1].text, "{\"us\":5,\"text\":\"x\"}");
    EXPECT_EQ(recording.messages[2].text, "{\"zelvaron_capture\":1}");
    EXPECT_EQ(recording.messages[3].text, "not json \xff");
    EXPECT_EQ(recording.messages[3].lineNumber, 6u);
    for (const auto& message: recording.messages)
        EXPECT_FALSE(message.offsetUs);
}

TEST(CaptureFormat, ACaptureCutShortIsReadWithoutItsEnd)
{
    // The empty string becomes a blank line between the two frames, and no end line is appended.
    std::istringstream file(captureOf({captureFrameLine(7, "a"), "", captureFrameLine(9, "b")}));
    const Recording recording = readRecordingWithTimes(file);
    ASSERT_EQ(recording.messages.size(), 2u);
    EXPECT_EQ(recording.messages[1].offsetUs, 9);
    EXPECT_FALSE(recording.captureEnd);
}

TEST(CaptureFormat, ABadLineIsRefusedWithItsNumber)
{
    const struct
    {
        const char* line;
        // A piece of the expected message, so that a line refused for some other reason does not
        // pass unnoticed.
        const char* reason;
    } cases[] = {
        {"{\"src_uuid\":\"A\"}", "\"us\""},
        {"{\"us\":3}", "either \"text\" or \"base64\""},
        {"not json", "not a JSON object"},
        {"[1,2]", "not a JSON object"},
        {"{\"text\":\"x\"}", "\"us\""},
        {"{\"us\":-1,\"text\":\"x\"}", "\"us\""},
        {"{\"us\":1.5,\"text\":\"x\"}", "\"us\""},
        {"{\"us\":1,\"text\":\"x\",\"base64\":\"eA==\"}", "either"},
        {"{\"us\":1,\"text\":7}", "not a string"},
        {"{\"us\":1,\"base64\":\"eA=\"}", "base64"},
        {"{\"zelvaron_capture_end\":{\"frames\":-1,\"lost\":0,\"lost_bytes\":0,\"us\":0}}",
            "count"},
    };
    for (const auto& c: cases)
    {
        std::istringstream file(captureOf({captureFrameLine(0, "fine"), c.line}));
        // The parsing functions throw std::invalid_argument, which is not a std::runtime_error.
        // The catch below therefore also checks that the reader turns the one into the other; an
        // exception passed on unchanged would fail the test.
        try
        {
            (void) readRecordingWithTimes(file);
            ADD_FAILURE() << "accepted " << c.line;
        }
        catch (const std::runtime_error& e)
        {
            EXPECT_NE(std::string(e.what()).find("line 3: "), std::string::npos) << e.what();
            EXPECT_NE(std::string(e.what()).find(c.reason), std::string::npos) << e.what();
        }
    }

    // The line begins as a capture's header does, so an unknown version has to be refused and not
    // fall back to a plain recording.
    std::istringstream newer("{\"zelvaron_capture\":2}\n");
    EXPECT_THROW((void) readRecordingWithTimes(newer), std::runtime_error);
}

TEST(CaptureFormat, Base64IsTheStandardOne)
{
    const struct
    {
        std::string bytes;
        std::string text;
    } known[] = {{"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="},
        {std::string("\xff\xfe\x00", 3), "//4A"}};
    // The known pairs leave 0, 1 and 2 bytes after the last full group. The last pair has bytes
    // with the high bit set and a NUL, and uses '/' from the alphabet's end.
    for (const auto& k: known)
    {
        EXPECT_EQ(base64Encode(k.bytes), k.text);
        EXPECT_EQ(base64Decode(k.text), k.bytes);
    }
    // "Zg", "Zg=" and "Zm 9v" fail on their length. "Z===" and "=Zg=" have '=' where a value is
    // needed, "Zg=a" has a character after its padding, and '!' is outside the alphabet.
    for (const char* bad: {"Zg", "Zg=", "Z===", "Zg=a", "Zm9v!A==", "Zm 9v", "=Zg="})
        EXPECT_FALSE(base64Decode(bad)) << bad;
}

} // namespace
