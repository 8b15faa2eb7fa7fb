/*
 * Reads from the configuration store the locales set for one implementation within one set, and
 * leaves the caller's sequence untouched unless it returns true.
 */
#include <korvel/configuration/Store.hxx>
#include <korvel/fuzzing.hxx>
#include <korvel/lingu/LinguConfig.hxx>
#include <korvel/model/Exception.hxx>

namespace
{
constexpr std::u16string_view SERVICE_MANAGER = u"/org.quillwork.Office.Linguistic/ServiceManager/";
}

bool LinguConfig::GetLocaleListFor(OUString const& setName, OUString const& implementationName,
                                   korvel::model::Sequence<OUString>& locales) const
{
    // Fuzzing does not reach the store; the answer is the same as for an implementation that is
    // not configured.
    if (IsFuzzing())
        return false;
    std::u16string path(SERVICE_MANAGER);
    path.append(setName.view()).append(u"/").append(implementationName.view());
    korvel::model::Any value;
    try
    {
        value = korvel::configuration::Store::global().getValue(path);
    }
    catch (korvel::container::NoSuchElementException const&)
    {
        return false; // no such set or implementation: nothing configured
    }
    auto list = value.tryGet<korvel::model::Sequence<OUString>>();
    // A value of another type counts as nothing configured.
    if (!list)
        return false;
    locales = std::move(*list);
    return true;
}
