#include "SpellingComponent.hxx"

#include <korvel/model/ComponentContext.hxx>
#include <korvel/model/Sequence.hxx>

#include <cstdlib>
#include <dlfcn.h>
#include <utility>

using korvel::model::NO_ACQUIRE;
using korvel::model::Query;
using korvel::model::Reference;
using korvel::model::XInterface;

namespace quillproof
{
namespace
{
constexpr char const FACTORY[] = "lingucomponent_Nuspell_get_implementation";

using Factory = XInterface* (*)(korvel::model::XComponentContext*,
                                korvel::model::Sequence<korvel::model::Any> const&);

std::string lastDlError()
{
    char const* text = ::dlerror();
    return text ? text : "unknown error";
}
} // namespace

std::filesystem::path spellingComponentPath()
{
    if (char const* path = std::getenv("QUILLPROOF_SPELLING_COMPONENT"); path && *path)
        return path;
    return QUILLPROOF_DEFAULT_SPELLING_COMPONENT;
}

SpellingComponent SpellingComponent::load(std::filesystem::path const& library)
{
    std::string const name = library.string();
    SpellingComponent component;
    ::dlerror();
    component.m_library = ::dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!component.m_library)
        throw ComponentError("cannot load the spelling library " + name + ": " + lastDlError());
    // POSIX guarantees that a data pointer from dlsym converts to a function pointer.
    void* const symbol = ::dlsym(component.m_library, FACTORY);
    if (!symbol)
        throw ComponentError(name + " is no spelling library: it has no entry point " + FACTORY);
    auto const factory = reinterpret_cast<Factory>(symbol);

    auto const context = korvel::model::getProcessComponentContext();
    // The factory's result carries one reference, which becomes ours.
    Reference<XInterface> const instance(factory(context.get(), {}), NO_ACQUIRE);
    if (!instance.is())
        throw ComponentError(name + ": the factory " + FACTORY + " gave no object");
    component.m_speller = Reference<korvel::linguistic2::XSpellChecker>(instance, Query);
    component.m_serviceInfo = Reference<korvel::lang::XServiceInfo>(instance, Query);
    if (!component.m_speller)
        throw ComponentError(name + ": the service does not offer XSpellChecker");
    return component;
}

SpellingComponent::SpellingComponent(SpellingComponent&& other) noexcept
    : m_library(std::exchange(other.m_library, nullptr)), m_speller(std::move(other.m_speller)),
      m_serviceInfo(std::move(other.m_serviceInfo))
{
}

SpellingComponent::~SpellingComponent()
{
    unload();
}

std::string SpellingComponent::implementationName() const
{
    return m_serviceInfo ? m_serviceInfo->getImplementationName().toStdUtf8() : std::string();
}

void SpellingComponent::unload() noexcept
{
    m_speller.clear();
    m_serviceInfo.clear();
    if (m_library)
        ::dlclose(std::exchange(m_library, nullptr));
}
} // namespace quillproof
