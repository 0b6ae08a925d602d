#include "routing/agent_prefixes.h"

#include <string>

#include <gtest/gtest.h>

namespace nx::vms_server_plugins::analytics::sample {
namespace {

const std::string kId = "6F1C2A9E-3B4D-4E8A-9C21-5A7D0B3E8F14";
const std::string kCamera = "{" + kId + "}";
const std::string kPrefix = R"({"src_uuid":")" + kId + R"(")";
const std::string kLower = "6f1c2a9e-3b4d-4e8a-9c21-5a7d0b3e8f14";
const std::string kOther = "DDDDDDDD-0000-4000-8000-000000000001";

AgentPrefixes agents()
{
    AgentPrefixes prefixes;
    prefixes.add(kPrefix);
    prefixes.add(R"({"src_uuid":"AAAAAAAA-0000-4000-8000-00000000000A")");
    // An id of another length: a second length to look up.
    prefixes.add(R"({"src_uuid":"short")");
    return prefixes;
}

TEST(AgentPrefixes, MatchesAFrameThatBeginsWithAPrefixOfAnyLengthOnly)
{
    const AgentPrefixes prefixes = agents();
    struct Case
    {
        std::string frame;
        const char* camera; //< Null: no match.
    };
    const Case cases[] = {
        {kPrefix + R"(,"caption":"c"})", "{6F1C2A9E-3B4D-4E8A-9C21-5A7D0B3E8F14}"},
        {kPrefix, "{6F1C2A9E-3B4D-4E8A-9C21-5A7D0B3E8F14}"},
        {R"({"src_uuid":"short","x":1})", "{short}"},
        {kPrefix.substr(0, kPrefix.size() - 1), nullptr},
        {R"({"src_uuid":")" + kLower + R"(")", nullptr},
        {R"({"src_uuid":"shortest"})", nullptr},
        {"", nullptr},
    };
    for (const Case& c: cases)
    {
        const AgentCamera* camera = prefixes.match(c.frame);
        if (!c.camera)
        {
            EXPECT_EQ(camera, nullptr) << c.frame;
            continue;
        }
        ASSERT_NE(camera, nullptr) << c.frame;
        EXPECT_EQ(camera->cameraId, c.camera);
    }
}

TEST(AgentPrefixes, ARemovedPrefixMatchesNoMore)
{
    AgentPrefixes prefixes = agents();
    prefixes.remove(kPrefix);
    EXPECT_EQ(prefixes.match(kPrefix + "}"), nullptr);
    EXPECT_EQ(prefixes.byId(kId), nullptr);
    EXPECT_NE(prefixes.match(R"({"src_uuid":"short"})"), nullptr);
    EXPECT_EQ(prefixes.size(), 2U);
}

// Prefixes come and go one at a time, thousands at a start: each change leaves the others'
// matches and ids as they were, a sibling in other letter case too.
TEST(AgentPrefixes, AddingAndRemovingOneLeavesEveryOtherAsItWas)
{
    AgentPrefixes prefixes;
    const std::string upper = R"({"src_uuid":"ABC")";
    const std::string lower = R"({"src_uuid":"abc")";
    prefixes.add(upper);
    prefixes.add(lower);
    const std::uint64_t version = prefixes.version();
    prefixes.add(upper);
    EXPECT_EQ(prefixes.version(), version);
    prefixes.remove(upper);
    EXPECT_GT(prefixes.version(), version);
    EXPECT_FALSE(prefixes.contains(upper));
    EXPECT_TRUE(prefixes.contains(lower));
    EXPECT_EQ(prefixes.match(upper + ",}"), nullptr);
    ASSERT_NE(prefixes.match(lower + ",}"), nullptr);
    ASSERT_NE(prefixes.byId("ABC"), nullptr);
    EXPECT_EQ(prefixes.byId("ABC")->prefix, lower);
    prefixes.remove(lower);
    EXPECT_EQ(prefixes.byId("abc"), nullptr);
    EXPECT_EQ(prefixes.size(), 0U);
}

TEST(AgentPrefixes, ExplainsAFrameForNoCameraFromItsFirstBytes)
{
    const AgentPrefixes prefixes = agents();
    struct Case
    {
        const char* name;
        std::string frame;
        UnroutedCause cause;
        std::string camera;
        bool known;
    };
    const std::string rest = R"(,"caption":"c","event":{}})";
    const Case cases[] = {
        {"lower case", R"({"src_uuid":")" + kLower + "\"" + rest, UnroutedCause::letterCase,
            kCamera, true},
        {"braces", R"({"src_uuid":"{)" + kId + "}\"" + rest, UnroutedCause::braces, kCamera, true},
        {"braces, lower case", R"({"src_uuid":"{)" + kLower + "}\"" + rest, UnroutedCause::braces,
            kCamera, true},
        {"blank after the colon", R"({"src_uuid": ")" + kId + "\"" + rest, UnroutedCause::layout,
            kCamera, true},
        {"blanks and new lines", "  {\n  \"src_uuid\" :\t\"" + kId + "\"" + rest,
            UnroutedCause::layout, kCamera, true},
        {"cut before the closing quote", R"({"src_uuid":")" + kId, UnroutedCause::layout, kCamera,
            true},
        {"not first", R"({"caption":"c","src_uuid":")" + kId + "\"}", UnroutedCause::notFirstMember,
            kCamera, true},
        {"not first, unknown id", R"({"caption":"c", "src_uuid" : ")" + kOther + "\"}",
            UnroutedCause::notFirstMember, "{" + kOther + "}", false},
        {"no src_uuid", R"({"caption":"c"})", UnroutedCause::notFirstMember, "", false},
        {"src_uuid a number", R"({"src_uuid":5})", UnroutedCause::layout, "", false},
        {"array", "[" + kPrefix + "]", UnroutedCause::notJsonObject, "", false},
        {"text", "hello", UnroutedCause::notJsonObject, "", false},
        {"empty", "", UnroutedCause::notJsonObject, "", false},
        {"unknown id", R"({"src_uuid":")" + kOther + "\"" + rest, UnroutedCause::unknownCamera,
            "{" + kOther + "}", false},
        {"unknown id, lower case", R"({"src_uuid":"dddddddd-0000")" + rest,
            UnroutedCause::unknownCamera, "{DDDDDDDD-0000}", false},
        {"unknown id in braces", R"({"src_uuid":"{)" + kOther + "}\"" + rest, UnroutedCause::braces,
            "{" + kOther + "}", false},
        {"longer id", R"({"src_uuid":")" + kId + "0\"" + rest, UnroutedCause::unknownCamera,
            "{" + kId + "0}", false},
    };
    for (const Case& c: cases)
    {
        const UnroutedFrame unrouted = explainUnrouted(c.frame, prefixes);
        EXPECT_EQ(unroutedCauseName(unrouted.cause), std::string(unroutedCauseName(c.cause)))
            << c.name;
        EXPECT_EQ(unrouted.camera, c.camera) << c.name;
        EXPECT_EQ(unrouted.cameraKnown, c.known) << c.name;
        if (c.known)
        {
            EXPECT_EQ(unrouted.expectedPrefix, kPrefix) << c.name;
        }
    }
}

TEST(AgentPrefixes, WhatAFrameShowsInALineIsPrintableAndShort)
{
    const AgentPrefixes prefixes;
    const std::string binary("\x01\xFF\n\"\\abc", 8);
    EXPECT_EQ(explainUnrouted(binary, prefixes).shown, "\\x01\\xFF\\x0A\"\\x5Cabc");
    const UnroutedFrame longId =
        explainUnrouted(R"({"src_uuid":")" + std::string(5000, 'a') + "\"}", prefixes);
    EXPECT_EQ(longId.cause, UnroutedCause::unknownCamera);
    EXPECT_EQ(longId.shown, std::string(64, 'a') + "...");
    // Only the first bytes are looked at.
    const UnroutedFrame far = explainUnrouted(
        R"({"caption":")" + std::string(2000, 'x') + R"(","src_uuid":")" + kId + "\"}", prefixes);
    EXPECT_EQ(far.cause, UnroutedCause::notFirstMember);
    EXPECT_EQ(far.camera, "");
}

} // namespace
} // namespace nx::vms_server_plugins::analytics::sample
