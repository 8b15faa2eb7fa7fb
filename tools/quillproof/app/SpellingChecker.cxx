#include "SpellingChecker.hxx"

#include "WordBreaker.hxx"

#include <korvel/i18n/LanguageTag.hxx>

using korvel::lang::Locale;

namespace quillproof
{
// One word's suggestions, computed once.
struct SpellingChecker::Suggestions
{
    std::once_flag computing;
    std::vector<std::string> words; // written once, under `computing`
};

SpellingChecker::SpellingChecker(
    korvel::model::Reference<korvel::linguistic2::XSpellChecker> speller,
    std::shared_ptr<PersonalDictionary const> personal)
    : m_speller(std::move(speller)), m_personal(std::move(personal))
{
}

SpellingChecker::~SpellingChecker() = default;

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

std::vector<std::string> const& SpellingChecker::suggestionsFor(std::u16string const& key,
                                                                std::u16string_view word,
                                                                Locale const& locale)
{
    std::shared_ptr<Suggestions> entry;
    {
        std::lock_guard lock(m_mutex);
        auto& slot = m_suggestions[key];
        if (!slot)
            slot = std::make_shared<Suggestions>();
        entry = slot;
    }
    std::call_once(entry->computing,
                   [&]
                   {
                       for (OUString const& suggestion : m_speller->suggest(OUString(word), locale))
                           entry->words.push_back(suggestion.toStdUtf8());
                   });
    // Entries are never removed, so the reference stays good.
    return entry->words;
}

std::vector<FoundError> SpellingChecker::check(OUString const& paragraphText, Locale const& locale)
{
    std::vector<FoundError> errors;
    if (paragraphText.isEmpty() || !serves(locale))
        return errors;
    std::u16string_view const text = paragraphText.view();
    WordTest const isKnown = [&](std::u16string_view word)
    {
        return (m_personal && m_personal->contains(word)) ||
               m_speller->isValid(OUString(word), locale);
    };
    std::u16string const keyPrefix =
        std::u16string(LanguageTag::convertToBcp47(locale).view()) + u'\n';
    for (WordSpan const& word : findWords(text))
        for (WordSpan const& wrong : unknownParts(text, word, isKnown))
        {
            std::u16string_view const spelt = text.substr(static_cast<std::size_t>(wrong.start),
                                                          static_cast<std::size_t>(wrong.length));
            FoundError error;
            error.kind = ErrorKind::Spelling;
            error.start = wrong.start;
            error.length = wrong.length;
            error.rule = SPELLING_RULE;
            error.message = "Mot inconnu : « " + OUString(spelt).toStdUtf8() + " ».";
            error.suggestions = suggestionsFor(keyPrefix + std::u16string(spelt), spelt, locale);
            error.lineColor = SPELLING_LINE_COLOR;
            errors.push_back(std::move(error));
        }
    return errors;
}

std::size_t SpellingChecker::suggestionsComputed() const
{
    std::lock_guard lock(m_mutex);
    return m_suggestions.size();
}
} // namespace quillproof
