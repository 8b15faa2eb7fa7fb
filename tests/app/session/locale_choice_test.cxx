// What a --locale tag stands for among the locales the checker serves.
#include "session/LocaleChoice.hxx"

#include <korvel/i18n/LanguageTag.hxx>

#include <gtest/gtest.h>

namespace
{
using korvel::lang::Locale;
using korvel::model::Sequence;

Sequence<Locale> servedOf(std::vector<char const*> const& tags)
{
    std::vector<Locale> locales;
    for (char const* tag : tags)
        locales.push_back(LanguageTag::convertToLocale(OUString::fromUtf8(tag), false));
    return Sequence<Locale>(std::move(locales));
}

TEST(ChooseLocale, Tags_BareLanguageIsTheFirstServedVariantOthersStayAsGiven)
{
    struct Case
    {
        char const* tag;
        std::vector<char const*> served;
        char const* chosen;
    };
    Case const cases[] = {
        {"fr", {"fr-FR", "fr-BE", "fr-CA"}, "fr-FR"},
        {"fr", {"fr-CA", "fr-FR"}, "fr-CA"}, // the served order, not a favourite
        {"FR", {"fr-BE", "fr-FR"}, "fr-BE"}, // any case
        {"fr", {"de-DE", "fr-CH", "fr-FR"}, "fr-CH"},
        {"fr", {"fr", "fr-FR"}, "fr"}, // served as it is
        {"fr-CA", {"fr-FR", "fr-CA"}, "fr-CA"},
        {"fr-CA", {"fr-FR"}, "fr-CA"},    // not served: refused by the caller
        {"de", {"fr-FR", "fr-BE"}, "de"}, // not served: refused by the caller
        {"fr", {}, "fr"},
        {"fr-Latn-FR", {"fr-FR"}, "fr-Latn-FR"}, // richer tags are taken as given
    };
    for (Case const& c : cases)
    {
        SCOPED_TRACE(c.tag);
        Locale const chosen = quillproof::chooseLocale(c.tag, servedOf(c.served));
        EXPECT_EQ(LanguageTag::convertToBcp47(chosen).toStdUtf8(), c.chosen);
    }
}
} // namespace
