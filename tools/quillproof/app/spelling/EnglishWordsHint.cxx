#include "spelling/EnglishWordsHint.hxx"

#include "spelling/SpellingChecker.hxx"
#include "spelling/SpellingSettings.hxx"

namespace quillproof
{
namespace
{
// Unknown English words from which an extra dictionary is worth a word, when
// they are also a third of the distinct unknown words.
constexpr std::size_t MANY_ENGLISH_WORDS = 5;
} // namespace

std::optional<std::string> EnglishWordsHint::take(SpellingChecker* spelling)
{
    std::lock_guard lock(m_mutex);
    if (m_told || !spelling || !extraDictionaries().empty() ||
        spelling->unknownWords() < MANY_ENGLISH_WORDS)
        return std::nullopt;
    std::size_t const english = spelling->englishWords();
    if (english < MANY_ENGLISH_WORDS || english * 3 < spelling->unknownWords())
        return std::nullopt;
    m_told = true;
    return std::to_string(english) +
           " unknown words are English; --extra-dictionary en_US (or extra-dictionaries = "
           "[\"en_US\"] under [spelling] in the settings) lets them pass";
}
} // namespace quillproof
