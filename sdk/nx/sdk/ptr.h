#pragma once

#include <cstddef>
#include <type_traits>
#include <utility>

namespace nx::sdk {

/**
 * Counted pointer: owns one reference to a ref-countable object and releases it when it goes.
 * Constructing from a raw pointer adopts the reference that pointer carries; use shareToPtr()
 * to take a reference of one's own instead.
 */
template <class T>
class Ptr
{
public:
    Ptr() = default;
    Ptr(std::nullptr_t) {}
    explicit Ptr(T* ptr): m_ptr(ptr) {}

    Ptr(const Ptr& other): m_ptr(other.m_ptr) { addRef(); }
    Ptr(Ptr&& other) noexcept: m_ptr(other.m_ptr) { other.m_ptr = nullptr; }

    template <class U, class = std::enable_if_t<std::is_convertible_v<U*, T*>>>
    Ptr(const Ptr<U>& other): m_ptr(other.get())
    {
        addRef();
    }

    template <class U, class = std::enable_if_t<std::is_convertible_v<U*, T*>>>
    Ptr(Ptr<U>&& other) noexcept: m_ptr(other.releasePtr())
    {}

    ~Ptr() { release(); }

    Ptr& operator=(const Ptr& other)
    {
        if (other.m_ptr != m_ptr)
        {
            other.addRef();
            release();
            m_ptr = other.m_ptr;
        }
        return *this;
    }

    Ptr& operator=(Ptr&& other) noexcept
    {
        if (&other != this)
        {
            release();
            m_ptr = other.m_ptr;
            other.m_ptr = nullptr;
        }
        return *this;
    }

    /** Releases the held reference, if any, and adopts the one that ptr carries. */
    void reset(T* ptr = nullptr)
    {
        release();
        m_ptr = ptr;
    }

    /** Gives the held reference away to the caller; the Ptr becomes empty. */
    T* releasePtr()
    {
        T* const ptr = m_ptr;
        m_ptr = nullptr;
        return ptr;
    }

    T* get() const { return m_ptr; }
    T* operator->() const { return m_ptr; }
    T& operator*() const { return *m_ptr; }
    explicit operator bool() const { return m_ptr != nullptr; }

    template <class U>
    bool operator==(const Ptr<U>& other) const
    {
        return m_ptr == other.get();
    }
    template <class U>
    bool operator!=(const Ptr<U>& other) const
    {
        return m_ptr != other.get();
    }
    bool operator==(std::nullptr_t) const { return m_ptr == nullptr; }
    bool operator!=(std::nullptr_t) const { return m_ptr != nullptr; }

private:
    void addRef() const
    {
        if (m_ptr)
            m_ptr->addRef();
    }

    void release()
    {
        if (m_ptr)
            m_ptr->releaseRef();
        m_ptr = nullptr;
    }

private:
    T* m_ptr = nullptr;
};

/** Adopts the reference that ptr carries. */
template <class T>
Ptr<T> toPtr(T* ptr)
{
    return Ptr<T>(ptr);
}

/** Takes a new reference of its own to ptr, which keeps the reference it had. */
template <class T>
Ptr<T> shareToPtr(T* ptr)
{
    if (ptr)
        ptr->addRef();
    return Ptr<T>(ptr);
}

template <class T>
Ptr<T> shareToPtr(const Ptr<T>& ptr)
{
    return ptr;
}

/** Creates a new object; its one initial reference belongs to the returned Ptr. */
template <class T, class... Args>
Ptr<T> makePtr(Args&&... args)
{
    return Ptr<T>(new T(std::forward<Args>(args)...));
}

/** Asks obj for the interface I; an empty Ptr when obj is null or does not implement it. */
template <class I, class Object>
Ptr<I> queryInterfacePtr(Object* obj)
{
    if (!obj)
        return Ptr<I>();
    using Mutable = std::remove_const_t<Object>;
    return Ptr<I>(static_cast<I*>(const_cast<Mutable*>(obj)->queryInterface(I::interfaceId())));
}

template <class I, class Object>
Ptr<I> queryInterfacePtr(const Ptr<Object>& obj)
{
    return queryInterfacePtr<I>(obj.get());
}

} // namespace nx::sdk
