// NuspellChecker: the spelling service, Hunspell dictionaries read by nuspell.
//
//   Reference<XSpellChecker> speller(
//       lingucomponent_Nuspell_get_implementation(context, {}), NO_ACQUIRE);
//   speller->isValid(u"trés", Locale{u"fr", u"FR", u""});    // false
//   speller->suggest(u"trés", Locale{u"fr", u"FR", u""});    // très, ...
//
// The locales it serves come from the host configuration
// (ServiceManager/SpellCheckers/zeq.lingu.Nuspell); the locale picks the
// dictionary <language>_<COUNTRY>.aff/.dic, else <language>.aff/.dic, in the
// folder SpellChecking/Nuspell/DictionaryDirectory. For French, the spellings
// of the 1990 reform follow SpellChecking/Variant: "both" (the default) also
// passes the words of the other variant than the system's, "classical" or
// "reformed" checks with that variant alone. The variants are the files
// fr-classical/fr.aff and fr-reformed/fr.aff (with their .dic) of the
// library's own data folder (SpellChecking/Nuspell/VariantDirectory when set),
// told from the system's dictionary by their heading, so the system's
// dictionary is never replaced. The words of SpellChecking/ExtraDictionaries
// ("en_US", files of DictionaryDirectory) pass too, for every locale;
// suggestions come from the locale's dictionary alone. A dictionary is loaded on
// first use of its locale, once; one that is missing or unreadable is
// reported once, with the package to install, and its locale is then not
// served (hasLocale false, every word valid).
//
// getSourceFiles tells what a host that keeps answers across runs must
// watch: the dictionary files loaded for the locale (else those that would
// be, without loading them: a host whose answers are all kept loads none),
// this library and nuspell's.
//
// Threads: any operation on any thread, several at once. The dictionaries
// are guarded by the object's own mutex, held only to find an entry; loading
// and checking run outside it, so a slow load of one locale holds up only
// the callers of that locale. The host's lingu mutex is never taken.
#pragma once

#include <korvel/lang/Locale.hxx>
#include <korvel/linguistic2/SpellChecking.hxx>
#include <korvel/model/WeakImplHelper.hxx>

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace lingucomponent::nuspell
{
class Dictionaries;

class NuspellChecker final
    : public korvel::model::WeakImplHelper<korvel::linguistic2::XSpellChecker,
                                           korvel::linguistic2::XSpellingSources,
                                           korvel::lang::XServiceInfo>
{
public:
    NuspellChecker();
    ~NuspellChecker() override;

    // XSupportedLocales
    korvel::model::Sequence<korvel::lang::Locale> getLocales() override;
    bool hasLocale(korvel::lang::Locale const& locale) override;

    // XSpellChecker
    bool isValid(OUString const& word, korvel::lang::Locale const& locale) override;
    korvel::model::Sequence<OUString> suggest(OUString const& word,
                                              korvel::lang::Locale const& locale) override;

    // XSpellingSources
    korvel::model::Sequence<OUString> getSourceFiles(korvel::lang::Locale const& locale) override;

    // XServiceInfo
    OUString getImplementationName() override;
    bool supportsService(OUString const& name) override;
    korvel::model::Sequence<OUString> getSupportedServiceNames() override;

private:
    std::unique_ptr<Dictionaries> m_dictionaries;
};
} // namespace lingucomponent::nuspell
