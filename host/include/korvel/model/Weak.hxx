// OWeakObject and WeakReferenceHelper: reference counting with weak references.
//
// An OWeakObject starts with a count of 0; whoever creates it takes the first
// reference (`Reference<X> r(new Impl)`), and the last release() deletes it.
// The strong count lives in a small control block that the object and its weak
// references share, so a weak reference can outlive the object:
//
//   WeakReferenceHelper weak(Reference<XInterface>(object));
//   if (Reference<XInterface> strong = weak.get()) ...   // empty once gone
//
// get() raises the strong count only if it is not already zero (a
// compare-and-swap loop), so a get() racing the last release() either wins a
// live reference or gets an empty one; it never revives a dying object nor
// touches freed memory. acquire/release/get are safe on any thread.
#pragma once

#include <korvel/hostapi.hxx>
#include <korvel/model/Reference.hxx>
#include <korvel/model/XInterface.hxx>

#include <atomic>
#include <cstdint>
#include <mutex>

namespace korvel::model
{
// Shared by an object and its weak references; freed by the last of them.
struct KORVEL_HOST_API WeakControl
{
    std::atomic<std::int32_t> strong{0};
    std::atomic<std::int32_t> holders{1};
    XInterface* identity = nullptr;

    void hold() noexcept { holders.fetch_add(1, std::memory_order_relaxed); }
    void drop() noexcept;
    // A strong reference to the object, or empty when its count reached zero.
    Reference<XInterface> lock() noexcept;
};

class KORVEL_HOST_API XWeak : public XInterface
{
public:
    KORVEL_INTERFACE(XWeak, XInterface, "korvel.model.XWeak")
    // The object's control block, borrowed; call hold() to keep it.
    virtual WeakControl* queryAdapter() noexcept = 0;

protected:
    ~XWeak() override;
};

class KORVEL_HOST_API OWeakObject : public XWeak
{
public:
    OWeakObject();
    OWeakObject(OWeakObject const&) = delete;
    OWeakObject& operator=(OWeakObject const&) = delete;

    XInterface* queryInterface(Type const& type) noexcept override;
    void acquire() noexcept override;
    void release() noexcept override;
    WeakControl* queryAdapter() noexcept override { return m_control; }

    // The current strong count; for tests and diagnostics only.
    std::int32_t refCount() const noexcept
    {
        return m_control->strong.load(std::memory_order_relaxed);
    }

protected:
    ~OWeakObject() override;

private:
    WeakControl* m_control;
};

class KORVEL_HOST_API WeakReferenceHelper
{
public:
    WeakReferenceHelper() noexcept = default;
    // From any facet of an object that offers XWeak; empty otherwise.
    explicit WeakReferenceHelper(Reference<XInterface> const& object) noexcept;
    WeakReferenceHelper(WeakReferenceHelper const& other) noexcept;
    WeakReferenceHelper& operator=(WeakReferenceHelper const& other) noexcept;
    ~WeakReferenceHelper();

    Reference<XInterface> get() const noexcept;
    void clear() noexcept;

private:
    // get() and clear() may race (a notification beside a disposing call):
    // the lock keeps the control block alive while get() uses it.
    mutable std::mutex m_mutex;
    WeakControl* m_control = nullptr;
};
} // namespace korvel::model
