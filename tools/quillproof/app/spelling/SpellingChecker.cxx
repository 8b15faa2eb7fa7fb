#include "spelling/SpellingChecker.hxx"

#include "spelling/SuggestionRanker.hxx"
#include "spelling/WordBreaker.hxx"

#include <korvel/i18n/LanguageTag.hxx>

#include <unicode/uchar.h>
#include <unicode/utf16.h>

#include <algorithm>
#include <optional>
#include <set>

using korvel::lang::Locale;

namespace quillproof
{
// One word's suggestions, computed once. Guarded by the checker's mutex.
struct PendingSpelling::Suggestions
{
    enum class State
    {
        Queued,
        Computing,
        Done
    };
    std::u16string word;
    Locale locale;
    State state = State::Queued;
    std::vector<std::string> words;
    std::optional<bool> english; // American English knows it; asked by englishWords()
    bool failed = false;         // the service failed to suggest
};

namespace
{
// Longer words cost the service the most (every edit of every letter is
// checked) and are seldom a typing slip: names glued together, identifiers.
constexpr std::size_t MAX_SUGGESTED_LENGTH = 24; // UTF-16 units
constexpr std::size_t MAX_SUGGESTIONS = 10;

// Suggestions are pure computation. Two cores are left to the grammar: the
// server's process and the job threads that talk to it. Threads start only
// as words come, so a text without unknown words starts none.
unsigned defaultThreadCount()
{
    unsigned const cores = std::max(1u, std::thread::hardware_concurrency());
    return std::clamp(cores > 2 ? cores - 2 : 1u, 1u, 12u);
}

// The locale asked whether an unknown word is English: a text full of them
// would pass with the extra dictionary en_US.
Locale const ENGLISH{u"en", u"US", u""};

bool startsWithCapital(std::u16string_view word)
{
    if (word.empty())
        return false;
    std::size_t i = 0;
    UChar32 c;
    U16_NEXT(word.data(), i, word.size(), c);
    return u_isupper(c);
}

// Whether the text at `start` begins after a space or an opening bracket,
// or at the paragraph's start: a word of its own, no word's end.
bool standsAlone(std::u16string_view text, std::size_t start)
{
    return start == 0 || u_isUWhiteSpace(text[start - 1]) || text[start - 1] == u'(';
}

// Whether the dot at `dot` ends a title or an initial ("M. Dupont",
// "Mgr. Lustiger", "J. Dupont"), which a name follows, not a sentence.
bool endsTitleOrInitial(std::u16string_view text, std::size_t dot)
{
    static constexpr std::u16string_view aTitles[] = {
        u"M", u"MM", u"Mme", u"Mmes", u"Mlle", u"Mlles", u"Mgr", u"Dr", u"Pr", u"Me", u"St", u"Ste",
    };
    std::size_t start = dot;
    while (start > 0 && u_isalpha(text[start - 1]))
        --start;
    if (!standsAlone(text, start))
        return false;
    std::u16string_view const word = text.substr(start, dot - start);
    return (word.size() == 1 && u_isupper(word[0])) ||
           std::find(std::begin(aTitles), std::end(aTitles), word) != std::end(aTitles);
}

// Whether the `)` at `paren` ends a list's number or letter ("2)", "b)",
// "iv)", "(3)"), which starts an item as a bullet does.
bool endsEnumerator(std::u16string_view text, std::size_t paren)
{
    std::size_t start = paren;
    while (start > 0 && paren - start < 4 && u_isalnum(text[start - 1]))
        --start;
    std::u16string_view const mark = text.substr(start, paren - start);
    if (mark.empty() || !standsAlone(text, start))
        return false;
    bool const digits = std::all_of(mark.begin(), mark.end(), u_isdigit);
    bool const roman = mark.find_first_not_of(u"ivxIVX") == std::u16string_view::npos;
    return (digits && mark.size() <= 3) || (mark.size() == 1 && u_isalpha(mark[0])) || roman;
}

// A bullet before a list's item.
bool isBullet(char16_t c)
{
    return std::u16string_view(u"•‣◦⁃▪▫●○■□►▸▶➢➤✓✔").find(c) != std::u16string_view::npos;
}

// Whether the word at `start` begins a sentence: nothing but spaces,
// opening and closing marks before it, back to the paragraph's start, an
// end of sentence or a list item's bullet or number.
bool startsSentence(std::u16string_view text, std::size_t start)
{
    while (start > 0)
    {
        char16_t const c = text[start - 1];
        if (c == u'.' && endsTitleOrInitial(text, start - 1))
            return false;
        if (c == u'.' || c == u'!' || c == u'?' || c == u'\u2026' || c == u':' || c == u'\n' ||
            isBullet(c) || (c == u')' && endsEnumerator(text, start - 1)))
            return true;
        if (!(u_isUWhiteSpace(c) || c == u'«' || c == u'"' || c == u'(' || c == u'[' ||
              c == u'\u201C' || c == u'\u2018' || c == u'\'' || c == u'-' || c == u'\u2014' ||
              c == u'\u2013' || c == u'*' || c == u'_' || c == u'#' || c == u'>' ||
              // Closing marks after an end of sentence: "(Voir plus bas.) Puis".
              c == u')' || c == u']' || c == u'»' || c == u'\u201D'))
            return false;
        --start;
    }
    return true;
}

// A capital written without its accent ("Etat", "Ecole", "Etre"), as a
// keyboard makes it easy to: a word, not a name.
bool isKnownWithAccentedCapital(std::u16string_view word, WordTest const& isKnown)
{
    static constexpr std::pair<char16_t, std::u16string_view> aAccented[] = {
        {u'E', u"ÉÈÊ"}, {u'A', u"ÀÂ"}, {u'I', u"Î"}, {u'O', u"Ô"}, {u'U', u"ÙÛ"}, {u'C', u"Ç"},
    };
    if (word.empty())
        return false;
    for (auto const& [plain, accented] : aAccented)
        if (word[0] == plain)
            for (char16_t const capital : accented)
                if (isKnown(std::u16string(1, capital) + std::u16string(word.substr(1))))
                    return true;
    return false;
}

// A word with a capital held too long ("DÉsolé", "CHristophe"): the word
// meant is known, no name.
bool isKnownWithShiftReleased(std::u16string_view word, WordTest const& isKnown)
{
    std::u16string const released = shiftReleased(word);
    return !released.empty() && isKnown(released);
}

// A name met inside a sentence is the same name where it starts one
// ("Darmanin a déclaré… a ajouté M. Darmanin"); then the messages.
void settleNames(std::u16string_view text, std::vector<FoundError>& errors)
{
    auto const spelt = [&](FoundError const& error)
    {
        return text.substr(static_cast<std::size_t>(error.start),
                           static_cast<std::size_t>(error.length));
    };
    std::set<std::u16string_view> names;
    for (FoundError const& error : errors)
        if (error.probableName)
            names.insert(spelt(error));
    for (FoundError& error : errors)
    {
        error.probableName = error.probableName || names.contains(spelt(error));
        error.message = (error.probableName ? "Mot inconnu, sans doute un nom propre : « "
                                            : "Mot inconnu : « ") +
                        OUString(spelt(error)).toStdUtf8() + " ».";
    }
}

// A letter of the French alphabet, accents and ligatures included.
bool isFrenchLetter(char16_t c)
{
    return c < 0x80 || std::u16string_view(u"àâäéèêëîïôöùûüÿçœæÀÂÄÉÈÊËÎÏÔÖÙÛÜŸÇŒÆ").find(c) !=
                           std::u16string_view::npos;
}

// A name is not corrected into another name: only its accents may change
// ("Eric" to "Éric"), and never a letter French does not write, which
// the writer meant ("Márquez", "Dvořák").
bool keepsTheName(std::u16string_view name, std::string const& suggestion)
{
    std::u16string const other(OUString::fromUtf8(suggestion).view());
    if (other.size() != name.size())
        return false;
    for (std::size_t i = 0; i < name.size(); ++i)
        if (other[i] != name[i] &&
            (!isFrenchLetter(name[i]) ||
             correctionCost(name.substr(i, 1), std::u16string_view(other).substr(i, 1)) >= 0.5))
            return false;
    return true;
}

// Whether alternatives are worth their cost: not for an identifier written
// with a capital inside ("libFuzzer", "GitHub", "iPhone"), which no French
// word is near, nor for an overlong run of letters.
bool worthSuggesting(std::u16string_view word)
{
    if (word.size() > MAX_SUGGESTED_LENGTH)
        return false;
    if (!shiftReleased(word).empty())
        return true; // "BOnjour": a capital held too long, not an identifier
    bool afterLetter = false;
    for (std::size_t i = 0; i < word.size();)
    {
        UChar32 c;
        U16_NEXT(word.data(), i, word.size(), c);
        if (afterLetter && u_isupper(c))
            return false;
        afterLetter = u_isalpha(c);
    }
    return true;
}
} // namespace

PendingSpelling::~PendingSpelling() = default;

std::vector<FoundError> PendingSpelling::take()
{
    for (std::size_t i = 0; i < m_errors.size(); ++i)
    {
        if (!m_suggestions[i])
            continue; // none asked for
        Suggestions& entry = *m_suggestions[i];
        m_checker->computeIfQueued(entry);
        m_checker->waitFor(entry);
        // Done entries are never written again.
        m_complete = m_complete && !entry.failed;
        if (m_errors[i].probableName)
        {
            for (std::string const& word : entry.words)
                if (keepsTheName(entry.word, word))
                    m_errors[i].suggestions.push_back(word);
        }
        else
            m_errors[i].suggestions = entry.words;
    }
    m_suggestions.clear();
    return std::move(m_errors);
}

SpellingChecker::SpellingChecker(
    korvel::model::Reference<korvel::linguistic2::XSpellChecker> speller,
    std::shared_ptr<PersonalDictionary const> personal, unsigned suggestionThreads)
    : m_speller(std::move(speller)), m_sources(m_speller, korvel::model::Query),
      m_threadCount(suggestionThreads ? suggestionThreads : defaultThreadCount()),
      m_personal(std::move(personal))
{
}

void SpellingChecker::setPersonalDictionary(std::shared_ptr<PersonalDictionary const> personal)
{
    std::lock_guard lock(m_mutex);
    m_personal = std::move(personal);
}

SpellingChecker::~SpellingChecker()
{
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_queued.notify_all();
    for (std::thread& thread : m_threads)
        thread.join();
}

bool SpellingChecker::serves(Locale const& locale)
{
    OUString const tag = LanguageTag::convertToBcp47(locale);
    {
        std::lock_guard lock(m_mutex);
        if (auto const known = m_served.find(tag); known != m_served.end())
            return known->second;
    }
    // Asked without the mutex: the first ask loads the dictionary.
    bool const served = m_speller->hasLocale(locale);
    std::lock_guard lock(m_mutex);
    m_served.emplace(tag, served);
    return served;
}

void SpellingChecker::prepare(Locale const& locale)
{
    try
    {
        if (m_sources.is() && m_sources->getSourceFiles(locale).getLength() > 0)
            return;
    }
    catch (...)
    {
    }
    serves(locale);
}

void SpellingChecker::forgetDictionaries()
{
    // Entries still queued or computing stay with whoever holds them.
    std::lock_guard lock(m_mutex);
    m_served.clear();
    m_suggestions.clear();
    m_storedWords.clear();
    m_contexts.clear();
}

std::shared_ptr<PendingSpelling::Suggestions>
SpellingChecker::suggestionsFor(std::u16string_view word, Locale const& locale,
                                std::u16string const& keyPrefix)
{
    std::lock_guard lock(m_mutex);
    auto& slot = m_suggestions[keyPrefix + std::u16string(word)];
    if (slot)
        return slot;
    m_storedWords.erase(keyPrefix + std::u16string(word));
    slot = std::make_shared<Suggestions>();
    slot->word = word;
    slot->locale = locale;
    m_queue.push_back(slot);
    if (m_threads.size() < m_threadCount)
        m_threads.emplace_back([this] { work(); });
    m_queued.notify_one();
    return slot;
}

void SpellingChecker::computeIfQueued(Suggestions& entry)
{
    {
        std::lock_guard lock(m_mutex);
        if (entry.state != Suggestions::State::Queued)
            return;
        entry.state = Suggestions::State::Computing;
    }
    // The slow part, without the mutex; the entry is ours alone while Computing.
    std::vector<std::string> words;
    bool failed = false;
    try
    {
        std::vector<std::u16string> fromDictionary;
        for (OUString const& suggestion : m_speller->suggest(OUString(entry.word), entry.locale))
            fromDictionary.emplace_back(suggestion.view());
        WordTest const isValid = [&](std::u16string_view candidate)
        { return m_speller->isValid(OUString(candidate), entry.locale); };
        // Offered only what the check itself would pass ("vis-a-vis" is no correction).
        WordTest const isWord = [&](std::u16string_view candidate)
        {
            return isValid(candidate) &&
                   unknownParts(candidate, {0, static_cast<std::int32_t>(candidate.size())},
                                isValid)
                       .empty();
        };
        for (std::u16string const& word :
             rankSuggestions(entry.word, fromDictionary, isWord, MAX_SUGGESTIONS))
            words.push_back(OUString(word).toStdUtf8());
    }
    catch (...)
    {
        // A service that fails to suggest leaves the word without suggestions.
        failed = true;
    }
    {
        std::lock_guard lock(m_mutex);
        entry.words = std::move(words);
        entry.failed = failed;
        entry.state = Suggestions::State::Done;
    }
    m_computed.notify_all();
}

bool SpellingChecker::isEnglish(std::u16string_view word)
{
    try
    {
        return serves(ENGLISH) && m_speller->isValid(OUString(word), ENGLISH);
    }
    catch (...)
    {
        return false; // a hint only
    }
}

std::size_t SpellingChecker::englishWords()
{
    // Asked only now, when a summary wants it: a text with a few unknown
    // words never loads the English dictionary.
    std::vector<std::shared_ptr<Suggestions>> unasked;
    {
        std::lock_guard lock(m_mutex);
        for (auto const* words : {&m_suggestions, &m_storedWords})
            for (auto const& [key, entry] : *words)
                if (!entry->english)
                    unasked.push_back(entry);
    }
    std::vector<bool> answers;
    for (auto const& entry : unasked)
        answers.push_back(isEnglish(entry->word));
    std::lock_guard lock(m_mutex);
    for (std::size_t i = 0; i < unasked.size(); ++i)
        unasked[i]->english = answers[i];
    std::size_t english = 0;
    for (auto const* words : {&m_suggestions, &m_storedWords})
        english += static_cast<std::size_t>(
            std::count_if(words->begin(), words->end(),
                          [](auto const& entry) { return entry.second->english.value_or(false); }));
    return english;
}

void SpellingChecker::waitFor(Suggestions& entry)
{
    std::unique_lock lock(m_mutex);
    m_computed.wait(lock, [&] { return entry.state == Suggestions::State::Done; });
}

void SpellingChecker::work()
{
    for (;;)
    {
        std::shared_ptr<Suggestions> entry;
        {
            std::unique_lock lock(m_mutex);
            m_queued.wait(lock, [&] { return m_stopping || !m_queue.empty(); });
            if (m_stopping)
                return;
            entry = std::move(m_queue.front());
            m_queue.pop_front();
        }
        computeIfQueued(*entry); // a job thread may have taken it meanwhile
    }
}

PendingSpelling SpellingChecker::start(OUString const& paragraphText, Locale const& locale)
{
    PendingSpelling pending;
    pending.m_checker = this;
    if (paragraphText.isEmpty() || !serves(locale))
        return pending;
    std::u16string_view const text = paragraphText.view();
    std::shared_ptr<PersonalDictionary const> personal;
    {
        std::lock_guard lock(m_mutex);
        personal = m_personal;
    }
    WordTest const isKnown = [&](std::u16string_view word) {
        return (personal && personal->contains(word)) || m_speller->isValid(OUString(word), locale);
    };
    std::u16string const keyPrefix =
        std::u16string(LanguageTag::convertToBcp47(locale).view()) + u'\n';
    std::vector<WordSpan> const words = findWords(text);
    for (std::size_t w = 0; w < words.size(); ++w)
    {
        if (w + 1 < words.size() && isBrokenAtLineEnd(text, words[w], words[w + 1], isKnown))
        {
            ++w; // "remar-" "quable": both halves of one known word
            continue;
        }
        for (WordSpan const& wrong : unknownParts(text, words[w], isKnown))
        {
            std::u16string_view const spelt = text.substr(static_cast<std::size_t>(wrong.start),
                                                          static_cast<std::size_t>(wrong.length));
            FoundError error;
            error.kind = ErrorKind::Spelling;
            error.start = wrong.start;
            error.length = wrong.length;
            error.rule = SPELLING_RULE;
            error.probableName = startsWithCapital(spelt) &&
                                 !startsSentence(text, static_cast<std::size_t>(wrong.start)) &&
                                 !isKnownWithAccentedCapital(spelt, isKnown) &&
                                 !isKnownWithShiftReleased(spelt, isKnown);
            error.lineColor = SPELLING_LINE_COLOR;
            pending.m_errors.push_back(std::move(error));
            // Asked as the dictionary sees it: a soft hyphen inside spoils every suggestion.
            pending.m_suggestions.push_back(
                worthSuggesting(spelt) ? suggestionsFor(spellingForm(spelt), locale, keyPrefix)
                                       : nullptr);
        }
    }
    settleNames(text, pending.m_errors);
    return pending;
}

std::size_t SpellingChecker::suggestionsComputed() const
{
    std::lock_guard lock(m_mutex);
    return m_suggestions.size();
}

std::size_t SpellingChecker::unknownWords() const
{
    std::lock_guard lock(m_mutex);
    return m_suggestions.size() + m_storedWords.size();
}

std::string SpellingChecker::storeContext(Locale const& locale)
{
    // The service is not asked whether it serves the locale: that would load
    // the dictionary, which a paragraph found in the store does not need.
    if (!m_sources.is())
        return {};
    OUString const tag = LanguageTag::convertToBcp47(locale);
    std::optional<SpellingContextParts> parts;
    std::shared_ptr<PersonalDictionary const> personal;
    {
        std::lock_guard lock(m_mutex);
        personal = m_personal;
        if (auto const known = m_contexts.find(tag); known != m_contexts.end())
            parts = known->second;
    }
    if (!parts)
    {
        // Asked once per locale, without the mutex: the service may load the
        // dictionary. What it loaded stays loaded until forgetDictionaries().
        std::vector<std::filesystem::path> files;
        try
        {
            for (OUString const& file : m_sources->getSourceFiles(locale))
                files.emplace_back(file.toStdUtf8());
        }
        catch (...)
        {
            return {};
        }
        if (files.empty())
            return {};
        parts =
            SpellingContextParts{tag.toStdUtf8(), describeSources(files), dictionarySettings(), {}};
        std::lock_guard lock(m_mutex);
        m_contexts.emplace(tag, *parts);
    }
    parts->personal = personal ? personal->digest() : std::string();
    return spellingContext(*parts);
}

PendingSpelling SpellingChecker::fromStore(std::u16string_view paragraphText, Locale const& locale,
                                           std::vector<FoundError> errors)
{
    PendingSpelling pending;
    pending.m_checker = this;
    std::u16string const keyPrefix =
        std::u16string(LanguageTag::convertToBcp47(locale).view()) + u'\n';
    {
        std::lock_guard lock(m_mutex);
        for (FoundError const& error : errors)
        {
            auto const start = static_cast<std::size_t>(error.start);
            auto const length = static_cast<std::size_t>(error.length);
            if (error.kind != ErrorKind::Spelling || error.start < 0 || error.length < 0 ||
                start + length > paragraphText.size())
                continue;
            std::u16string_view const word = paragraphText.substr(start, length);
            std::u16string const key = keyPrefix + std::u16string(word);
            if (!worthSuggesting(word) || m_suggestions.contains(key) ||
                m_storedWords.contains(key))
                continue;
            auto entry = std::make_shared<Suggestions>();
            entry->word = word;
            entry->locale = locale;
            entry->state = Suggestions::State::Done;
            m_storedWords.emplace(key, std::move(entry));
        }
    }
    pending.m_suggestions.resize(errors.size());
    pending.m_errors = std::move(errors);
    return pending;
}
} // namespace quillproof
