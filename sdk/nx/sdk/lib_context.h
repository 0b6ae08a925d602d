#pragma once

#include <mutex>
#include <string>

#include <nx/sdk/i_lib_context.h>
#include <nx/sdk/ptr.h>

namespace nx::sdk {

/** The library's context object: a name (first "unnamed_lib_context") and a registry. */
class LibContext: public ILibContext
{
public:
    const char* name() const override;
    void setName(const char* name) override;
    IRefCountableRegistry* refCountableRegistry() const override;
    void setRefCountableRegistry(IRefCountableRegistry* registry) override;

private:
    mutable std::mutex m_mutex;
    std::string m_name = "unnamed_lib_context";
    Ptr<IRefCountableRegistry> m_registry;
};

/** The one context of this library, created on the first call; never destroyed. */
LibContext& libContext();

} // namespace nx::sdk
