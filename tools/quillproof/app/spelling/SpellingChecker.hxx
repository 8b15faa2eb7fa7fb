// The spelling check of a paragraph: its words (WordBreaker) asked of the
// spelling service, with the user's word list, as error records.
//
//   SpellingChecker spelling(spellingComponent.speller(), personalWords);
//   std::vector<FoundError> errors = spelling.check(paragraph.text, locale);
//
// Each unknown word gives one ErrorKind::Spelling record: rule "spelling",
// the message « Mot inconnu : « trés ». », up to ten suggestions ranked
// likeliest first (SuggestionRanker.hxx), a red line, start and length in
// UTF-16 units of the text; in text order. A word with a capital that does not
// start a sentence is most likely a name: its record says so (probableName,
// « Mot inconnu, sans doute un nom propre : « Knoppix ». ») and offers no
// other name, only the same with other accents. A locale the service does
// not serve (no dictionary) gives no records.
//
// Suggestions are slow (tens of milliseconds a word), so they are asked
// once per distinct word and locale and kept for the checker's life, and
// they are computed on threads of the checker's own while the caller goes on:
//
//   PendingSpelling pending = spelling.start(paragraph.text, locale); // the words now
//   ...doProofreading...                       // the grammar server's wait
//   std::vector<FoundError> errors = pending.take();   // the suggestions, waited for
//
// A caller that waits for a word nobody has started on computes it itself,
// so no job thread idles while there is work. check() is start().take().
// Words not worth the cost get no suggestions: an identifier with a capital
// inside ("libFuzzer", "GitHub") and a run of more than 24 letters. The
// threads are the machine's cores but two (left to the grammar), at most 12.
//
// For the result store (SpellingContext.hxx): storeContext() is what a
// paragraph's errors are kept under, fromStore() hands kept errors out as
// start() would, and complete() after take() says whether every suggestion
// was computed (one the service failed on is not worth keeping).
//
// Thread-safe: check(), start() and take() run on the hosts' job threads,
// several at once. Lifetime: holds the service; the checker must be
// destroyed before the service's library is unloaded, and after every
// PendingSpelling it gave.
#pragma once

#include "checking/CheckedParagraph.hxx"
#include "spelling/PersonalDictionary.hxx"
#include "spelling/SpellingContext.hxx"

#include <korvel/lang/Locale.hxx>
#include <korvel/linguistic2/SpellChecking.hxx>
#include <korvel/model/Reference.hxx>

#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

namespace quillproof
{
// The colour of a spelling error's line (0x00RRGGBB).
inline constexpr std::int32_t SPELLING_LINE_COLOR = 0xFF0000;
inline constexpr char const SPELLING_RULE[] = "spelling";

class SpellingChecker;

// The spelling errors of one paragraph, their suggestions still coming.
class PendingSpelling
{
public:
    PendingSpelling() = default; // nothing to wait for: no errors
    PendingSpelling(PendingSpelling&&) noexcept = default;
    PendingSpelling& operator=(PendingSpelling&&) noexcept = default;
    ~PendingSpelling();

    // The errors, in text order, once their suggestions are there. Once only.
    std::vector<FoundError> take();
    // After take(): no suggestion failed to be computed.
    bool complete() const { return m_complete; }

private:
    friend class SpellingChecker;
    struct Suggestions;

    SpellingChecker* m_checker = nullptr; // not owned
    std::vector<FoundError> m_errors;
    std::vector<std::shared_ptr<Suggestions>> m_suggestions; // one per error
    bool m_complete = true;
};

class SpellingChecker
{
public:
    // `speller` must not be null; `personal` may be (no word list).
    // `suggestionThreads`: 0 picks from the machine's cores.
    SpellingChecker(korvel::model::Reference<korvel::linguistic2::XSpellChecker> speller,
                    std::shared_ptr<PersonalDictionary const> personal,
                    unsigned suggestionThreads = 0);
    ~SpellingChecker();
    SpellingChecker(SpellingChecker const&) = delete;
    SpellingChecker& operator=(SpellingChecker const&) = delete;

    // Another word list (a changed setting): paragraphs started from now on use it.
    void setPersonalDictionary(std::shared_ptr<PersonalDictionary const> personal);

    // True when the service checks `locale` (asked of it once per locale).
    bool serves(korvel::lang::Locale const& locale);

    // Before the first check: loads the dictionary of `locale` now, so that
    // a missing one is told at once, unless the service finds its files
    // without (then the first paragraph the store does not have loads it).
    void prepare(korvel::lang::Locale const& locale);

    // The service's dictionaries changed (another variant, other extra
    // dictionaries): the locales are asked again, the suggestions made afresh.
    void forgetDictionaries();

    // Finds the paragraph's unknown words and starts on their suggestions.
    PendingSpelling start(OUString const& paragraphText, korvel::lang::Locale const& locale);

    std::vector<FoundError> check(OUString const& paragraphText, korvel::lang::Locale const& locale)
    {
        return start(paragraphText, locale).take();
    }

    // The context the spelling errors of `locale`'s paragraphs are stored
    // under, with the word list and dictionaries in force; empty when they
    // cannot be stored (a service that does not tell its files, a locale it
    // does not serve).
    std::string storeContext(korvel::lang::Locale const& locale);
    // The errors stored for `paragraphText`, as start() would give them;
    // their words count for englishWords() and unknownWords().
    PendingSpelling fromStore(std::u16string_view paragraphText, korvel::lang::Locale const& locale,
                              std::vector<FoundError> errors);

    // How many distinct words' suggestions were asked for.
    std::size_t suggestionsComputed() const;
    // How many distinct words were unknown, whether their suggestions were
    // computed or came from the store.
    std::size_t unknownWords() const;
    // How many of those words American English knows (en_US, when the
    // service has it): many tell a text that an extra dictionary would help.
    // Asks the service about the words not asked yet (the first time loads
    // the English dictionary).
    std::size_t englishWords();

private:
    friend class PendingSpelling;
    using Suggestions = PendingSpelling::Suggestions;

    std::shared_ptr<Suggestions> suggestionsFor(std::u16string_view word,
                                                korvel::lang::Locale const& locale,
                                                std::u16string const& keyPrefix);
    // Computes `entry` unless another thread has started on it.
    void computeIfQueued(Suggestions& entry);
    void waitFor(Suggestions& entry);
    bool isEnglish(std::u16string_view word);
    void work();

    korvel::model::Reference<korvel::linguistic2::XSpellChecker> const m_speller;
    // Null when the service does not tell its files: nothing is stored.
    korvel::model::Reference<korvel::linguistic2::XSpellingSources> const m_sources;
    unsigned const m_threadCount;

    mutable std::mutex m_mutex;
    std::shared_ptr<PersonalDictionary const> m_personal;
    std::condition_variable m_queued;   // a word was queued, or stopping
    std::condition_variable m_computed; // a word's suggestions are there
    std::map<OUString, bool> m_served;  // by BCP 47 tag
    std::unordered_map<std::u16string, std::shared_ptr<Suggestions>> m_suggestions; // tag \n word
    // Words of stored errors whose suggestions were not asked for; as m_suggestions.
    std::unordered_map<std::u16string, std::shared_ptr<Suggestions>> m_storedWords;
    // By BCP 47 tag: the part of storeContext() read from the service and the settings.
    std::map<OUString, SpellingContextParts> m_contexts;
    std::deque<std::shared_ptr<Suggestions>> m_queue;
    std::vector<std::thread> m_threads; // started with the first queued word
    bool m_stopping = false;
};
} // namespace quillproof
