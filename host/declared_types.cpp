/*
 * Reads a device agent's manifest once, at construction, into two maps from type id to display
 * name, and answers every later question from those maps. Event and object types go through the
 * same two helpers but never mix, so an id declared as one kind is unknown as the other. Malformed
 * parts are skipped without an error.
 */
#include "host/declared_types.h"

namespace zelvaron::host {

namespace {

TextMap<std::string> namesById(const nlohmann::ordered_json& manifest, const char* listName)
{
    TextMap<std::string> names;
    if (!manifest.is_object())
        return names;
    const auto list = manifest.find(listName);
    if (list == manifest.end() || !list->is_array())
        return names;
    for (const auto& entry: *list)
    {
        if (!entry.is_object())
            continue;
        const auto id = entry.find("id");
        if (id == entry.end() || !id->is_string())
            continue;
        const auto name = entry.find("name");
        // The id stands in for an unusable name, so the type still gets an entry and counts as
        // declared.
        const std::string idText = id->get<std::string>();
        // The first declaration wins, as a reader of the list top to bottom would take it.
        names.emplace(
            idText, name != entry.end() && name->is_string() ? name->get<std::string>() : idText);
    }
    return names;
}

std::string nameOrId(const TextMap<std::string>& names, const std::string& typeId)
{
    const auto found = names.find(typeId);
    // An undeclared type and a declared one without a name both give back the id, so callers that
    // must tell them apart need the declares methods.
    return found == names.end() ? typeId : found->second;
}

} // namespace

DeclaredTypes::DeclaredTypes(const nlohmann::ordered_json& deviceAgentManifest):
    m_eventTypeNames(namesById(deviceAgentManifest, "eventTypes")),
    m_objectTypeNames(namesById(deviceAgentManifest, "objectTypes"))
{}

bool DeclaredTypes::declaresEventType(const std::string& typeId) const
{
    return m_eventTypeNames.count(typeId) > 0;
}

bool DeclaredTypes::declaresObjectType(const std::string& typeId) const
{
    return m_objectTypeNames.count(typeId) > 0;
}

std::string DeclaredTypes::eventTypeName(const std::string& typeId) const
{
    return nameOrId(m_eventTypeNames, typeId);
}

std::string DeclaredTypes::objectTypeName(const std::string& typeId) const
{
    return nameOrId(m_objectTypeNames, typeId);
}

} // namespace zelvaron::host
