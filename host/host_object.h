#pragma once

#include <atomic>
#include <memory>

#include <nx/sdk/ref_countable.h>

namespace zelvaron::host {

/**
 * How many objects of one host session are alive. The session hands its objects to the plug-in
 * and, once it has released everything itself, reads this to see whether the plug-in still holds
 * any of them. Shared, so that an object outliving its session still has a counter to decrement.
 */
using LiveObjectCounter = std::shared_ptr<std::atomic<int>>;

inline LiveObjectCounter makeLiveObjectCounter()
{
    return std::make_shared<std::atomic<int>>(0);
}

/**
 * Base of every reference-counted object the host creates and hands to the plug-in. Counts
 * itself in the session's counter for as long as it lives; a null counter counts nothing.
 */
template<class InterfaceType>
class HostObject: public nx::sdk::RefCountable<InterfaceType>
{
protected:
    explicit HostObject(LiveObjectCounter counter): m_counter(std::move(counter))
    {
        if (m_counter)
            m_counter->fetch_add(1);
    }

    ~HostObject() override
    {
        if (m_counter)
            m_counter->fetch_sub(1);
    }

private:
    const LiveObjectCounter m_counter;
};

} // namespace zelvaron::host
