// The grammar checker component: its library opened the way the office suite
// opens it (ComponentLibrary.hxx), then the interfaces a host drives.
//
//   Component component = Component::load(componentPath());   // throws ComponentError
//   component.proofreader()->doProofreading(...);
//   component.unload();   // or let the destructor do it
//
// unload() releases the references first, then closes the library; callers
// copy results into their own types (CheckedParagraph.hxx), since nothing the
// component made may outlive its library.
//
// The interfaces may be used from any thread, as the component allows; load()
// and unload() belong to one thread.
#pragma once

#include "components/ComponentLibrary.hxx"

#include <korvel/beans/PropertyValue.hxx>
#include <korvel/lang/Locale.hxx>
#include <korvel/linguistic2/Proofreading.hxx>
#include <korvel/model/Reference.hxx>

#include <filesystem>

namespace quillproof
{
// The grammar component's library: QUILLPROOF_COMPONENT when set; else, for
// an installed program, the library in ../lib/quillproof beside it; else the
// library built with quillproof (componentPath in ComponentLibrary.hxx).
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
    // The checker's own word on whether its server answers (its IsReachable
    // property, which probes the server).
    bool isReachable() const;

    // Releases every reference, then closes the library. Idempotent.
    void unload() noexcept;

private:
    explicit Component(ComponentLibrary library) : m_library(std::move(library)) {}

    ComponentLibrary m_library;
    korvel::model::Reference<korvel::linguistic2::XProofreader> m_proofreader;
    korvel::model::Reference<korvel::beans::XPropertyAccess> m_properties;
    korvel::model::Reference<korvel::linguistic2::XLinguServiceEventBroadcaster> m_broadcaster;
};
} // namespace quillproof
