#include "translation/type_catalogue.h"

#include <algorithm>
#include <string_view>
#include <vector>

namespace nx::vms_server_plugins::analytics::sample {

namespace {

constexpr std::string_view kPlateEventKindPrefix = "lpr";

// The declared types, in the order the host shows them; the fallback of each list last.
const DeclaredType kEventTypes[] = {
    {"evt_abandon", "Illegal Dumping"},
    {"evt_animal", "Animal Detection"},
    {"evt_body_gaze", "Intentional Body Gaze Detector"},
    {"evt_crowd", "Crowd Detection"},
    {"evt_fallen", "Fallen Person Detection"},
    {"evt_fence", "Virtual Fence"},
    {"evt_fire", "Fire Detection"},
    {"evt_hand_intrusion", "Hand & Foot Intrusion"},
    {"evt_illegal_parking", "Illegal Parking"},
    {"evt_intrusion", "Intrusion Detection"},
    {"evt_loitering", "Loitering Person"},
    {"evt_lpr", "LPR"},
    {"evt_no_helmet", "Helmet Not Wearing"},
    {"evt_no_vest", "Safety-Vest Not Wearing"},
    {"evt_occupancy", "Occupancy Counting"},
    {"evt_people_counting", "People Counting"},
    {"evt_prolonged_stay", "Human Prolonged Stay"},
    {"evt_ptz_tracking", "PTZ Tracking"},
    {"evt_stay_go", "Stay & Go"},
    {"evt_stopping", "Stopping Detection"},
    {"evt_tailgating", "Tailgating"},
    {"evt_threat", "Imminent Threat"},
    {"evt_vehicle_counting", "Vehicle Counting"},
    {"evt_violence", "Violence Detection"},
    {"evt_zone_occupancy", "Zone Counting"},
    {"evt_zqk", "Project(ZQK)"},
    {"evt_unregistered", "Event"},
};

const DeclaredType kObjectTypes[] = {
    {"obj_person", "person"},
    {"obj_fallen", "fallen"},
    {"obj_nohelmet", "no-helmet"},
    {"obj_novest", "no-vest"},
    {"obj_animal", "animal"},
    {"obj_bike", "bike"},
    {"obj_car", "car"},
    {"obj_lp", "lp"},
    {"obj_fire", "fire"},
    {"obj_abandoned", "abandoned"},
    {"obj_violence", "violence"},
    {"obj_counter", "counter"},
    {"obj_unregistered", "object"},
};

// The server's event kinds use underscores and keep them in the id; its object classes use
// hyphens, which the ids drop. The two vocabularies are therefore kept apart, not derived
// from one another. Every kind beginning with "lpr" maps to "evt_lpr" besides these.
const TypeMapping kEventKinds[] = {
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
};

const TypeMapping kObjectClasses[] = {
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
};

/**
 * Full ids by the server's name, built once: a look-up then compares bytes and allocates
 * nothing, which matters since every object of every message takes one. The names are kept
 * by their length, so that a look-up compares a name with the few of its length only, in the
 * order they were given.
 */
class TypeIdTable
{
public:
    explicit TypeIdTable(Catalogue<TypeMapping> mappings)
    {
        for (const TypeMapping& mapping: mappings)
            m_byLength[bucketOf(mapping.name)].push_back({mapping.name, typeId(mapping.suffix)});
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

const TypeIdTable& eventTypeIds()
{
    static const TypeIdTable table(eventKindMappings());
    return table;
}

const TypeIdTable& objectTypeIds()
{
    static const TypeIdTable table(objectClassMappings());
    return table;
}

// One line an entry, in the layout the host has always been given.
void appendTypeList(std::string& text, const char* listName, Catalogue<DeclaredType> types)
{
    text += "    \"";
    text += listName;
    text += "\": [\n";
    for (const DeclaredType& type: types)
    {
        text += "        {\"id\": \"";
        text += typeId(type.suffix);
        text += "\", \"name\": \"";
        text += type.name;
        text += &type == &types.back() ? "\"}\n" : "\"},\n";
    }
    text += "    ]";
}

} // namespace

std::string typeId(std::string_view suffix)
{
    std::string id(kTypeIdPrefix);
    id += suffix;
    return id;
}

Catalogue<DeclaredType> declaredEventTypes()
{
    return kEventTypes;
}

Catalogue<DeclaredType> declaredObjectTypes()
{
    return kObjectTypes;
}

Catalogue<TypeMapping> eventKindMappings()
{
    return kEventKinds;
}

Catalogue<TypeMapping> objectClassMappings()
{
    return kObjectClasses;
}

const std::string& deviceAgentManifest()
{
    static const std::string manifest = []()
    {
        std::string text = "{\n";
        appendTypeList(text, "eventTypes", declaredEventTypes());
        text += ",\n";
        appendTypeList(text, "objectTypes", declaredObjectTypes());
        text += "\n}\n";
        return text;
    }();
    return manifest;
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
