// XInterface: the root of every host interface, and the type names that make
// interface lookup work across shared libraries.
//
// An interface is looked up by its dotted type name, not by C++ run-time type
// information, so a component loaded with dlopen and the host agree on every
// interface even though each library is built on its own. Each interface
// declares its name and its one base interface with KORVEL_INTERFACE:
//
//   class KORVEL_HOST_API XFoo : public korvel::model::XInterface
//   {
//   public:
//       KORVEL_INTERFACE(XFoo, korvel::model::XInterface, "korvel.demo.XFoo")
//       virtual void foo() = 0;
//   protected:
//       ~XFoo() override;   // defined in the host library: one vtable, one typeinfo
//   };
#pragma once

#include <korvel/hostapi.hxx>

#include <string_view>
#include <type_traits>

namespace korvel::model
{
// An interface type, identified by its dotted name.
struct Type
{
    std::string_view name;
    friend bool operator==(Type const& a, Type const& b) noexcept { return a.name == b.name; }
};

template <class Ifc> Type typeOf() noexcept
{
    return Type{Ifc::TYPE_NAME};
}

#define KORVEL_INTERFACE(Self, Base, Name)                                                         \
    using BaseInterface = Base;                                                                    \
    static constexpr std::string_view TYPE_NAME = Name;

class KORVEL_HOST_API XInterface
{
public:
    using BaseInterface = void;
    static constexpr std::string_view TYPE_NAME = "korvel.model.XInterface";

    // Gives a pointer to the facet of this object that implements `type`, or
    // null. The pointer is borrowed: no reference count is taken, so the caller
    // must hold a reference to the object while it uses the result (Reference
    // does this for you). Never throws.
    virtual XInterface* queryInterface(Type const& type) noexcept = 0;
    virtual void acquire() noexcept = 0;
    virtual void release() noexcept = 0;

protected:
    XInterface() = default;
    XInterface(XInterface const&) = default;
    XInterface& operator=(XInterface const&) = default;
    virtual ~XInterface();
};

// Finds `type` among Ifc and its base interfaces; `object` is the Ifc facet.
template <class Ifc> XInterface* queryFacet(Ifc* object, Type const& type) noexcept
{
    if (type.name == Ifc::TYPE_NAME)
        return object;
    if constexpr (!std::is_void_v<typename Ifc::BaseInterface>)
        return queryFacet<typename Ifc::BaseInterface>(object, type);
    else
        return nullptr;
}
} // namespace korvel::model
