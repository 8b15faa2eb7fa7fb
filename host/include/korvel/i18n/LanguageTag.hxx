// LanguageTag: BCP 47 language tags to and from Locale.
//
//   "fr-FR"        -> {"fr", "FR", ""}
//   "fr"           -> {"fr", "", ""}
//   "sr-Latn-RS"   -> {"qlt", "RS", "sr-Latn-RS"}   (a tag with a script)
//   "de-DE-1901"   -> {"qlt", "DE", "de-DE-1901"}   (a tag with a variant)
//   ""             -> {"", "", ""}
// A tag that is no plain language[-region] keeps the whole tag in Variant
// under the reserved language "qlt", so no information is lost and the
// conversion back gives the tag again. Letter case is normalised: language in
// lower case, region in upper case. Underscores are read as hyphens.
#pragma once

#include <korvel/hostapi.hxx>
#include <korvel/lang/Locale.hxx>
#include <korvel/ustring.hxx>

class KORVEL_HOST_API LanguageTag
{
public:
    explicit LanguageTag(OUString const& bcp47);
    explicit LanguageTag(korvel::lang::Locale const& locale);

    OUString const& getBcp47() const noexcept { return m_tag; }
    korvel::lang::Locale getLocale() const;
    // The primary language subtag ("fr" for "fr-CA").
    OUString getLanguage() const;

    // `resolveSystem` is accepted for the interface's shape; this host has no
    // system locale to resolve, so it changes nothing.
    static korvel::lang::Locale convertToLocale(OUString const& bcp47, bool resolveSystem = true);
    static OUString convertToBcp47(korvel::lang::Locale const& locale);

private:
    OUString m_tag;
};
