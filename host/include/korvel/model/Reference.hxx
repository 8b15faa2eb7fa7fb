// Reference<X>: a counted reference to a host interface.
//
//   Reference<XProofreader> checker(factoryResult, Query);   // empty if no such facet
//   if (checker.is())
//       checker->doProofreading(...);
//
// Holding a Reference keeps the object alive; copies count separately. A
// failed query gives an empty reference, never an exception. Equality is
// object identity: the same pointer, or the same XInterface facet when each
// side is asked for it. A Reference is no more thread-safe than an int: share
// the object, not one Reference variable, between threads.
#pragma once

#include <korvel/model/XInterface.hxx>

#include <cstddef>
#include <functional>
#include <type_traits>
#include <utility>

namespace korvel::model
{
enum QueryTag
{
    Query
};
// The pointer handed over already carries one count, which the Reference takes.
enum NoAcquire
{
    NO_ACQUIRE
};

template <class X> class Reference
{
public:
    Reference() noexcept = default;
    Reference(std::nullptr_t) noexcept {}
    Reference(X* object) noexcept : m_object(object) { acquire(); }
    Reference(X* object, NoAcquire) noexcept : m_object(object) {}
    Reference(Reference const& other) noexcept : m_object(other.m_object) { acquire(); }
    Reference(Reference&& other) noexcept : m_object(std::exchange(other.m_object, nullptr)) {}
    template <class Y, class = std::enable_if_t<std::is_convertible_v<Y*, X*>>>
    Reference(Reference<Y> const& other) noexcept : m_object(other.get())
    {
        acquire();
    }
    // Asks `other` for the X facet; empty when it has none.
    template <class Y> Reference(Reference<Y> const& other, QueryTag) noexcept
    {
        m_object = query(other.get());
        acquire();
    }
    Reference(XInterface* other, QueryTag) noexcept : m_object(query(other)) { acquire(); }
    ~Reference() { releaseHeld(); }

    Reference& operator=(Reference const& other) noexcept
    {
        Reference copy(other);
        std::swap(m_object, copy.m_object);
        return *this;
    }
    // Leaves `other` empty and releases the old object now, not whenever
    // `other` happens to die.
    Reference& operator=(Reference&& other) noexcept
    {
        Reference moved(std::move(other));
        std::swap(m_object, moved.m_object);
        return *this;
    }

    X* get() const noexcept { return m_object; }
    X* operator->() const noexcept { return m_object; }
    bool is() const noexcept { return m_object != nullptr; }
    explicit operator bool() const noexcept { return is(); }
    void clear() noexcept
    {
        releaseHeld();
        m_object = nullptr;
    }
    void set(X* object) noexcept { *this = Reference(object); }

    // The X facet of `object`, borrowed (no count taken), or null.
    static X* query(XInterface* object) noexcept
    {
        if (!object)
            return nullptr;
        return static_cast<X*>(object->queryInterface(typeOf<X>()));
    }

private:
    void acquire() noexcept
    {
        if (m_object)
            m_object->acquire();
    }
    void releaseHeld() noexcept
    {
        if (m_object)
            m_object->release();
    }

    X* m_object = nullptr;
};

// The object's one identity pointer, or null for an empty reference.
inline XInterface* identityOf(XInterface* object) noexcept
{
    return object ? object->queryInterface(typeOf<XInterface>()) : nullptr;
}

template <class X, class Y> bool operator==(Reference<X> const& a, Reference<Y> const& b) noexcept
{
    XInterface* const pa = a.get();
    XInterface* const pb = b.get();
    if (pa == pb)
        return true;
    if (!pa || !pb)
        return false;
    return identityOf(pa) == identityOf(pb);
}
} // namespace korvel::model
