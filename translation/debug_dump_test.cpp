#include "translation/debug_dump.h"

#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace nx::vms_server_plugins::analytics::sample {
namespace {

using nlohmann::json;

TEST(DebugDump, TheDebugDumpIsCutAtItsBoundWithTheCountOfBytesLeftOut)
{
    struct Case
    {
        json value;
        std::size_t maxBytes;
        std::string dump;
    };
    const Case cases[] = {
        {json::parse(R"({"b":[1,2],"a":"x"})"), 1000,
            "{\n  \"a\": \"x\",\n  \"b\": [\n    1,\n    2\n  ]\n}"},
        {json::parse(R"({"a":"xyz"})"), 9, "{\n  \"a\": [... 7 more bytes left out]"},
        // A character the bound cuts in two is left out whole (an accented e is two bytes).
        {json::parse("[\"\xc3\xa9\xc3\xa9\"]"), 8, "[\n  \"\xc3\xa9[... 5 more bytes left out]"},
        {json::parse("[\"\xc3\xa9\xc3\xa9\"]"), 9,
            "[\n  \"\xc3\xa9\xc3\xa9[... 3 more bytes left out]"},
        {json::parse("[\"\xe2\x82\xac\"]"), 7, "[\n  \"[... 6 more bytes left out]"},
        {json::parse("[\"\xf0\x9f\x98\x80\"]"), 8, "[\n  \"[... 7 more bytes left out]"},
    };
    for (const Case& c: cases)
        EXPECT_EQ(debugDumpText(c.value, c.maxBytes), c.dump) << c.value.dump();
}

} // namespace
} // namespace nx::vms_server_plugins::analytics::sample
