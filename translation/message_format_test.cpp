/*
 * Pins down the prefix bytes an agent subscribes with, the reading back of a camera id from them,
 * and the test for each message kind. Expected prefixes are spelled out as literal texts, so a
 * changed head or cut shows up as a difference. The read-back cases feed one function's result to
 * the other, which holds both to the same head and closing quote.
 */
#include "translation/message_format.h"

#include <string>

#include <gtest/gtest.h>

namespace nx::vms_server_plugins::analytics::sample {
namespace {

TEST(SubscriptionPrefix, DropsTheBracesAndCutsAt127Bytes)
{
    const std::string uuidId = "{1f2e3d4c-0000-4abc-8def-0123456789ab}";
    // The head takes 13 bytes and the closing quote 1, so 113 inner characters fill the 127; with
    // 114 the quote no longer fits.
    const std::string inner115(113, 'a'); //< An id of 115 characters gives exactly 127.

    const struct
    {
        std::string deviceId;
        std::string expected;
    } cases[] = {
        {uuidId, "{\"src_uuid\":\"1f2e3d4c-0000-4abc-8def-0123456789ab\""},
        {"{}", "{\"src_uuid\":\"\""},
        {"", "{\"src_uuid\":\"\""},
        {"x", "{\"src_uuid\":\"\""},
        {"[" + inner115 + "]", "{\"src_uuid\":\"" + inner115 + "\""},
        // One more character would need 128 bytes: the closing quote is cut off.
        {"[" + inner115 + "b]", "{\"src_uuid\":\"" + inner115 + "b"},
        {"[" + std::string(1000, 'c') + "]", "{\"src_uuid\":\"" + std::string(114, 'c')},
    };
    for (const auto& c: cases)
    {
        SCOPED_TRACE(c.deviceId);
        EXPECT_EQ(subscriptionPrefixFor(c.deviceId), c.expected);
        EXPECT_LE(subscriptionPrefixFor(c.deviceId).size(), 127U);
    }
    // 13 bytes of head, 36 of bare UUID and 1 of quote.
    EXPECT_EQ(subscriptionPrefixFor(uuidId).size(), 50U);
}

TEST(SubscriptionPrefix, TheIdIsReadBackFromAFrameThatBeginsWithItsPrefix)
{
    const std::string uuid = "1F2E3D4C-0000-4ABC-8DEF-0123456789AB";
    // The returned view points into the temporary prefix, which lives only to the end of this
    // expression, so compare it here rather than storing it.
    EXPECT_EQ(cameraIdOf(subscriptionPrefixFor("{" + uuid + "}")), uuid);
    EXPECT_EQ(cameraIdOf(subscriptionPrefixFor("{" + uuid + "}") + R"(,"event":{}})"), uuid);
    // An empty id is still an id: the result holds an empty text, unlike the nullopt cases below.
    EXPECT_EQ(cameraIdOf(subscriptionPrefixFor("{}")), "");
    // Not a prefix: blanks, another first member, the id cut before its quote.
    EXPECT_EQ(cameraIdOf(R"({"src_uuid": ")" + uuid + "\""), std::nullopt);
    EXPECT_EQ(cameraIdOf(R"({"caption":"c","src_uuid":")" + uuid + "\""), std::nullopt);
    EXPECT_EQ(cameraIdOf(R"({"src_uuid":")" + uuid), std::nullopt);
    EXPECT_EQ(cameraIdOf(""), std::nullopt);
}

// The two kinds are independent, so a message may be both. The array and the bare string contain
// the names but are no objects, and so are neither.
TEST(MessageKind, IsDecidedByTheExactMemberNameWhateverItsValue)
{
    const struct
    {
        const char* text;
        bool isEvent;
        bool isMeta;
    } cases[] = {
        {R"({"src_uuid":"a","event":null})", true, false},
        {R"({"src_uuid":"a","meta":{}})", false, true},
        {R"({"src_uuid":"a","meta":1,"event":[]})", true, true},
        {R"({"src_uuid":"a","Event":{},"META":{}})", false, false},
        {R"({"src_uuid":"a"})", false, false},
        {R"(["event","meta"])", false, false},
        {R"("event")", false, false},
    };
    for (const auto& c: cases)
    {
        SCOPED_TRACE(c.text);
        const nlohmann::json message = nlohmann::json::parse(c.text);
        EXPECT_EQ(isEventMessage(message), c.isEvent);
        EXPECT_EQ(isMetaMessage(message), c.isMeta);
    }
}

} // namespace
} // namespace nx::vms_server_plugins::analytics::sample
