// WeakImplHelper<Ifc...>: the base of an object that implements host
// interfaces. It supplies reference counting and weak references
// (OWeakObject), interface lookup over the listed interfaces and their bases,
// and XTypeProvider.
//
//   class Listener : public WeakImplHelper<XChangesListener>
//   {
//       void changesOccurred(ChangesEvent const&) override;
//       void disposing(EventObject const&) override;
//   };
//
// The object's identity (its one XInterface facet) is the OWeakObject's.
#pragma once

#include <korvel/model/Sequence.hxx>
#include <korvel/model/Weak.hxx>

#include <cstdint>

namespace korvel::lang
{
class KORVEL_HOST_API XTypeProvider : public korvel::model::XInterface
{
public:
    KORVEL_INTERFACE(XTypeProvider, korvel::model::XInterface, "korvel.lang.XTypeProvider")
    virtual korvel::model::Sequence<korvel::model::Type> getTypes() = 0;
    // Kept for the interface's shape; always empty (no implementation ids).
    virtual korvel::model::Sequence<std::int8_t> getImplementationId() = 0;

protected:
    ~XTypeProvider() override;
};
} // namespace korvel::lang

namespace korvel::model
{
template <class... Ifc>
class WeakImplHelper : public OWeakObject, public korvel::lang::XTypeProvider, public Ifc...
{
public:
    XInterface* queryInterface(Type const& type) noexcept override
    {
        if (type == typeOf<XInterface>())
            return static_cast<XInterface*>(static_cast<OWeakObject*>(this));
        XInterface* found = nullptr;
        // First match wins, in the order of the template arguments.
        ((found = found ? found : queryFacet<Ifc>(static_cast<Ifc*>(this), type)), ...);
        if (found)
            return found;
        if (type == typeOf<korvel::lang::XTypeProvider>())
            return static_cast<korvel::lang::XTypeProvider*>(this);
        return OWeakObject::queryInterface(type);
    }
    void acquire() noexcept override { OWeakObject::acquire(); }
    void release() noexcept override { OWeakObject::release(); }

    Sequence<Type> getTypes() override
    {
        return Sequence<Type>{typeOf<Ifc>()..., typeOf<korvel::lang::XTypeProvider>(),
                              typeOf<XWeak>()};
    }
    Sequence<std::int8_t> getImplementationId() override { return {}; }

protected:
    ~WeakImplHelper() override = default;
};
} // namespace korvel::model
