// The spelling checker component: its library opened the way the office
// suite opens its linguistic components (ComponentLibrary.hxx), then the
// interface a host drives.
//
//   // load() throws ComponentError
//   SpellingComponent component = SpellingComponent::load(spellingComponentPath());
//   component.speller()->isValid(u"très", locale);
//   component.unload(); // or let the destructor do it
//
// As with the grammar component, every reference to the service's objects
// must be gone before the library is closed: unload() releases the
// references first, then closes the library.
//
// The speller may be used from any thread; load() and unload() belong to one.
#pragma once

#include "components/ComponentLibrary.hxx"

#include <korvel/lang/Locale.hxx>
#include <korvel/linguistic2/SpellChecking.hxx>
#include <korvel/model/Reference.hxx>

#include <filesystem>
#include <string>

namespace quillproof
{
// QUILLPROOF_SPELLING_COMPONENT when set; else, for an installed program, the
// library in ../lib/quillproof beside it; else the library built with quillproof.
std::filesystem::path spellingComponentPath();

class SpellingComponent
{
public:
    static SpellingComponent load(std::filesystem::path const& library);

    SpellingComponent(SpellingComponent&& other) noexcept;
    SpellingComponent& operator=(SpellingComponent&&) = delete;
    SpellingComponent(SpellingComponent const&) = delete;
    ~SpellingComponent();

    korvel::model::Reference<korvel::linguistic2::XSpellChecker> const& speller() const
    {
        return m_speller;
    }
    std::string implementationName() const;

    // Releases every reference, then closes the library. Idempotent.
    void unload() noexcept;

private:
    explicit SpellingComponent(ComponentLibrary library) : m_library(std::move(library)) {}

    ComponentLibrary m_library;
    korvel::model::Reference<korvel::linguistic2::XSpellChecker> m_speller;
    korvel::model::Reference<korvel::lang::XServiceInfo> m_serviceInfo;
};
} // namespace quillproof
