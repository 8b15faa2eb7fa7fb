/*
 * Turns an opened library into the three interfaces a host drives, all queried from the one object
 * its factory gives. The library handle and the references travel together through moves, and
 * every way out passes through unload(), which drops the references before the code behind them is
 * unmapped.
 */
#include "components/ComponentLoader.hxx"

#include <utility>

namespace quillproof
{
namespace
{
constexpr char const FACTORY[] = "lingucomponent_Grammalecte_get_implementation";
} // namespace

std::filesystem::path componentPath()
{
    return componentPath("QUILLPROOF_COMPONENT", QUILLPROOF_DEFAULT_COMPONENT);
}

Component Component::load(std::filesystem::path const& library)
{
    Component component(ComponentLibrary::open(library));
    ComponentLibrary const& opened = component.m_library;
    // Declared after `component`, so when a query below throws, this reference is released first
    // and only then does the destructor of `component` close the library.
    auto const instance = opened.create(FACTORY);
    component.m_proofreader =
        queryComponent<korvel::linguistic2::XProofreader>(instance, opened, "XProofreader");
    component.m_properties =
        queryComponent<korvel::beans::XPropertyAccess>(instance, opened, "XPropertyAccess");
    component.m_broadcaster = queryComponent<korvel::linguistic2::XLinguServiceEventBroadcaster>(
        instance, opened, "XLinguServiceEventBroadcaster");
    return component;
}

Component::Component(Component&& other) noexcept
    : m_library(std::move(other.m_library)), m_proofreader(std::move(other.m_proofreader)),
      m_properties(std::move(other.m_properties)), m_broadcaster(std::move(other.m_broadcaster))
{
}

Component::~Component()
{
    unload();
}

bool Component::isReachable() const
{
    // Not to be called after unload(), which clears m_properties. A property that is absent or
    // holds no bool counts as unreachable.
    for (auto const& property : m_properties->getPropertyValues())
        if (property.Name == std::u16string_view(u"IsReachable"))
            return property.Value.tryGet<bool>().value_or(false);
    return false;
}

void Component::unload() noexcept
{
    m_proofreader.clear();
    m_properties.clear();
    m_broadcaster.clear();
    m_library.close();
}
} // namespace quillproof
