/*
 * Checks how a settings model's JSON turns into the name and text pairs meant for a plug-in:
 * defaults gathered from the model, one value turned to text, overrides merged over defaults, and
 * the joined text for messages. One parsed model with the nesting of a whole page serves the main
 * walk, while the other tests build small inputs of their own. Results are compared as whole
 * lists, so a wrong order or an extra entry fails just as a wrong value does.
 */
#include "host/settings_model.h"

#include <gtest/gtest.h>

namespace zelvaron::host {
namespace {

using Json = nlohmann::ordered_json;

// The shape of a camera settings page: nested group boxes, a separator, a section holding
// repeaters whose templates name placeholders and carry no defaults.
const Json kModel = Json::parse(R"({
    "type": "Settings",
    "items": [
        {"type": "GroupBox", "caption": "Engine settings", "items": [
            {"type": "CheckBox", "name": "skipNullFaceObject", "defaultValue": true, "value": true},
            {"type": "CheckBox", "name": "enableDebugDump", "defaultValue": false},
            {"type": "Separator"},
            {"type": "GroupBox", "caption": "Inner", "items": [
                {"type": "SpinBox", "name": "timeCorrection", "defaultValue": -250},
                {"type": "DoubleSpinBox", "name": "ratio", "defaultValue": 0.1},
                {"type": "TextField", "name": "label", "defaultValue": "a b=c"},
                {"type": "TextField", "name": "noDefault"},
                {"type": "SpinBox", "defaultValue": 3}
            ]}
        ]}
    ],
    "sections": [
        {"type": "Section", "caption": "ROI", "items": [
            {"type": "GroupBox", "caption": "Polygons", "items": [
                {"type": "Repeater", "count": 5, "template": {
                    "type": "GroupBox", "caption": "Polygon #", "items": [
                        {"type": "PolygonFigure", "name": "polygon#.figure", "defaultValue": 1}
                    ]}}
            ]},
            {"type": "SpinBox", "name": "inSection", "defaultValue": 7}
        ]}
    ]
})");

TEST(SettingDefaults, WalksNestedItemsAndSectionsInOrder)
{
    // The walk finishes "items" before "sections", so inSection comes last. Three items of the
    // model must not show up here: noDefault has no default, one SpinBox has no name, and
    // polygon#.figure has both but sits in a repeater's template.
    const SettingValues expected = {
        {"skipNullFaceObject", "true"},
        {"enableDebugDump", "false"},
        {"timeCorrection", "-250"},
        {"ratio", "0.1"},
        {"label", "a b=c"},
        {"inSection", "7"},
    };
    EXPECT_EQ(settingDefaults(kModel), expected);
}

TEST(SettingDefaults, ModelsWithoutDefaultsGiveNothing)
{
    // These cover a root that is no object, an object without children, and children of the wrong
    // JSON type. In the last text the name 5 is a number, which does not count as a name even
    // though a default stands beside it.
    for (const char* text: {"null", "[]", "\"Settings\"", R"({"type": "Settings"})",
             R"({"items": "not an array", "sections": {}})",
             R"({"items": [{"name": 5, "defaultValue": 1}, {"name": "x"}, {"defaultValue": 2}]})"})
    {
        // Names the model text in a failure message, as the assertion alone would not tell which
        // pass of the loop failed.
        SCOPED_TRACE(text);
        EXPECT_TRUE(settingDefaults(Json::parse(text)).empty());
    }
}

TEST(SettingDefaults, RepeatedNameKeepsFirstPlaceAndLaterDefault)
{
    const Json model = Json::parse(R"({"items": [
        {"name": "a", "defaultValue": 1}, {"name": "b", "defaultValue": 2},
        {"name": "a", "defaultValue": 3}]})");
    EXPECT_EQ(settingDefaults(model), (SettingValues{{"a", "3"}, {"b", "2"}}));
}

TEST(SettingValueText, EachJsonKind)
{
    // A string gives its bare characters, so "" becomes an empty text without quotes, while a JSON
    // null becomes the four letters "null".
    const std::vector<std::pair<Json, std::string>> cases = {
        {true, "true"},
        {false, "false"},
        {9911, "9911"},
        {-5, "-5"},
        {0.25, "0.25"},
        {"as is", "as is"},
        {"", ""},
        {nullptr, "null"},
        {Json::parse("[1,2]"), "[1,2]"},
        {Json::parse(R"({"points":[]})"), R"({"points":[]})"},
    };
    for (const auto& [value, text]: cases)
        EXPECT_EQ(settingValueText(value), text) << value.dump();
}

TEST(MergeSettings, OverridesReplaceInPlaceAndUndeclaredAreAppended)
{
    // Applied in turn, b becomes 20 in its place, extra is appended as x, a becomes 10, the second
    // extra turns x into y, and other is appended with an empty value.
    const MergedSettings merged = mergeSettings({{"a", "1"}, {"b", "2"}},
        {{"b", "20"}, {"extra", "x"}, {"a", "10"}, {"extra", "y"}, {"other", ""}});
    EXPECT_EQ(
        merged.values, (SettingValues{{"a", "10"}, {"b", "20"}, {"extra", "y"}, {"other", ""}}));
    // The second extra finds the entry the first one appended, so the name is listed once.
    EXPECT_EQ(merged.undeclared, (std::vector<std::string>{"extra", "other"}));
}

TEST(SettingDefaults, AModelNestedFarDeeperThanAnyPageStillGivesItsDefaults)
{
    // A plug-in's manifest is its own text: a walk that recursed would end the host here.
    constexpr int kDepth = 200'000;
    Json model = Json::object();
    Json* innermost = &model;
    // Builds the nesting in a loop, from the outside in. The pointer is taken anew after each
    // assignment because it must refer to the element stored in the model, and it stays good since
    // no array grows afterwards.
    for (int i = 0; i < kDepth; ++i)
    {
        (*innermost)["items"] = Json::array({Json::object()});
        innermost = &(*innermost)["items"][0];
    }
    *innermost = Json{{"type", "SpinBox"}, {"name", "deep"}, {"defaultValue", 7}};

    EXPECT_EQ(settingDefaults(model), (SettingValues{{"deep", "7"}}));
}

TEST(SettingsText, JoinsNameValuePairs)
{
    // An empty value still keeps its name and equals sign.
    EXPECT_EQ(settingsText({{"a", "1"}, {"b", ""}}), "a=1;b=");
    EXPECT_EQ(settingsText({}), "");
}

} // namespace
} // namespace zelvaron::host
