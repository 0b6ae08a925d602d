/*
 * Checks that explainUnrouted() turns the start of a frame into a diagnosis: a cause, the camera
 * id it could read, whether that camera is known, and a printable excerpt. The first test runs a
 * table of frames, with the outcome expected for each, against the prefixes that agents() gives.
 * The second uses default-constructed prefixes and looks at escaping and at the limits on length.
 */
#include "routing/unrouted_frames.h"

#include <string>

#include <gtest/gtest.h>

#include "routing/camera_fixture.h"

namespace nx::vms_server_plugins::analytics::sample {
namespace {

using namespace camera_fixture;

TEST(UnroutedFrames, ExplainsAFrameForNoCameraFromItsFirstBytes)
{
    const AgentPrefixes prefixes = agents();
    struct Case
    {
        const char* name;
        std::string frame;
        // One cause is reported even when several apply: a lower-case id in braces counts as
        // braces, and so does an unknown id in braces.
        UnroutedCause cause;
        // The id in one form, upper case within braces, whatever the frame held: dddddddd-0000
        // comes back as {DDDDDDDD-0000}. Empty when no id could be read.
        std::string camera;
        bool known;
    };
    // Begins after the id's closing quote, so the rows that use it supply that quote themselves.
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
        // Comparing names makes a failure print readable text, and the std::string makes it a
        // comparison of contents.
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

TEST(UnroutedFrames, WhatAFrameShowsInALineIsPrintableAndShort)
{
    const AgentPrefixes prefixes;
    const std::string binary("\x01\xFF\n\"\\abc", 8);
    // The control byte, 0xFF, the line feed and the backslash become \xNN, while the double quote
    // stays as it is. Escaping the backslash keeps a literal \x01 in a frame distinct from an
    // escaped byte.
    EXPECT_EQ(explainUnrouted(binary, prefixes).shown, "\\x01\\xFF\\x0A\"\\x5Cabc");
    const UnroutedFrame longId =
        explainUnrouted(R"({"src_uuid":")" + std::string(5000, 'a') + "\"}", prefixes);
    EXPECT_EQ(longId.cause, UnroutedCause::unknownCamera);
    // The 5000 letters are cut to 64, and the three dots mark the cut.
    EXPECT_EQ(longId.shown, std::string(64, 'a') + "...");
    // Only the first bytes are looked at.
    const UnroutedFrame far = explainUnrouted(
        R"({"caption":")" + std::string(2000, 'x') + R"(","src_uuid":")" + kId + "\"}", prefixes);
    // The id lies behind 2000 filler characters, so the answer equals that for a frame without
    // src_uuid.
    EXPECT_EQ(far.cause, UnroutedCause::notFirstMember);
    EXPECT_EQ(far.camera, "");
}

} // namespace
} // namespace nx::vms_server_plugins::analytics::sample
