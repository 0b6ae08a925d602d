// The bundled recording: its lines are what the expected figures say they are, and it is what
// its generator writes.

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/support/child_process.h"
#include "tools/publisher.h"

using namespace zelvaron::tools;

namespace {

const std::string kSamples = ZELVARON_SAMPLES_DIR;
const std::string kPython = ZELVARON_PYTHON3;

// Binary mode keeps the stored line endings, so comparisons see the bytes as they are. A file that
// cannot be opened gives an empty string rather than an error.
std::string readFile(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

class SampleRecording: public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_messages = readRecordingFile(kSamples + "/two_cameras.jsonl");
        // Parsing empty text throws, so a missing figures file fails each test here, before its
        // body runs.
        m_expected = nlohmann::json::parse(readFile(kSamples + "/two_cameras.expected.json"));
    }

    std::vector<RecordedMessage> m_messages;
    nlohmann::json m_expected;
};

TEST_F(SampleRecording, EveryLineGoesToOneOfItsTwoCamerasAsTheFiguresCount)
{
    ASSERT_EQ(m_expected.at("cameras").size(), 2u);
    ASSERT_EQ(m_messages.size(), m_expected.at("lines").get<std::size_t>());

    std::map<std::string, std::size_t> perCamera;
    for (const auto& message: m_messages)
    {
        // Counted rather than stopped at the first match, so that a line matching both prefixes
        // shows up as 2 and one matching neither as 0.
        int owners = 0;
        for (const auto& camera: m_expected.at("cameras"))
        {
            const auto id = camera.at("id").get<std::string>();
            // Searching backwards from position 0 can match only at the start, which makes this a
            // "begins with" test.
            if (message.text.rfind(routingPrefixFor(id), 0) == 0)
            {
                ++owners;
                ++perCamera[id];
            }
        }
        EXPECT_EQ(owners, 1) << "line " << message.lineNumber;
    }
    for (const auto& camera: m_expected.at("cameras"))
    {
        // Indexing the map gives 0 for a camera that no line matched, so that case is compared
        // like the others.
        EXPECT_EQ(perCamera[camera.at("id").get<std::string>()],
            camera.at("messagesPublished").get<std::size_t>());
    }
}

TEST_F(SampleRecording, ParsesLineByLineExceptTheLinesListedAsNotJson)
{
    std::set<std::size_t> unparsable;
    for (const auto& message: m_messages)
    {
        if (!nlohmann::json::accept(message.text))
            unparsable.insert(message.lineNumber);
    }

    std::set<std::size_t> listedUnparsable;
    // The list may also hold lines that are valid JSON; their "parses" flag is true and they are
    // left out of the comparison.
    for (const auto& line: m_expected.at("malformedLines"))
    {
        if (!line.at("parses").get<bool>())
            listedUnparsable.insert(line.at("line").get<std::size_t>());
    }
    // Without this, two empty sets would compare equal and the test would pass with no unparsable
    // line in the recording.
    EXPECT_FALSE(listedUnparsable.empty());
    EXPECT_EQ(unparsable, listedUnparsable);
}

TEST_F(SampleRecording, IsWhatItsGeneratorWrites)
{
    if (kPython.empty())
        GTEST_SKIP() << "no python3 to run the generator with";

    // The output goes to the working directory, so the samples stay as they are for the comparison
    // below.
    const auto result = zelvaron::testing::runToEnd(kPython,
        {kSamples + "/make_two_cameras.py", "--out-dir", std::filesystem::current_path().string()},
        std::chrono::seconds(60));
    ASSERT_EQ(result.exitCode, 0) << result.err;

    for (const char* name: {"two_cameras.jsonl", "two_cameras.expected.json"})
    {
        SCOPED_TRACE(name);
        const std::string regenerated = readFile(name);
        // Two unreadable files would both read as empty and compare equal.
        EXPECT_FALSE(regenerated.empty());
        EXPECT_TRUE(regenerated == readFile(kSamples + "/" + name))
            << "the committed file differs from the generator's output: run "
               "samples/make_two_cameras.py";
    }
}

} // namespace
