// Loading the checker library the way the office suite does: dlopen, the one
// exported factory, then interface queries on the object it returns.
//
//   Component component = Component::load(componentPath());   // throws ComponentError
//   component.proofreader()->doProofreading(...);
//   component.unload();   // or let the destructor do it
//
// The component's code lives in the library, so every reference to its
// objects, and every host value it made (sequences among them), must be gone
// before the library is closed: unload() releases the references first, then
// calls dlclose. Callers copy results into their own types.
#pragma once

#include <korvel/beans/PropertyValue.hxx>
#include <korvel/lang/Locale.hxx>
#include <korvel/linguistic2/Proofreading.hxx>
#include <korvel/model/Reference.hxx>

#include <filesystem>
#include <stdexcept>
#include <string>

namespace quillproof
{
// A library that cannot be loaded or does not offer what the host needs.
class ComponentError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// QUILLPROOF_COMPONENT when set; else, for an installed program, the library in
// ../lib/quillproof beside it; else the library built with quillproof.
std::filesystem::path componentPath();

class Component
{
public:
    static Component load(std::filesystem::path const& library);

    Component(Component&& other) noexcept;
    Component& operator=(Component&&) = delete;
    Component(Component const&) = delete;
    ~Component();

    korvel::model::Reference<korvel::linguistic2::XProofreader> const& proofreader() const
    {
        return m_proofreader;
    }
    korvel::model::Reference<korvel::beans::XPropertyAccess> const& properties() const
    {
        return m_properties;
    }
    korvel::model::Reference<korvel::linguistic2::XLinguServiceEventBroadcaster> const&
    broadcaster() const
    {
        return m_broadcaster;
    }
    std::string implementationName() const;

    // Releases every reference, then closes the library. Idempotent.
    void unload() noexcept;

private:
    Component() = default;

    void* m_library = nullptr;
    korvel::model::Reference<korvel::linguistic2::XProofreader> m_proofreader;
    korvel::model::Reference<korvel::beans::XPropertyAccess> m_properties;
    korvel::model::Reference<korvel::linguistic2::XLinguServiceEventBroadcaster> m_broadcaster;
    korvel::model::Reference<korvel::lang::XServiceInfo> m_serviceInfo;
};
} // namespace quillproof
