/*
 * Checks that the const look-ups give the values, nulls and error texts of the JSON library. The
 * memberOf() and valueAt() tests compare with literals written beside each JSON text. The
 * BoxCorner test takes what of() returns or throws as its reference and holds read() to it twice
 * per entry, so that both the first answer and the kept one are compared.
 */
#include "translation/json_lookup.h"

#include <string>

#include <gtest/gtest.h>

namespace nx::vms_server_plugins::analytics::sample {
namespace {

using nlohmann::json;

TEST(MemberOf, ReadsAMissingMemberAsNullWithoutAddingIt)
{
    const json message = json::parse(R"({"caption":"LPR","event":null})");
    EXPECT_EQ(memberOf(message, "caption"), "LPR");
    // A member holding null and an absent one read alike, so telling them apart takes contains(),
    // not memberOf().
    EXPECT_TRUE(memberOf(message, "event").is_null());
    EXPECT_TRUE(memberOf(message, "missing").is_null());
    EXPECT_TRUE(memberOf(message, "Caption").is_null());
    EXPECT_EQ(message.size(), 2U);
}

TEST(MemberOf, FailsOnANonObjectAsTheLibraryDoes)
{
    const struct
    {
        const char* text;
        const char* typeName;
    } cases[] = {{"null", "null"}, {"[1]", "array"}, {"\"a\"", "string"}, {"5", "number"},
        {"true", "boolean"}};
    for (const auto& c: cases)
    {
        SCOPED_TRACE(c.text);
        try
        {
            // The parsed temporary lives until the end of this statement; a reference kept beyond
            // it would dangle.
            memberOf(json::parse(c.text), "annotations");
            ADD_FAILURE() << "no exception";
        }
        catch (const json::type_error& e)
        {
            EXPECT_EQ(std::string(e.what()),
                std::string("[json.exception.type_error.305] cannot use operator[] with a "
                            "string argument with ")
                    + c.typeName);
        }
    }
}

// An array takes the token "1" as an index and an object takes it as a member name, so the first
// two rows find 8 and 9. In the fifth, "b" is missing and the walk ends there with null, although
// "0" is left.
TEST(ValueAt, ResolvesMembersAndElementsAndReadsMissingOnesAsNull)
{
    const struct
    {
        const char* text;
        // "~1" stands for a slash and "~0" for a tilde, so "/a~1b/~0c" has the tokens "a/b" and
        // "~c"; the empty pointer has none and gives the whole value.
        const char* pointer;
        const char* expected; //< JSON text of the value found.
    } cases[] = {
        {R"({"a":{"b":[7,8]}})", "/a/b/1", "8"},
        {R"({"a":{"b":{"1":9}}})", "/a/b/1", "9"},
        {R"({"a":{"b":[7,8]}})", "/a/b/2", "null"},
        {R"({"a":{"b":[]}})", "/a/b/0", "null"},
        {R"({"a":{}})", "/a/b/0", "null"},
        {R"({})", "/a/b/0", "null"},
        {R"({"a/b":{"~c":1}})", "/a~1b/~0c", "1"},
        {R"({"a":5})", "", R"({"a":5})"},
    };
    for (const auto& c: cases)
    {
        SCOPED_TRACE(std::string(c.text) + " " + c.pointer);
        const json value = json::parse(c.text);
        EXPECT_EQ(valueAt(value, json::json_pointer(c.pointer)), json::parse(c.expected));
        EXPECT_EQ(value, json::parse(c.text));
    }
}

// A null met on the way fails, whereas a missing member ends the walk: {"a":null} with "/a/b"
// throws, {} with "/a/b/0" does not.
TEST(ValueAt, FailsWhereThePointerCannotBeResolved)
{
    const struct
    {
        const char* text;
        const char* pointer;
        // On an array the error depends on the token's form: the single non-digit "b" gives 404,
        // the longer "bc" 109, and a number too large for an index 404 again.
        const char* what;
    } cases[] = {
        {R"({"a":null})", "/a/b",
            "[json.exception.out_of_range.404] unresolved reference token 'b'"},
        {R"({"a":"text"})", "/a/0",
            "[json.exception.out_of_range.404] unresolved reference token '0'"},
        {R"({"a":[1]})", "/a/b",
            "[json.exception.out_of_range.404] unresolved reference token 'b'"},
        {R"({"a":[1]})", "/a/bc",
            "[json.exception.parse_error.109] parse error: array index 'bc' is not a number"},
        {R"({"a":[1]})", "/a/99999999999999999999999",
            "[json.exception.out_of_range.404] unresolved reference token "
            "'99999999999999999999999'"},
        {R"({"a":[1]})", "/a/01",
            "[json.exception.parse_error.106] parse error: array index '01' must not begin with "
            "'0'"},
    };
    for (const auto& c: cases)
    {
        SCOPED_TRACE(std::string(c.text) + " " + c.pointer);
        try
        {
            valueAt(json::parse(c.text), json::json_pointer(c.pointer));
            ADD_FAILURE() << "no exception";
        }
        catch (const json::exception& e)
        {
            // Caught as the common base, since the rows raise both out_of_range and parse_error.
            EXPECT_STREQ(e.what(), c.what);
        }
    }
}

// The error read() keeps for a shape must be the one of() raises on every entry of that shape,
// whatever its values: entries of one shape with other values come in pairs here.
TEST(BoxCorner, ReadGivesWhatTheLibraryGivesForEveryShapeAndKeepsNoValuesOfIt)
{
    const char* const entries[] = {"null", "{}", R"({"bbox":null})", R"({"bbox":"x"})",
        R"({"bbox":"a longer text"})", R"({"bbox":5})", R"({"bbox":false})", R"({"bbox":[]})",
        R"({"bbox":[1]})", R"({"bbox":[1,2,3,"4"]})", R"({"bbox":[1,2,3,"four"]})",
        R"({"bbox":[null,null,null,null]})", R"({"bbox":[[],{},"",0.5]})", R"({"bbox":{}})",
        R"({"bbox":{"x0":"a","0":"a"}})", R"({"bbox":{"x0":"b","0":"b"}})",
        R"({"bbox":{"x0":null,"y1":[],"3":{}}})", R"({"bbox":{"x0":[1],"y1":{"a":1},"3":[2]}})",
        R"({"bbox":{"x0":1.5,"y0":2,"x1":true,"y1":-3}})", R"({"bbox":[0.5,true,3,-1,"x"]})",
        R"({"bbox":{"0":1,"1":2,"2":3,"3":4}})"};
    // "0" and "3" index an array box but name members of an object box: "3" gives -1 from
    // [0.5,true,3,-1,"x"] and 4 from {"0":1,"1":2,"2":3,"3":4}.
    for (const char* token: {"x0", "y1", "0", "3"})
    {
        // One corner serves all entries of a token, so the error kept for {"bbox":"x"} is also
        // what {"bbox":"a longer text"} gets.
        const BoxCorner corner(token);
        for (const char* text: entries)
        {
            SCOPED_TRACE(std::string(token) + " of " + text);
            const json entry = json::parse(text);
            // Value and error share one text form, such as "corner 1.500000", so a single
            // comparison also catches read() succeeding where of() throws.
            std::string expected;
            try
            {
                expected = "corner " + std::to_string(corner.of(entry));
            }
            catch (const std::exception& e)
            {
                expected = e.what();
            }
            // The second time from what the first kept.
            for (int time = 0; time < 2; ++time)
            {
                float value = -1;
                const std::string* error = nullptr;
                const bool read = corner.read(entry, value, error);
                EXPECT_EQ(read ? "corner " + std::to_string(value) : *error, expected);
            }
        }
    }
}

} // namespace
} // namespace nx::vms_server_plugins::analytics::sample
