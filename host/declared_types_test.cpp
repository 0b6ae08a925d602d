/*
 * Checks how DeclaredTypes reads manifests given as JSON text: first one with good and bad entries
 * side by side, then several that declare nothing.
 */
#include "host/declared_types.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace zelvaron::host {
namespace {

TEST(DeclaredTypes, ReadsBothListsAndNamesEachKindSeparately)
{
    // Of the five event entries two ids survive: the repeated a.evt_x keeps its first name, while
    // the numeric id and the bare string are skipped.
    const DeclaredTypes types(nlohmann::ordered_json::parse(R"({
        "eventTypes": [
            {"id": "a.evt_x", "name": "X happened"},
            {"id": "a.evt_unnamed"},
            {"id": "a.evt_x", "name": "second declaration"},
            {"id": 5, "name": "not an id"},
            "not an entry"
        ],
        "objectTypes": [{"id": "a.obj_y", "name": "y"}]
    })"));

    EXPECT_TRUE(types.declaresEventType("a.evt_x"));
    EXPECT_EQ(types.eventTypeName("a.evt_x"), "X happened");
    EXPECT_EQ(types.eventTypeName("a.evt_unnamed"), "a.evt_unnamed");
    // A numeric id is dropped, not converted to the text "5".
    EXPECT_FALSE(types.declaresEventType("5"));
    EXPECT_FALSE(types.declaresEventType("a.obj_y"));
    EXPECT_TRUE(types.declaresObjectType("a.obj_y"));
    EXPECT_EQ(types.objectTypeName("a.obj_y"), "y");
    EXPECT_FALSE(types.declaresObjectType("a.evt_x"));
    EXPECT_EQ(types.objectTypeName("a.obj_undeclared"), "a.obj_undeclared");
}

TEST(DeclaredTypes, ManifestsWithoutListsDeclareNothing)
{
    // The first text has the right key but an object where the list belongs; the next two are not
    // objects, and the last lacks both keys.
    for (const char* text: {R"({"eventTypes": {"id": "a"}})", "[]", "null", R"({})"})
    {
        SCOPED_TRACE(text);
        const DeclaredTypes types(nlohmann::ordered_json::parse(text));
        EXPECT_FALSE(types.declaresEventType("a"));
        EXPECT_FALSE(types.declaresObjectType("a"));
    }
}

} // namespace
} // namespace zelvaron::host
