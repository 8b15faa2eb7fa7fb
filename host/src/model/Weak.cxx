/*
 * Implements reference counting with weak references. An OWeakObject has a separate WeakControl,
 * which carries the strong count and outlives the object while weak references hold it. The last
 * strong release deletes the object, whose destructor gives up its own hold; the last drop deletes
 * the control. WeakReferenceHelper asks the control for a strong reference and gets an empty one
 * once the object is going away.
 */
#include <korvel/model/Weak.hxx>

#include <utility>

namespace korvel::model
{
void WeakControl::drop() noexcept
{
    if (holders.fetch_sub(1, std::memory_order_acq_rel) == 1)
        delete this;
}

Reference<XInterface> WeakControl::lock() noexcept
{
    std::int32_t count = strong.load(std::memory_order_relaxed);
    // Never raise a count that reached zero: that object is being destroyed.
    while (count > 0)
    {
        // A failed exchange reloads count, so the loop tests the fresh value for zero. On success
        // the count is already raised, hence NO_ACQUIRE.
        if (strong.compare_exchange_weak(count, count + 1, std::memory_order_acq_rel,
                                         std::memory_order_relaxed))
            return Reference<XInterface>(identity, NO_ACQUIRE);
    }
    return {};
}

OWeakObject::OWeakObject() : m_control(new WeakControl)
{
    // Takes the same path through XWeak as queryInterface, so both give one address as the
    // object's identity.
    m_control->identity = static_cast<XInterface*>(static_cast<XWeak*>(this));
}

OWeakObject::~OWeakObject()
{
    m_control->drop();
}

XInterface* OWeakObject::queryInterface(Type const& type) noexcept
{
    if (type == typeOf<XInterface>() || type == typeOf<XWeak>())
        return static_cast<XWeak*>(this);
    return nullptr;
}

void OWeakObject::acquire() noexcept
{
    m_control->strong.fetch_add(1, std::memory_order_relaxed);
}

void OWeakObject::release() noexcept
{
    if (m_control->strong.fetch_sub(1, std::memory_order_acq_rel) == 1)
        delete this;
}

WeakReferenceHelper::WeakReferenceHelper(Reference<XInterface> const& object) noexcept
{
    if (XWeak* weak = Reference<XWeak>::query(object.get()))
    {
        m_control = weak->queryAdapter();
        m_control->hold();
    }
}

WeakReferenceHelper::WeakReferenceHelper(WeakReferenceHelper const& other) noexcept
{
    std::lock_guard lock(other.m_mutex);
    m_control = other.m_control;
    if (m_control)
        m_control->hold();
}

WeakReferenceHelper& WeakReferenceHelper::operator=(WeakReferenceHelper const& other) noexcept
{
    if (this == &other)
        return *this;
    // The two mutexes are taken one after the other and not together, so two threads assigning in
    // opposite directions cannot deadlock. The hold is taken while other is still locked, or the
    // control could be deleted in between.
    WeakControl* control;
    {
        std::lock_guard lock(other.m_mutex);
        control = other.m_control;
        if (control)
            control->hold();
    }
    WeakControl* old;
    {
        std::lock_guard lock(m_mutex);
        old = std::exchange(m_control, control);
    }
    if (old)
        old->drop();
    return *this;
}

WeakReferenceHelper::~WeakReferenceHelper()
{
    clear();
}

Reference<XInterface> WeakReferenceHelper::get() const noexcept
{
    std::lock_guard lock(m_mutex);
    // The mutex keeps clear() in another thread from dropping the control while lock() uses it.
    return m_control ? m_control->lock() : Reference<XInterface>();
}

void WeakReferenceHelper::clear() noexcept
{
    WeakControl* old;
    {
        std::lock_guard lock(m_mutex);
        old = std::exchange(m_control, nullptr);
    }
    if (old)
        old->drop();
}
} // namespace korvel::model
