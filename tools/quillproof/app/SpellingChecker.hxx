// The spelling check of a paragraph: its words (WordBreaker) asked of the
// spelling service, with the user's word list, as error records.
//
//   SpellingChecker spelling(spellingComponent.speller(), personalWords);
//   std::vector<FoundError> errors = spelling.check(paragraph.text, locale);
//
// Each unknown word gives one ErrorKind::Spelling record: rule "spelling",
// the message « Mot inconnu : « trés ». », up to ten suggestions, a red line,
// start and length in UTF-16 units of the text; in text order. A locale the
// service does not serve (no dictionary) gives no records.
//
// Suggestions are slow (tens of milliseconds a word), so they are asked
// once per distinct word and locale, and kept for the checker's life: the
// first thread to meet a word computes them, others meeting it meanwhile
// wait for that answer instead of asking again.
//
// Thread-safe: check() runs on the hosts' job threads, several at once.
// Lifetime: holds the service; the checker must be destroyed before the
// service's library is unloaded.
#pragma once

#include "CheckedParagraph.hxx"
#include "PersonalDictionary.hxx"

#include <korvel/lang/Locale.hxx>
#include <korvel/linguistic2/SpellChecking.hxx>
#include <korvel/model/Reference.hxx>

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace quillproof
{
// The colour of a spelling error's line (0x00RRGGBB).
inline constexpr std::int32_t SPELLING_LINE_COLOR = 0xFF0000;
inline constexpr char const SPELLING_RULE[] = "spelling";

class SpellingChecker
{
public:
    // `speller` must not be null; `personal` may be (no word list).
    SpellingChecker(korvel::model::Reference<korvel::linguistic2::XSpellChecker> speller,
                    std::shared_ptr<PersonalDictionary const> personal);
    ~SpellingChecker();

    // True when the service checks `locale` (asked of it once per locale).
    bool serves(korvel::lang::Locale const& locale);

    std::vector<FoundError> check(OUString const& paragraphText,
                                  korvel::lang::Locale const& locale);

    // How many distinct words' suggestions were computed.
    std::size_t suggestionsComputed() const;

private:
    struct Suggestions;

    std::vector<std::string> const& suggestionsFor(std::u16string const& key,
                                                   std::u16string_view word,
                                                   korvel::lang::Locale const& locale);

    korvel::model::Reference<korvel::linguistic2::XSpellChecker> const m_speller;
    std::shared_ptr<PersonalDictionary const> const m_personal;
    mutable std::mutex m_mutex;
    std::map<OUString, bool> m_served;                                              // by BCP 47 tag
    std::unordered_map<std::u16string, std::shared_ptr<Suggestions>> m_suggestions; // tag \n word
};
} // namespace quillproof
