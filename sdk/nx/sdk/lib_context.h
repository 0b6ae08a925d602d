#pragma once

#include <mutex>
#include <string>

#include <nx/sdk/i_lib_context.h>
#include <nx/sdk/ptr.h>

namespace nx::sdk {

/**
 * The library's context object: a name (first "unnamed_lib_context") and the host's registry
 * of ref-countable objects, which the library keeps but does not report to. Thread-safe; its
 * log lines begin with "[nx::sdk::LibContext] ".
 */
class LibContext: public ILibContext
{
public:
    LibContext() = default;
    ~LibContext() override = default;

    LibContext(const LibContext&) = delete;
    LibContext& operator=(const LibContext&) = delete;

    /** Valid until the next setName(). */
    const char* name() const override;

    /** Logs the change. A null name is logged as an error and the name stays. */
    void setName(const char* name) override;

    /** No new reference: the context keeps its own until the registry is replaced. */
    IRefCountableRegistry* refCountableRegistry() const override;

    /** Takes a reference to the registry (null allowed) and releases the one kept before. */
    void setRefCountableRegistry(IRefCountableRegistry* registry) override;

private:
    mutable std::mutex m_mutex;
    std::string m_name = "unnamed_lib_context";
    Ptr<IRefCountableRegistry> m_registry;
};

/**
 * The one context of this library, created on the first call (thread-safe) and destroyed when
 * the library is unloaded or the process ends.
 */
LibContext& libContext();

} // namespace nx::sdk
