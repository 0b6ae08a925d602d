/*
 * Checks the manifest text, the tables of declared types and the two name-to-id functions against
 * one another and against expectations written out here. The manifest tests parse the text and
 * compare it with the tables entry by entry, then pin its bytes. The catalogue tests tie the
 * mapping tables to the declared types, and the last two feed names to the functions and look the
 * resulting ids up in the parsed manifest. The tests share only constant data, so their order does
 * not matter.
 */
#include "translation/type_catalogue.h"

#include <cstdint>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace nx::vms_server_plugins::analytics::sample {
namespace {

// Insertion-ordered, so that the order of the members is checked too.
nlohmann::ordered_json manifest()
{
    return nlohmann::ordered_json::parse(deviceAgentManifest());
}

// The set drops order and repeats, so it serves only to ask whether an id is declared; a list
// missing from the manifest makes at() throw.
std::set<std::string> declaredIds(const char* listName)
{
    std::set<std::string> ids;
    // Held in a local because the loop walks a reference into it; a temporary in the range
    // expression could be destroyed before the first entry is read.
    const nlohmann::ordered_json parsed = manifest();
    for (const auto& entry: parsed.at(listName))
        ids.insert(entry.at("id").get<std::string>());
    return ids;
}

void expectListOf(const nlohmann::ordered_json& list, Catalogue<DeclaredType> declared)
{
    ASSERT_TRUE(list.is_array());
    // Equal sizes keep list[i++] within the array and leave no surplus entry at its end unnoticed.
    ASSERT_EQ(list.size(), declared.size());
    std::size_t i = 0;
    for (const DeclaredType& type: declared)
    {
        SCOPED_TRACE(std::string(type.suffix));
        const auto& entry = list[i++];
        ASSERT_TRUE(entry.is_object());
        std::vector<std::string> memberNames;
        for (const auto& member: entry.items())
            memberNames.push_back(member.key());
        // A vector rather than a set, so "name" before "id" fails as well. The extra parentheses
        // keep the comma inside the braces from splitting the macro's arguments.
        EXPECT_EQ(memberNames, (std::vector<std::string>{"id", "name"}));
        EXPECT_EQ(entry.at("id"), typeId(type.suffix));
        EXPECT_EQ(entry.at("name"), std::string(type.name));
    }
}

/** FNV-1a, 64 bits: a fingerprint of the bytes. */
std::uint64_t fingerprint(const std::string& text)
{
    std::uint64_t hash = 14695981039346656037ULL;
    // Read as unsigned char, because a signed byte above 0x7F would be sign-extended and change
    // the upper bits of the hash too. The product wraps modulo 2^64, which is well defined for an
    // unsigned type.
    for (const unsigned char byte: text)
        hash = (hash ^ byte) * 1099511628211ULL;
    return hash;
}

TEST(DeviceAgentManifest, ListsTheDeclaredTypesInTheirOrderAndNothingElse)
{
    const nlohmann::ordered_json parsed = manifest();
    ASSERT_TRUE(parsed.is_object());
    std::vector<std::string> memberNames;
    for (const auto& member: parsed.items())
        memberNames.push_back(member.key());
    EXPECT_EQ(memberNames, (std::vector<std::string>{"eventTypes", "objectTypes"}));

    expectListOf(parsed["eventTypes"], declaredEventTypes());
    expectListOf(parsed["objectTypes"], declaredObjectTypes());
}

// The host keeps what a camera's agent declared by this text: a change of a single byte (an
// entry, its order, the layout) must be a deliberate one, made together with these figures.
TEST(DeviceAgentManifest, KeepsItsBytes)
{
    EXPECT_EQ(deviceAgentManifest().size(), 2958U);
    // Swapping two entries keeps the size at 2958 but moves bytes, and the hash depends on their
    // order.
    EXPECT_EQ(fingerprint(deviceAgentManifest()), 0x658359db17a87b4cULL);
    // Equal addresses show that both calls return the same string object, not two equal ones.
    EXPECT_EQ(&deviceAgentManifest(), &deviceAgentManifest());
}

TEST(TypeCatalogue, IdsAreUniqueAndEachListEndsWithItsFallback)
{
    const struct
    {
        const char* list;
        Catalogue<DeclaredType> declared;
        std::size_t size;
        const char* fallback;
    } cases[] = {
        {"events", declaredEventTypes(), 27, kUnregisteredEventTypeId},
        {"objects", declaredObjectTypes(), 13, kUnregisteredObjectTypeId},
    };
    for (const auto& c: cases)
    {
        SCOPED_TRACE(c.list);
        std::set<std::string> ids;
        for (const DeclaredType& type: c.declared)
            EXPECT_TRUE(ids.insert(typeId(type.suffix)).second) << type.suffix;
        EXPECT_EQ(ids.size(), c.size);
        EXPECT_EQ(typeId(c.declared.back().suffix), c.fallback);
    }
    EXPECT_EQ(declaredIds("objectTypes").count(kCounterObjectTypeId), 1U);
}

// Every name maps to a declared id, and every declared type but the fallbacks and the one
// kept for the host's sake is what some name maps to: no mapping points past the manifest,
// and no declared type is left that nothing can produce by mistake.
TEST(TypeCatalogue, EveryMappedIdIsDeclaredAndEveryDeclaredIdIsReached)
{
    const struct
    {
        const char* list;
        Catalogue<TypeMapping> mappings;
        Catalogue<DeclaredType> declared;
        const std::string& (*map)(std::string_view);
        // Declared ids that the mapping table need not give: the fallback, the plate id that the
        // "lpr" prefix yields, and the id nothing produces. For events that leaves 27 - 3 = 24 ids
        // the table must reach, for objects 13 - 1 = 12.
        std::set<std::string> reachedOtherwise;
    } cases[] = {
        {"events", eventKindMappings(), declaredEventTypes(), &eventTypeIdFor,
            {kUnregisteredEventTypeId, typeId("evt_lpr"), typeId("evt_ptz_tracking")}},
        {"objects", objectClassMappings(), declaredObjectTypes(), &objectTypeIdFor,
            {kUnregisteredObjectTypeId}},
    };
    for (const auto& c: cases)
    {
        SCOPED_TRACE(c.list);
        std::set<std::string> declared;
        for (const DeclaredType& type: c.declared)
            declared.insert(typeId(type.suffix));
        std::set<std::string> reached = c.reachedOtherwise;
        for (const TypeMapping& mapping: c.mappings)
        {
            SCOPED_TRACE(std::string(mapping.name));
            const std::string id = c.map(mapping.name);
            // The function must agree with the row: if one name stood in two rows with different
            // suffixes, at least one of them would fail here.
            EXPECT_EQ(id, typeId(mapping.suffix));
            EXPECT_EQ(declared.count(id), 1U);
            reached.insert(id);
        }
        // Compares both ways: an id found only in declared has no source, and one found only in
        // reached is not declared.
        EXPECT_EQ(reached, declared);
    }
}

TEST(EventTypeIdFor, MapsExactKindsAndThePlatePrefixToDeclaredIds)
{
    // "lp" is shorter than the prefix, and " lpr" and "xlpr" do not begin with it, so all three
    // fall back, while "lprx" shows that no separator is needed after it.
    const struct
    {
        const char* kind;
        const char* suffix;
    } cases[] = {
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
        // The one prefix rule.
        {"lpr", "evt_lpr"},
        {"lpr_blacklist", "evt_lpr"},
        {"lprx", "evt_lpr"},
        {"LPR", "evt_unregistered"},
        {"lp", "evt_unregistered"},
        {"xlpr", "evt_unregistered"},
        {" lpr", "evt_unregistered"},
        // Whole-text, case-sensitive comparison.
        {"Intrusion", "evt_unregistered"},
        {"intrusion ", "evt_unregistered"},
        {"", "evt_unregistered"},
        {"no-helmet", "evt_unregistered"},
        {"ptz_tracking", "evt_unregistered"},
        {"abandoned", "evt_unregistered"},
    };
    const std::set<std::string> declared = declaredIds("eventTypes");
    for (const auto& c: cases)
    {
        SCOPED_TRACE(c.kind);
        const std::string id = eventTypeIdFor(c.kind);
        // The prefix is spelled out instead of calling typeId(), so a change to it shows up here.
        EXPECT_EQ(id, std::string("zelvaron.plugin.") + c.suffix);
        EXPECT_EQ(declared.count(id), 1U);
    }
}

// Classes and event kinds differ in spelling: "no-helmet" and "abandoned" are classes, whereas
// "no_helmet" and "abandon" are event kinds and fall back here. "human" and "person" share one id.
TEST(ObjectTypeIdFor, MapsExactClassesToDeclaredIds)
{
    const struct
    {
        const char* objectClass;
        const char* suffix;
    } cases[] = {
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
        {"Person", "obj_unregistered"},
        {"no_helmet", "obj_unregistered"},
        {"face", "obj_unregistered"},
        {"abandon", "obj_unregistered"},
        {"", "obj_unregistered"},
        {"car ", "obj_unregistered"},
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
