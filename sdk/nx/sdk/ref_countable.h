#pragma once

#include <atomic>

namespace nx::sdk {

/**
 * Implements the reference count of an interface. The object is created with a count of one
 * (the creator's reference) and deletes itself when the count reaches zero, so it must be
 * allocated with new.
 */
template <class InterfaceType>
class RefCountable: public InterfaceType
{
public:
    RefCountable(const RefCountable&) = delete;
    RefCountable& operator=(const RefCountable&) = delete;

    int addRef() const override { return m_refCount.fetch_add(1, std::memory_order_relaxed) + 1; }

    int releaseRef() const override
    {
        const int newCount = m_refCount.fetch_sub(1, std::memory_order_acq_rel) - 1;
        if (newCount == 0)
            delete this;
        return newCount;
    }

    /** For diagnostics and tests only: the count may change at any moment. */
    int refCount() const { return m_refCount.load(std::memory_order_relaxed); }

protected:
    RefCountable() = default;

private:
    mutable std::atomic<int> m_refCount{1};
};

} // namespace nx::sdk
