#pragma once

#include <mutex>
#include <unordered_set>

#include <nx/sdk/i_lib_context.h>

#include "host/host_object.h"

namespace zelvaron::host {

/**
 * The registry the host gives a library's context, so that the library can tell which of its
 * reference-counted objects exist. After the host has released everything it was given, any
 * object still registered is a reference somebody forgot. Called from any of the plug-in's
 * threads. A library that never reports to it simply shows no live objects.
 */
class RefCountableRegistry: public HostObject<nx::sdk::IRefCountableRegistry>
{
public:
    explicit RefCountableRegistry(LiveObjectCounter counter): HostObject(std::move(counter)) {}

    void notifyCreated(const nx::sdk::IRefCountable* object, int refCount) override;

    /** An object that was never registered is ignored: it may predate the registry. */
    void notifyDestroyed(const nx::sdk::IRefCountable* object, int refCount) override;

    int liveObjectCount() const;

private:
    mutable std::mutex m_mutex;
    std::unordered_set<const nx::sdk::IRefCountable*> m_live;
};

} // namespace zelvaron::host
