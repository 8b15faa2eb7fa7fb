/*
 * Resolves a language tag to a locale by trying an exact match first and then the first served
 * locale of the same language.
 */
#include "session/LocaleChoice.hxx"

#include <korvel/i18n/LanguageTag.hxx>

#include <algorithm>

namespace quillproof
{
korvel::lang::Locale chooseLocale(std::string const& tag,
                                  korvel::model::Sequence<korvel::lang::Locale> const& served)
{
    korvel::lang::Locale const wanted =
        LanguageTag::convertToLocale(OUString::fromUtf8(tag), false);
    bool const bareLanguage =
        !wanted.Language.isEmpty() && wanted.Country.isEmpty() && wanted.Variant.isEmpty();
    // An exact match wins over list order: if fr-FR and then plain fr are served, "fr" gives plain
    // fr.
    if (!bareLanguage || std::find(served.begin(), served.end(), wanted) != served.end())
        return wanted;
    auto const first = std::find_if(served.begin(), served.end(),
                                    [&](korvel::lang::Locale const& locale)
                                    { return locale.Language == wanted.Language; });
    return first == served.end() ? wanted : *first;
}
} // namespace quillproof
