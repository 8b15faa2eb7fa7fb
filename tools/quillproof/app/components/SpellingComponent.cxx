/*
 * Loads a spelling library, creates its service through a fixed factory symbol and holds the
 * references to it together with the library they depend on, so that both are let go in the right
 * order.
 */
#include "components/SpellingComponent.hxx"

#include <utility>

namespace quillproof
{
namespace
{
constexpr char const FACTORY[] = "lingucomponent_Nuspell_get_implementation";
} // namespace

std::filesystem::path spellingComponentPath()
{
    return componentPath("QUILLPROOF_SPELLING_COMPONENT", QUILLPROOF_DEFAULT_SPELLING_COMPONENT);
}

SpellingComponent SpellingComponent::load(std::filesystem::path const& library)
{
    SpellingComponent component(ComponentLibrary::open(library));
    ComponentLibrary const& opened = component.m_library;
    // Declared after `component`, so if the query throws, this reference is released before the
    // component's destructor closes the library.
    auto const instance = opened.create(FACTORY);
    component.m_speller =
        queryComponent<korvel::linguistic2::XSpellChecker>(instance, opened, "XSpellChecker");
    // Optional: only for telling the service's name.
    component.m_serviceInfo =
        korvel::model::Reference<korvel::lang::XServiceInfo>(instance, korvel::model::Query);
    return component;
}

SpellingComponent::SpellingComponent(SpellingComponent&& other) noexcept
    : m_library(std::move(other.m_library)), m_speller(std::move(other.m_speller)),
      m_serviceInfo(std::move(other.m_serviceInfo))
{
}

SpellingComponent::~SpellingComponent()
{
    unload();
}

std::string SpellingComponent::implementationName() const
{
    // Empty when the service offers no XServiceInfo, and again after unload().
    return m_serviceInfo.is() ? m_serviceInfo->getImplementationName().toStdUtf8() : std::string();
}

void SpellingComponent::unload() noexcept
{
    m_speller.clear();
    m_serviceInfo.clear();
    m_library.close();
}
} // namespace quillproof
