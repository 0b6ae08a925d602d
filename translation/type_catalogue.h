#pragma once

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

/**
 * The device-agent manifest: one JSON object with exactly the members "eventTypes" (27
 * entries) and "objectTypes" (13 entries), each entry an "id" and a "name". Every id that the
 * mappings below can return is declared in it; "zelvaron.plugin.evt_ptz_tracking" is declared
 * although nothing produces it.
 */
extern const char kDeviceAgentManifest[];

/** kDeviceAgentManifest as text; the same on every call. */
std::string deviceAgentManifest();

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
