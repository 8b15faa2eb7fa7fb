// korvel.linguistic2.XSpellChecker: the spelling service's interface, a word
// at a time.
//
//   Reference<XSpellChecker> speller(instance, Query);
//   if (speller->hasLocale(locale) && !speller->isValid(u"trés", locale))
//       Sequence<OUString> const alternatives = speller->suggest(u"trés", locale);
//
// The host finds the words (word boundaries, elisions, what is no word at
// all) and asks about each; the service only knows its dictionaries. Words
// are whole words as written, without surrounding spaces or punctuation.
//
// Threads: every operation may be called from any thread, several at once.
// Results are the caller's own copies.
#pragma once

#include <korvel/lang/Locale.hxx>
#include <korvel/linguistic2/Proofreading.hxx>
#include <korvel/model/Sequence.hxx>

namespace korvel::linguistic2
{
// getLocales gives the configured locales; hasLocale is true only for a
// configured locale whose dictionary can be loaded, so a host that asks
// hasLocale first knows whether spelling is checked at all.
class KORVEL_HOST_API XSpellChecker : public XSupportedLocales
{
public:
    KORVEL_INTERFACE(XSpellChecker, XSupportedLocales, "korvel.linguistic2.XSpellChecker")

    // True when the dictionary of `locale` accepts `word`. True as well for
    // an empty word and for a locale the service does not serve: with no
    // dictionary there is nothing to object to.
    virtual bool isValid(OUString const& word, korvel::lang::Locale const& locale) = 0;

    // At most ten alternatives for `word`, the likeliest first; empty when
    // there are none or the locale is not served. Slow (tens of
    // milliseconds): hosts ask once per distinct word.
    virtual korvel::model::Sequence<OUString> suggest(OUString const& word,
                                                      korvel::lang::Locale const& locale) = 0;

protected:
    ~XSpellChecker() override;
};

// What a spelling service's answers are made of, for a host that keeps them
// across runs: a kept answer stands while these files are unchanged.
//
//   Reference<XSpellingSources> sources(speller, Query);   // optional
//   for (OUString const& file : sources->getSourceFiles(locale)) ...stat it...
class KORVEL_HOST_API XSpellingSources : public korvel::model::XInterface
{
public:
    KORVEL_INTERFACE(XSpellingSources, korvel::model::XInterface,
                     "korvel.linguistic2.XSpellingSources")

    // The files the answers for `locale` come from, as absolute paths: its
    // dictionaries (.aff and .dic, extra ones included: those loaded, else
    // those that would be, found without loading them, so that a host whose
    // answers are all kept loads nothing) and the service's own code.
    // Empty when the locale has no dictionary.
    virtual korvel::model::Sequence<OUString>
    getSourceFiles(korvel::lang::Locale const& locale) = 0;

protected:
    ~XSpellingSources() override;
};

// The most alternatives suggest() gives.
inline constexpr std::int32_t MAX_SPELLING_SUGGESTIONS = 10;
} // namespace korvel::linguistic2
