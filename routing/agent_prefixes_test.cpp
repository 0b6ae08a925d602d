/*
 * Checks the prefix table through its public calls alone: matching, removal, and two ids that
 * differ only in letter case. The first two tests start from the fixture's three cameras, whose
 * prefixes have two distinct lengths; the last builds its own pair. Matching is held to exact
 * bytes, while lookup by id has to ignore case.
 */
#include "routing/agent_prefixes.h"

#include <string>

#include <gtest/gtest.h>

#include "routing/camera_fixture.h"

namespace nx::vms_server_plugins::analytics::sample {
namespace {

using namespace camera_fixture;

TEST(AgentPrefixes, MatchesAFrameThatBeginsWithAPrefixOfAnyLengthOnly)
{
    const AgentPrefixes prefixes = agents();
    struct Case
    {
        std::string frame;
        const char* camera; //< Null: no match.
    };
    // The long prefixes have 50 bytes, the short one 19. A frame of 49 bytes skips the first
    // length and misses at the second; the lower-case id has the right length but other bytes;
    // "shortest" has an e where the 19th byte must be the closing quote.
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
    // The short prefix sits in another length group, which the removal must not touch.
    EXPECT_NE(prefixes.match(R"({"src_uuid":"short"})"), nullptr);
    EXPECT_EQ(prefixes.size(), 2U);
}

// Prefixes come and go one at a time, thousands at a start: each change leaves the others'
// matches and ids as they were, a sibling in other letter case too.
TEST(AgentPrefixes, AddingAndRemovingOneLeavesEveryOtherAsItWas)
{
    AgentPrefixes prefixes;
    // Both prefixes have 17 bytes and the upper-case id ABC, so they share a length group and an
    // id key.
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
    // The id was asked for in upper case, yet the lower-case camera answers, being the one left
    // under that key.
    EXPECT_EQ(prefixes.byId("ABC")->prefix, lower);
    prefixes.remove(lower);
    EXPECT_EQ(prefixes.byId("abc"), nullptr);
    EXPECT_EQ(prefixes.size(), 0U);
}

} // namespace
} // namespace nx::vms_server_plugins::analytics::sample
