#include <nx/sdk/lib_context.h>

#include <utility>

#include "diagnostics/log.h"

namespace nx::sdk {

namespace {

constexpr const char* kPrintPrefix = "[nx::sdk::LibContext] ";

} // namespace

const char* LibContext::name() const
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    return m_name.c_str();
}

void LibContext::setName(const char* name)
{
    try
    {
        if (!name)
        {
            zelvaron::diagnostics::LogLine(kPrintPrefix)
                << "setName(): ERROR: null name; keeping \"" << this->name() << "\"";
            return;
        }
        std::string previous;
        {
            const std::lock_guard<std::mutex> lock(m_mutex);
            previous = std::exchange(m_name, name);
        }
        zelvaron::diagnostics::LogLine(kPrintPrefix)
            << "Renamed from \"" << previous << "\" to \"" << name << "\"";
    }
    catch (...)
    {
        // Only memory exhaustion gets here; the host must not see it.
    }
}

IRefCountableRegistry* LibContext::refCountableRegistry() const
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    return m_registry.get();
}

void LibContext::setRefCountableRegistry(IRefCountableRegistry* registry)
{
    Ptr<IRefCountableRegistry> previous = shareToPtr(registry);
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        std::swap(m_registry, previous);
    }
}

LibContext& libContext()
{
    // A static object rather than a leaked one: when the host unloads the library, the leak
    // checker would otherwise find the context unreachable.
    static LibContext context;
    return context;
}

} // namespace nx::sdk
