// The fuzz target's corpus and the inputs that once took the host down, replayed through the
// same message path in the normal suite, so that every build checks them without clang (and
// the sanitizer builds check them for what only they see).

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "diagnostics/log_capture.h"
#include "product/constants.h"

#include "fuzz/message_path_run.h"

namespace zelvaron::fuzzing {
namespace {

using zelvaron::testing::LogCapture;

const std::string kRouting = R"({"src_uuid":"4c1f3b2a-9d8e-4f70-a1b2-c3d4e5f6a7b8")";
const std::string kLine = "[fuzz] threadFuncZeromqProcess exception: ";
const std::string kTooDeep = kLine + "message refused: nested deeper than 64 levels";

std::string nested(std::size_t levels)
{
    return std::string(levels, '[') + "0" + std::string(levels, ']');
}

std::string zeros(std::size_t count)
{
    std::string text;
    text.reserve(count * 2);
    for (std::size_t i = 0; i < count; ++i)
        text += i == 0 ? "0" : ",0";
    return text;
}

TEST(MessagePathCorpus, EveryInputRunsCleanlyUnderEverySetting)
{
    LogCapture log;
    int inputs = 0;
    for (const auto& entry: std::filesystem::directory_iterator(ZELVARON_FUZZ_CORPUS))
    {
        std::ifstream file(entry.path(), std::ios::binary);
        const std::string text(std::istreambuf_iterator<char>(file), {});
        for (unsigned settings = 0; settings < kEverySetting; ++settings)
        {
            runMessagePath(text, settings);
            if (settings < enableDebugDump)
                runBuildersOnAnyValue(text, settings);
        }
        ++inputs;
    }
    // The directory must have been found.
    EXPECT_GT(inputs, 0);
}

struct HostileCase
{
    const char* name;
    std::function<std::string()> text;
    /** The one failure line the message may cost. */
    std::string line;
};

std::ostream& operator<<(std::ostream& stream, const HostileCase& testCase)
{
    return stream << testCase.name;
}

class HostileMessageTest: public ::testing::TestWithParam<HostileCase>
{};

// Too big to keep as files: made here.
TEST_P(HostileMessageTest, CostsOneLineAndNothingElse)
{
    const std::string text = GetParam().text();
    for (const unsigned settings: {0u, kEverySetting - 1})
    {
        LogCapture log;
        runMessagePath(text, settings);
        EXPECT_EQ(log.linesContaining(" exception: "), std::vector<std::string>{GetParam().line})
            << settings;
        // With the dump on, a message that passes costs one dump too, whatever its size.
        EXPECT_LE(log.text().size(), zelvaron::product::kMaxDebugDumpBytes + 1024) << settings;
    }
}

const std::string kEvent = kRouting + R"(,"caption":"c","description":"d","source":"lpr",)";

INSTANTIATE_TEST_SUITE_P(Inputs, HostileMessageTest,
    ::testing::Values(HostileCase{"deepAnnotations",
                          []()
                          {
                              return kRouting + R"(,"meta":{"metadata":{"annotations":)"
                                  + nested(200'000) + "}}}";
                          },
                          kTooDeep},
        HostileCase{"deepObjectList",
            []()
            {
                return kEvent + R"("event":{"object_list":)" + nested(200'000) + "}}";
            },
            kTooDeep},
        HostileCase{"deepBox",
            []()
            {
                return kEvent
                    + R"("event":{"object_list":[{"tid":1,"class":"car","bbox":)"
                      R"({"x0":)"
                    + nested(200'000) + R"(,"y0":0,"x1":1,"y1":1}}]}})";
            },
            kTooDeep},
        HostileCase{"deepIgnoredMember",
            []()
            {
                return kRouting + R"(,"x":)" + nested(50'000) + R"(,"meta":{}})";
            },
            kTooDeep},
        HostileCase{"overTheSizeBound",
            []()
            {
                return kRouting + R"(,"meta":{"metadata":{"annotations":[)"
                    + zeros(zelvaron::product::kMaxMessageBytes / 2) + "]}}}";
            },
            kLine + "message refused: 4194393 bytes, over the bound of 4194304 bytes"},
        // One byte under the bound: parsed, and translated as far as the builder gets.
        HostileCase{"zerosUpToTheSizeBound",
            []()
            {
                return kRouting + R"(,"meta":{"metadata":{"annotations":[)"
                    + zeros(zelvaron::product::kMaxMessageBytes / 2 - 45) + "]}}}";
            },
            "[fuzz] generateObjectMetadataPacket_only exception: [json.exception.type_error.305] "
            "cannot use operator[] with a string argument with number"}),
    [](const auto& testCase)
    {
        return std::string(testCase.param.name);
    });

} // namespace
} // namespace zelvaron::fuzzing
