/*
 * Parses both manifests and compares them with the expected keys, names, captions, defaults and
 * limits, so that a change to either text has to be repeated here on purpose. Parsing is itself a
 * check, since malformed JSON throws and fails the test. The ordered JSON type keeps keys in the
 * order they were written, so a reordered object is noticed as well as a changed one. Each test
 * works from the outside in, checking a list's size before it reads items by index.
 */
#include "plugin/manifests.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace nx::vms_server_plugins::analytics::sample {
namespace {

using ordered_json = nlohmann::ordered_json;

// Returns the top-level keys only, in document order. Comparing the whole list catches a key that
// was added, dropped or moved, which lookups of single keys would miss.
std::vector<std::string> keysOf(const ordered_json& object)
{
    std::vector<std::string> keys;
    for (const auto& item: object.items())
        keys.push_back(item.key());
    return keys;
}

// Covers the eight engine settings by index: 0 is the service port, 1, 2, 5 and 6 are text fields,
// 3 and 4 belong to the metrics endpoint, and 7 is the check box.
TEST(PluginManifest, DeclaresTheIdentityAndTheServiceSettings)
{
    const ordered_json manifest = ordered_json::parse(pluginManifest());
    EXPECT_EQ(keysOf(manifest),
        (std::vector<std::string>{
            "id", "name", "description", "version", "vendor", "engineSettingsModel"}));
    EXPECT_EQ(manifest["id"], "zelvaron.plugin");
    EXPECT_EQ(manifest["name"], "Zelvaron Analytics Plugin");
    EXPECT_EQ(manifest["description"], "Zelvaron Analytics Plugin");
    EXPECT_EQ(manifest["version"], "1.1.0");
    EXPECT_EQ(manifest["vendor"], "Zelvaron");

    const ordered_json& model = manifest["engineSettingsModel"];
    EXPECT_EQ(model["type"], "Settings");
    // ASSERT leaves the test on a mismatch, where EXPECT would go on and read an element that an
    // empty list does not have.
    ASSERT_EQ(model["items"].size(), 1U);
    const ordered_json& group = model["items"][0];
    EXPECT_EQ(group["type"], "GroupBox");
    EXPECT_EQ(group["caption"], "Engine settings");
    ASSERT_EQ(group["items"].size(), 8U);
    // Comparing the whole object also fails on an extra key, such as a description, which checks
    // of single keys would let through.
    EXPECT_EQ(group["items"][0], ordered_json::parse(R"({"type": "SpinBox", "name": "ServicePort",
        "caption": "Service Port", "defaultValue": 9911, "minValue": 1024, "maxValue": 65535})"));
    // After the port, the text fields, each with a default that keeps the port as open as it
    // always was.
    struct Field
    {
        // The position among the group's items, not in this table, which is why it jumps from 2 to
        // 5 over the two metrics settings.
        std::size_t index;
        const char* name;
        const char* caption;
        const char* defaultValue;
    };
    const Field fields[] = {
        {1, "AllowedPublishers", "Allowed Publishers", ""},
        {2, "ServiceAddress", "Service Address", "*"},
        {5, "CurveSecretKeyFile", "CURVE Secret Key File", ""},
        {6, "AllowedPublisherKeys", "Allowed Publisher Keys", ""},
    };
    for (const Field& field: fields)
    {
        const ordered_json& item = group["items"][field.index];
        EXPECT_EQ(item["type"], "TextField");
        EXPECT_EQ(item["name"], field.name);
        EXPECT_EQ(item["caption"], field.caption);
        EXPECT_EQ(item["defaultValue"], field.defaultValue);
    }
    // Then the metrics endpoint's two, whose defaults serve nothing.
    EXPECT_EQ(group["items"][3]["name"], "MetricsPort");
    EXPECT_EQ(group["items"][3]["type"], "SpinBox");
    EXPECT_EQ(group["items"][3]["defaultValue"], 0);
    // The minimum has to include 0, or the operator could not go back to having no endpoint.
    EXPECT_EQ(group["items"][3]["minValue"], 0);
    EXPECT_EQ(group["items"][3]["maxValue"], 65535);
    EXPECT_EQ(group["items"][4]["name"], "MetricsAddress");
    EXPECT_EQ(group["items"][4]["type"], "TextField");
    EXPECT_EQ(group["items"][4]["defaultValue"], "127.0.0.1");
    // Off by default: the relay subscribes to everything, as it always did.
    EXPECT_EQ(group["items"][7], ordered_json::parse(R"({"type": "CheckBox",
        "name": "ReceiveOnlyOwnCameras", "caption": "Receive Only Own Cameras",
        "description": "Subscribe at the analytics server to this server's cameras only",
        "defaultValue": false, "value": false})"));
}

// Checks the camera page in two parts: the plain settings against a table, then the ROI section,
// where one template stands for each set of five figures.
TEST(EngineManifest, DeclaresTheStreamsAndTheCameraSettingsPage)
{
    const ordered_json manifest = ordered_json::parse(engineManifest());
    EXPECT_EQ(keysOf(manifest),
        (std::vector<std::string>{
            "capabilities", "streamTypeFilter", "preferredStream", "deviceAgentSettingsModel"}));
    EXPECT_EQ(manifest["capabilities"], "");
    EXPECT_EQ(manifest["streamTypeFilter"], "motion|compressedVideo|metadata");
    EXPECT_EQ(manifest["preferredStream"], "primary");

    const ordered_json& model = manifest["deviceAgentSettingsModel"];
    EXPECT_EQ(model["type"], "Settings");
    ASSERT_EQ(model["items"].size(), 1U);
    EXPECT_EQ(model["items"][0]["caption"], "Engine settings");
    const ordered_json& items = model["items"][0]["items"];

    struct Item
    {
        const char* type;
        const char* name;
        const char* caption;
        // A JSON value, so that one column can hold true, 0 or null. The comparison keeps the
        // types apart: a default of 0 does not equal false.
        ordered_json value;
    };
    const Item expected[] = {
        {"CheckBox", "skipNullFaceObject", "Ignore Metadata (unanalyzed face objects)", true},
        {"CheckBox", "skipNullPlateObject", "Ignore Metadata (unanalyzed plate objects)", true},
        {"CheckBox", "showCounter", "Show Counter", true},
        {"Separator", "", "", nullptr},
        {"CheckBox", "enableDebugDump", "Enable Debug Dump (for Debugging, not recommended)",
            false},
        {"CheckBox", "enableMetadata", "Enable Metadata (for Debugging, not recommended)", false},
        {"SpinBox", "timeCorrection", "Metadata Timestamp Correction (ms)", 0},
    };
    // Seven rows, the separator included. Equal sizes are what make it valid to index both lists
    // with the same i below.
    ASSERT_EQ(items.size(), std::size(expected));
    for (size_t i = 0; i < items.size(); ++i)
    {
        const Item& e = expected[i];
        EXPECT_EQ(items[i]["type"], e.type) << i;
        // A separator has only its type, and looking up an absent key in a const JSON object is
        // not allowed, so the row's empty strings and null are never compared. The std::string
        // makes this a comparison of text rather than of pointers.
        if (std::string(e.type) == "Separator")
            continue;
        EXPECT_EQ(items[i]["name"], e.name) << i;
        EXPECT_EQ(items[i]["caption"], e.caption) << i;
        EXPECT_EQ(items[i]["defaultValue"], e.value) << i;
        // Only check boxes repeat the default as value; the spin box has no such key to read.
        if (std::string(e.type) == "CheckBox")
        {
            EXPECT_EQ(items[i]["value"], e.value) << i;
        }
    }
    // Item 6 is timeCorrection, the last row of the table, which has no columns for limits.
    EXPECT_EQ(items[6]["minValue"], -5000);
    EXPECT_EQ(items[6]["maxValue"], 5000);

    ASSERT_EQ(model["sections"].size(), 1U);
    const ordered_json& section = model["sections"][0];
    EXPECT_EQ(section["caption"], "ROI");
    ASSERT_EQ(section["items"].size(), 2U);
    const ordered_json& polygons = section["items"][0];
    EXPECT_EQ(polygons["caption"], "Polygons");
    EXPECT_EQ(polygons["items"][0]["type"], "Repeater");
    EXPECT_EQ(polygons["items"][0]["count"], 5);
    // The Repeater stores its template once, so checking it covers all five polygons.
    const ordered_json& polygon = polygons["items"][0]["template"];
    EXPECT_EQ(polygon["caption"], "Polygon #");
    EXPECT_EQ(polygon["filledCheckItems"], ordered_json::parse(R"(["polygon#.figure"])"));
    EXPECT_EQ(polygon["items"][0],
        ordered_json::parse(
            R"({"type": "PolygonFigure", "name": "polygon#.figure", "minPoints": 4, "maxPoints": 16})"));
    const ordered_json& lines = section["items"][1];
    EXPECT_EQ(lines["caption"], "Lines");
    EXPECT_EQ(lines["items"][0]["count"], 5);
    const ordered_json& line = lines["items"][0]["template"];
    EXPECT_EQ(line["caption"], "Line #");
    EXPECT_EQ(line["filledCheckItems"], ordered_json::parse(R"(["line#.figure"])"));
    // The whole object is compared, so point limits like those of the polygon would fail here.
    EXPECT_EQ(
        line["items"][0], ordered_json::parse(R"({"type": "LineFigure", "name": "line#.figure"})"));
}

} // namespace
} // namespace nx::vms_server_plugins::analytics::sample
