/*
 * Checks the routing prefix case by case and then a whole plan built from five short messages.
 * Together they fix that matching is by bytes, not by JSON meaning: a text that is not valid JSON
 * can be routed, while valid JSON with another layout is not.
 */
#include "host/cli/replay_plan.h"

#include <optional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace zelvaron::host {
namespace {

using testing::ElementsAre;

TEST(RoutedCamera, TheIdOfTheRoutingPrefixInBraces)
{
    struct Case
    {
        std::string message;
        std::optional<std::string> camera;
    };
    // "cam-1" is routed although its object is never closed, since nothing behind the id's closing
    // quote is looked at. An empty id, a missing closing quote and a key in second place give
    // nullopt.
    const std::vector<Case> cases = {
        {R"({"src_uuid":"6F1C2A9E-3B4D-4E8A-9C21-5A7D0B3E8F14","event":{}})",
            "{6F1C2A9E-3B4D-4E8A-9C21-5A7D0B3E8F14}"},
        // The letter case is the agents' business: they match byte for byte.
        {R"({"src_uuid":"6f1c2a9e-3b4d-4e8a-9c21-5a7d0b3e8f14"})",
            "{6f1c2a9e-3b4d-4e8a-9c21-5a7d0b3e8f14}"},
        {R"({"src_uuid":"cam-1")", "{cam-1}"},
        {R"({"src_uuid":"")", std::nullopt},
        {R"({"src_uuid":"cut off)", std::nullopt},
        {R"({ "src_uuid":"cam-1"})", std::nullopt},
        {R"({"timestamp":1,"src_uuid":"cam-1"})", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c: cases)
    {
        SCOPED_TRACE(c.message);
        EXPECT_EQ(routedCamera(c.message), c.camera);
    }
}

TEST(PlanReplay, CamerasInOrderOfFirstMessageAndEveryMessageKept)
{
    const ReplayPlan plan = planReplay({
        {2, R"({"src_uuid":"B"})"},
        {3, "not routed"},
        {4, R"({"src_uuid":"A","meta":{}})"},
        {5, R"({"src_uuid":"B","x":1})"},
        {9, R"({ "src_uuid":"C"})"},
    });
    EXPECT_THAT(plan.cameras, ElementsAre("{B}", "{A}"));
    EXPECT_THAT(plan.cameraOfMessage, ElementsAre("{B}", "", "{A}", "{B}", ""));
    EXPECT_EQ(plan.messages.size(), 5u);
    EXPECT_EQ(plan.messages[3], R"({"src_uuid":"B","x":1})");
    EXPECT_EQ(plan.unroutedMessages, 2u);
    // This is the line number given with "not routed", not its index, which is 1.
    EXPECT_EQ(plan.firstUnroutedLine, 3u);
}

} // namespace
} // namespace zelvaron::host
