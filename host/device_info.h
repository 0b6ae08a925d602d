#pragma once

#include <string>

#include <nx/sdk/i_device_info.h>

#include "host/host_object.h"

namespace zelvaron::host {

/** The camera a device agent is asked for; immutable, so any thread may read it. */
class DeviceInfo: public HostObject<nx::sdk::IDeviceInfo>
{
public:
    DeviceInfo(LiveObjectCounter counter, std::string id, std::string name):
        HostObject(std::move(counter)), m_id(std::move(id)), m_name(std::move(name))
    {
    }

    const char* id() const override { return m_id.c_str(); }
    const char* name() const override { return m_name.c_str(); }

private:
    const std::string m_id;
    const std::string m_name;
};

} // namespace zelvaron::host
