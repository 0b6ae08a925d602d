#include "type_catalogue.h"

#include <algorithm>
#include <initializer_list>
#include <string_view>
#include <utility>
#include <vector>

namespace nx::vms_server_plugins::analytics::sample {

namespace {

constexpr std::string_view kTypeIdPrefix = "zelvaron.plugin.";
constexpr std::string_view kPlateEventKindPrefix = "lpr";

/**
 * Full ids by the server's name, built once: a look-up then compares bytes and allocates
 * nothing, which matters since every object of every message takes one. The names are kept
 * by their length, so that a look-up compares a name with the few of its length only, in the
 * order they were given.
 */
class TypeIdTable
{
public:
    void emplace(std::string_view name, std::string id)
    {
        m_byLength[bucketOf(name)].push_back({name, std::move(id)});
    }

    const std::string* find(std::string_view name) const
    {
        for (const Entry& entry: m_byLength[bucketOf(name)])
        {
            if (entry.name == name)
                return &entry.id;
        }
        return nullptr;
    }

private:
    /** Longer names than this share the last bucket. */
    static constexpr std::size_t kLongestIndexed = 31;

    static std::size_t bucketOf(std::string_view name)
    {
        return std::min(name.size(), kLongestIndexed + 1);
    }

    struct Entry
    {
        std::string_view name;
        std::string id;
    };
    std::vector<Entry> m_byLength[kLongestIndexed + 2];
};

std::string typeId(std::string_view suffix)
{
    std::string id(kTypeIdPrefix);
    id += suffix;
    return id;
}

using Suffixes = std::initializer_list<std::pair<std::string_view, std::string_view>>;

TypeIdTable typeIdTable(Suffixes suffixes)
{
    TypeIdTable table;
    for (const auto& [name, suffix]: suffixes)
        table.emplace(name, typeId(suffix));
    return table;
}

// The server's event kinds use underscores and keep them in the id; its object classes use
// hyphens, which the ids drop. The two vocabularies are therefore kept apart, not derived
// from one another.
const TypeIdTable& eventTypeIds()
{
    static const TypeIdTable table = typeIdTable({
        {"intrusion", "evt_intrusion"},
        {"loitering", "evt_loitering"},
        {"fence", "evt_fence"},
        {"abandon", "evt_abandon"},
        {"animal", "evt_animal"},
        {"body_gaze", "evt_body_gaze"},
        {"crowd", "evt_crowd"},
        {"fallen", "evt_fallen"},
        {"fire", "evt_fire"},
        {"hand_intrusion", "evt_hand_intrusion"},
        {"illegal_parking", "evt_illegal_parking"},
        {"no_helmet", "evt_no_helmet"},
        {"no_vest", "evt_no_vest"},
        {"occupancy", "evt_occupancy"},
        {"people_counting", "evt_people_counting"},
        {"prolonged_stay", "evt_prolonged_stay"},
        {"stay_go", "evt_stay_go"},
        {"stopping", "evt_stopping"},
        {"tailgating", "evt_tailgating"},
        {"threat", "evt_threat"},
        {"vehicle_counting", "evt_vehicle_counting"},
        {"violence", "evt_violence"},
        {"zone_occupancy", "evt_zone_occupancy"},
        {"zqk", "evt_zqk"},
    });
    return table;
}

const TypeIdTable& objectTypeIds()
{
    static const TypeIdTable table = typeIdTable({
        {"human", "obj_person"},
        {"person", "obj_person"},
        {"fallen", "obj_fallen"},
        {"no-helmet", "obj_nohelmet"},
        {"no-vest", "obj_novest"},
        {"animal", "obj_animal"},
        {"bike", "obj_bike"},
        {"car", "obj_car"},
        {"lp", "obj_lp"},
        {"fire", "obj_fire"},
        {"abandoned", "obj_abandoned"},
        {"violence", "obj_violence"},
        {"counter", "obj_counter"},
    });
    return table;
}


} // namespace

// Entries in the order the host shows them; ids are those the mappings produce.
const char kDeviceAgentManifest[] = R"json({
    "eventTypes": [
        {"id": "zelvaron.plugin.evt_abandon", "name": "Illegal Dumping"},
        {"id": "zelvaron.plugin.evt_animal", "name": "Animal Detection"},
        {"id": "zelvaron.plugin.evt_body_gaze", "name": "Intentional Body Gaze Detector"},
        {"id": "zelvaron.plugin.evt_crowd", "name": "Crowd Detection"},
        {"id": "zelvaron.plugin.evt_fallen", "name": "Fallen Person Detection"},
        {"id": "zelvaron.plugin.evt_fence", "name": "Virtual Fence"},
        {"id": "zelvaron.plugin.evt_fire", "name": "Fire Detection"},
        {"id": "zelvaron.plugin.evt_hand_intrusion", "name": "Hand & Foot Intrusion"},
        {"id": "zelvaron.plugin.evt_illegal_parking", "name": "Illegal Parking"},
        {"id": "zelvaron.plugin.evt_intrusion", "name": "Intrusion Detection"},
        {"id": "zelvaron.plugin.evt_loitering", "name": "Loitering Person"},
        {"id": "zelvaron.plugin.evt_lpr", "name": "LPR"},
        {"id": "zelvaron.plugin.evt_no_helmet", "name": "Helmet Not Wearing"},
        {"id": "zelvaron.plugin.evt_no_vest", "name": "Safety-Vest Not Wearing"},
        {"id": "zelvaron.plugin.evt_occupancy", "name": "Occupancy Counting"},
        {"id": "zelvaron.plugin.evt_people_counting", "name": "People Counting"},
        {"id": "zelvaron.plugin.evt_prolonged_stay", "name": "Human Prolonged Stay"},
        {"id": "zelvaron.plugin.evt_ptz_tracking", "name": "PTZ Tracking"},
        {"id": "zelvaron.plugin.evt_stay_go", "name": "Stay & Go"},
        {"id": "zelvaron.plugin.evt_stopping", "name": "Stopping Detection"},
        {"id": "zelvaron.plugin.evt_tailgating", "name": "Tailgating"},
        {"id": "zelvaron.plugin.evt_threat", "name": "Imminent Threat"},
        {"id": "zelvaron.plugin.evt_vehicle_counting", "name": "Vehicle Counting"},
        {"id": "zelvaron.plugin.evt_violence", "name": "Violence Detection"},
        {"id": "zelvaron.plugin.evt_zone_occupancy", "name": "Zone Counting"},
        {"id": "zelvaron.plugin.evt_zqk", "name": "Project(ZQK)"},
        {"id": "zelvaron.plugin.evt_unregistered", "name": "Event"}
    ],
    "objectTypes": [
        {"id": "zelvaron.plugin.obj_person", "name": "person"},
        {"id": "zelvaron.plugin.obj_fallen", "name": "fallen"},
        {"id": "zelvaron.plugin.obj_nohelmet", "name": "no-helmet"},
        {"id": "zelvaron.plugin.obj_novest", "name": "no-vest"},
        {"id": "zelvaron.plugin.obj_animal", "name": "animal"},
        {"id": "zelvaron.plugin.obj_bike", "name": "bike"},
        {"id": "zelvaron.plugin.obj_car", "name": "car"},
        {"id": "zelvaron.plugin.obj_lp", "name": "lp"},
        {"id": "zelvaron.plugin.obj_fire", "name": "fire"},
        {"id": "zelvaron.plugin.obj_abandoned", "name": "abandoned"},
        {"id": "zelvaron.plugin.obj_violence", "name": "violence"},
        {"id": "zelvaron.plugin.obj_counter", "name": "counter"},
        {"id": "zelvaron.plugin.obj_unregistered", "name": "object"}
    ]
}
)json";

std::string deviceAgentManifest()
{
    return kDeviceAgentManifest;
}

const std::string& eventTypeIdFor(std::string_view eventKind)
{
    static const std::string plateEvent = typeId("evt_lpr");
    static const std::string unregistered = kUnregisteredEventTypeId;

    if (const std::string* id = eventTypeIds().find(eventKind))
        return *id;

    // No exact kind above begins with "lpr", so testing the prefix after the table gives the
    // same result as testing it in its place in the server's list.
    if (eventKind.substr(0, kPlateEventKindPrefix.size()) == kPlateEventKindPrefix)
        return plateEvent;
    return unregistered;
}

const std::string& objectTypeIdFor(std::string_view objectClass)
{
    static const std::string unregistered = kUnregisteredObjectTypeId;

    if (const std::string* id = objectTypeIds().find(objectClass))
        return *id;
    return unregistered;
}

} // namespace nx::vms_server_plugins::analytics::sample
