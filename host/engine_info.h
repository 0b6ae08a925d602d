/*
 * Gives an engine the host's id and name as a reference-counted object that is counted among the
 * session's live objects.
 */
#pragma once

#include <string>

#include <nx/sdk/analytics/i_engine_info.h>

#include "host/host_object.h"

namespace zelvaron::host {

/** What the host tells an engine about itself; immutable. */
class EngineInfo: public HostObject<nx::sdk::analytics::IEngineInfo>
{
public:
    EngineInfo(LiveObjectCounter counter, std::string id, std::string name):
        HostObject(std::move(counter)), m_id(std::move(id)), m_name(std::move(name))
    {
    }

    // The pointer refers to the object's own constant string, so it stays valid for as long as the
    // caller keeps the object alive.
    const char* id() const override { return m_id.c_str(); }
    const char* name() const override { return m_name.c_str(); }

private:
    const std::string m_id;
    const std::string m_name;
};

} // namespace zelvaron::host
