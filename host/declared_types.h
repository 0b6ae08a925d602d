#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "host/text_map.h"

namespace zelvaron::host {

/**
 * The event and object types a device agent declares in its manifest ("eventTypes" and
 * "objectTypes", each a list of {"id", "name"}): what the server accepts from that agent and the
 * names it shows for them. Entries without a string "id" are ignored; a missing or non-string
 * "name" reads as the id itself. A manifest that is not an object, or lacks either list,
 * declares nothing of that kind.
 */
class DeclaredTypes
{
public:
    DeclaredTypes() = default;
    explicit DeclaredTypes(const nlohmann::ordered_json& deviceAgentManifest);

    bool declaresEventType(const std::string& typeId) const;
    bool declaresObjectType(const std::string& typeId) const;

    /** The declared name, or the id itself for a type the manifest does not declare. */
    std::string eventTypeName(const std::string& typeId) const;
    std::string objectTypeName(const std::string& typeId) const;

private:
    using NamesById = TextMap<std::string>;

    NamesById m_eventTypeNames;
    NamesById m_objectTypeNames;
};

} // namespace zelvaron::host
