#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace nx::vms_server_plugins::analytics::sample {

/**
 * The analytics types the device agents declare to the host, and the translation of the
 * analytics server's names into them. All of it is constant data: safe on any thread.
 */

/** Type ids of the two kinds that the mappings fall back to, and of the counter object. */
inline constexpr char kUnregisteredEventTypeId[] = "zelvaron.plugin.evt_unregistered";
inline constexpr char kUnregisteredObjectTypeId[] = "zelvaron.plugin.obj_unregistered";
inline constexpr char kCounterObjectTypeId[] = "zelvaron.plugin.obj_counter";

/** Every declared id is this and a suffix. */
inline constexpr std::string_view kTypeIdPrefix = "zelvaron.plugin.";

/** "zelvaron.plugin." + the suffix. */
std::string typeId(std::string_view suffix);

/** A type the device agents declare: the id's suffix and the name the host shows. */
struct DeclaredType
{
    std::string_view suffix;
    std::string_view name;
};

/** One name of the analytics server and the suffix of the id it maps to. */
struct TypeMapping
{
    std::string_view name;
    std::string_view suffix;
};

/** A constant table of the catalogue, alive for the whole process. */
template <class Entry>
class Catalogue
{
public:
    template <std::size_t size>
    constexpr Catalogue(const Entry (&entries)[size]): m_begin(entries), m_size(size)
    {}

    const Entry* begin() const { return m_begin; }
    const Entry* end() const { return m_begin + m_size; }
    std::size_t size() const { return m_size; }
    const Entry& back() const { return m_begin[m_size - 1]; }

private:
    const Entry* m_begin;
    std::size_t m_size;
};

/**
 * The declared types in the order the host shows them, the fallback type of each list
 * (kUnregisteredEventTypeId, kUnregisteredObjectTypeId) last: 27 event types and 13 object
 * types. Every id the mappings below can give is declared; "evt_ptz_tracking" is declared
 * although nothing produces it.
 */
Catalogue<DeclaredType> declaredEventTypes();
Catalogue<DeclaredType> declaredObjectTypes();

/** The exact names eventTypeIdFor() and objectTypeIdFor() map, in the server's order. */
Catalogue<TypeMapping> eventKindMappings();
Catalogue<TypeMapping> objectClassMappings();

/**
 * The device-agent manifest, made of the declared types: one JSON object with exactly the
 * members "eventTypes" and "objectTypes", each entry an "id" and a "name", one entry a line.
 * Built once; the same text on every call.
 */
const std::string& deviceAgentManifest();

/**
 * The event type id for an event kind (the message's "source"). Exact, case-sensitive
 * comparison of the whole kind, except that every kind beginning with "lpr" is a plate
 * event. Total: an unknown or empty kind gives kUnregisteredEventTypeId. The kind is compared
 * as bytes, an embedded zero included. The id is a constant that lives as long as the
 * process; finding it allocates nothing.
 */
const std::string& eventTypeIdFor(std::string_view eventKind);

/**
 * The object type id for an object class (an entry's "class"). Exact, case-sensitive
 * comparison of the whole class. Total: an unknown or empty class gives
 * kUnregisteredObjectTypeId. Lifetime and cost as for eventTypeIdFor().
 */
const std::string& objectTypeIdFor(std::string_view objectClass);

} // namespace nx::vms_server_plugins::analytics::sample
