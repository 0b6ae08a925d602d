#include "type_catalogue.h"

#include <set>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace nx::vms_server_plugins::analytics::sample {
namespace {

using Entries = std::vector<std::pair<std::string, std::string>>;

const Entries kEventTypes{
    {"zelvaron.plugin.evt_abandon", "Illegal Dumping"},
    {"zelvaron.plugin.evt_animal", "Animal Detection"},
    {"zelvaron.plugin.evt_body_gaze", "Intentional Body Gaze Detector"},
    {"zelvaron.plugin.evt_crowd", "Crowd Detection"},
    {"zelvaron.plugin.evt_fallen", "Fallen Person Detection"},
    {"zelvaron.plugin.evt_fence", "Virtual Fence"},
    {"zelvaron.plugin.evt_fire", "Fire Detection"},
    {"zelvaron.plugin.evt_hand_intrusion", "Hand & Foot Intrusion"},
    {"zelvaron.plugin.evt_illegal_parking", "Illegal Parking"},
    {"zelvaron.plugin.evt_intrusion", "Intrusion Detection"},
    {"zelvaron.plugin.evt_loitering", "Loitering Person"},
    {"zelvaron.plugin.evt_lpr", "LPR"},
    {"zelvaron.plugin.evt_no_helmet", "Helmet Not Wearing"},
    {"zelvaron.plugin.evt_no_vest", "Safety-Vest Not Wearing"},
    {"zelvaron.plugin.evt_occupancy", "Occupancy Counting"},
    {"zelvaron.plugin.evt_people_counting", "People Counting"},
    {"zelvaron.plugin.evt_prolonged_stay", "Human Prolonged Stay"},
    {"zelvaron.plugin.evt_ptz_tracking", "PTZ Tracking"},
    {"zelvaron.plugin.evt_stay_go", "Stay & Go"},
    {"zelvaron.plugin.evt_stopping", "Stopping Detection"},
    {"zelvaron.plugin.evt_tailgating", "Tailgating"},
    {"zelvaron.plugin.evt_threat", "Imminent Threat"},
    {"zelvaron.plugin.evt_vehicle_counting", "Vehicle Counting"},
    {"zelvaron.plugin.evt_violence", "Violence Detection"},
    {"zelvaron.plugin.evt_zone_occupancy", "Zone Counting"},
    {"zelvaron.plugin.evt_zqk", "Project(ZQK)"},
    {"zelvaron.plugin.evt_unregistered", "Event"},
};

const Entries kObjectTypes{
    {"zelvaron.plugin.obj_person", "person"},
    {"zelvaron.plugin.obj_fallen", "fallen"},
    {"zelvaron.plugin.obj_nohelmet", "no-helmet"},
    {"zelvaron.plugin.obj_novest", "no-vest"},
    {"zelvaron.plugin.obj_animal", "animal"},
    {"zelvaron.plugin.obj_bike", "bike"},
    {"zelvaron.plugin.obj_car", "car"},
    {"zelvaron.plugin.obj_lp", "lp"},
    {"zelvaron.plugin.obj_fire", "fire"},
    {"zelvaron.plugin.obj_abandoned", "abandoned"},
    {"zelvaron.plugin.obj_violence", "violence"},
    {"zelvaron.plugin.obj_counter", "counter"},
    {"zelvaron.plugin.obj_unregistered", "object"},
};

// Insertion-ordered, so that the order of the members is checked too.
nlohmann::ordered_json manifest()
{
    return nlohmann::ordered_json::parse(deviceAgentManifest());
}

std::set<std::string> declaredIds(const char* listName)
{
    std::set<std::string> ids;
    const nlohmann::ordered_json parsed = manifest();
    for (const auto& entry: parsed.at(listName))
        ids.insert(entry.at("id").get<std::string>());
    return ids;
}

void expectEntries(const nlohmann::ordered_json& list, const Entries& expected)
{
    ASSERT_TRUE(list.is_array());
    ASSERT_EQ(list.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i)
    {
        SCOPED_TRACE(expected[i].first);
        const auto& entry = list[i];
        ASSERT_TRUE(entry.is_object());
        std::vector<std::string> memberNames;
        for (const auto& member: entry.items())
            memberNames.push_back(member.key());
        EXPECT_EQ(memberNames, (std::vector<std::string>{"id", "name"}));
        EXPECT_EQ(entry.at("id"), expected[i].first);
        EXPECT_EQ(entry.at("name"), expected[i].second);
    }
}

TEST(DeviceAgentManifest, DeclaresTheEventAndObjectTypesInOrderAndNothingElse)
{
    const nlohmann::ordered_json parsed = manifest();
    ASSERT_TRUE(parsed.is_object());
    std::vector<std::string> memberNames;
    for (const auto& member: parsed.items())
        memberNames.push_back(member.key());
    EXPECT_EQ(memberNames, (std::vector<std::string>{"eventTypes", "objectTypes"}));

    expectEntries(parsed["eventTypes"], kEventTypes);
    expectEntries(parsed["objectTypes"], kObjectTypes);
}

TEST(EventTypeIdFor, MapsExactKindsAndThePlatePrefixToDeclaredIds)
{
    const struct
    {
        const char* kind;
        const char* suffix;
    } cases[] = {
        {"intrusion", "evt_intrusion"}, {"loitering", "evt_loitering"},
        {"fence", "evt_fence"}, {"abandon", "evt_abandon"}, {"animal", "evt_animal"},
        {"body_gaze", "evt_body_gaze"}, {"crowd", "evt_crowd"}, {"fallen", "evt_fallen"},
        {"fire", "evt_fire"}, {"hand_intrusion", "evt_hand_intrusion"},
        {"illegal_parking", "evt_illegal_parking"}, {"no_helmet", "evt_no_helmet"},
        {"no_vest", "evt_no_vest"}, {"occupancy", "evt_occupancy"},
        {"people_counting", "evt_people_counting"}, {"prolonged_stay", "evt_prolonged_stay"},
        {"stay_go", "evt_stay_go"}, {"stopping", "evt_stopping"},
        {"tailgating", "evt_tailgating"}, {"threat", "evt_threat"},
        {"vehicle_counting", "evt_vehicle_counting"}, {"violence", "evt_violence"},
        {"zone_occupancy", "evt_zone_occupancy"}, {"zqk", "evt_zqk"},
        // The one prefix rule.
        {"lpr", "evt_lpr"}, {"lpr_blacklist", "evt_lpr"}, {"lprx", "evt_lpr"},
        {"LPR", "evt_unregistered"}, {"lp", "evt_unregistered"},
        {"xlpr", "evt_unregistered"}, {" lpr", "evt_unregistered"},
        // Whole-text, case-sensitive comparison.
        {"Intrusion", "evt_unregistered"}, {"intrusion ", "evt_unregistered"},
        {"", "evt_unregistered"}, {"no-helmet", "evt_unregistered"},
        {"ptz_tracking", "evt_unregistered"}, {"abandoned", "evt_unregistered"},
    };
    const std::set<std::string> declared = declaredIds("eventTypes");
    for (const auto& c: cases)
    {
        SCOPED_TRACE(c.kind);
        const std::string id = eventTypeIdFor(c.kind);
        EXPECT_EQ(id, std::string("zelvaron.plugin.") + c.suffix);
        EXPECT_EQ(declared.count(id), 1U);
    }
}

TEST(ObjectTypeIdFor, MapsExactClassesToDeclaredIds)
{
    const struct
    {
        const char* objectClass;
        const char* suffix;
    } cases[] = {
        {"human", "obj_person"}, {"person", "obj_person"}, {"fallen", "obj_fallen"},
        {"no-helmet", "obj_nohelmet"}, {"no-vest", "obj_novest"}, {"animal", "obj_animal"},
        {"bike", "obj_bike"}, {"car", "obj_car"}, {"lp", "obj_lp"}, {"fire", "obj_fire"},
        {"abandoned", "obj_abandoned"}, {"violence", "obj_violence"},
        {"counter", "obj_counter"},
        {"Person", "obj_unregistered"}, {"no_helmet", "obj_unregistered"},
        {"face", "obj_unregistered"}, {"abandon", "obj_unregistered"},
        {"", "obj_unregistered"}, {"car ", "obj_unregistered"},
    };
    const std::set<std::string> declared = declaredIds("objectTypes");
    for (const auto& c: cases)
    {
        SCOPED_TRACE(c.objectClass);
        const std::string id = objectTypeIdFor(c.objectClass);
        EXPECT_EQ(id, std::string("zelvaron.plugin.") + c.suffix);
        EXPECT_EQ(declared.count(id), 1U);
    }
    // The counter object carries its type id without going through the mapping.
    EXPECT_EQ(declared.count(kCounterObjectTypeId), 1U);
}

} // namespace
} // namespace nx::vms_server_plugins::analytics::sample
