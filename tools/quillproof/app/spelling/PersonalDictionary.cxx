/*
 * Keeps the listed words in a hash set, filled from the file once at construction and extended by
 * add. Lookups share the mutex, while add takes it exclusively, writes the file and only then
 * changes the set. Both ways in go through insert, which keeps the digest in step with the set.
 */
#include "spelling/PersonalDictionary.hxx"

#include "files/ListFile.hxx"

#include <korvel/ustring.hxx>

#include <unicode/locid.h>
#include <unicode/unistr.h>
#include <unicode/utf16.h>

#include <mutex>

namespace quillproof
{
namespace
{
// The result can differ in length from the word: "ß" becomes "SS" in capitals.
std::u16string caseMapped(std::u16string_view word, bool upper)
{
    icu::UnicodeString text(word.data(), static_cast<std::int32_t>(word.size()));
    if (upper)
        text.toUpper(icu::Locale("fr"));
    else
        text.toLower(icu::Locale("fr"));
    return std::u16string(text.getBuffer(), static_cast<std::size_t>(text.length()));
}
} // namespace

std::string PersonalDictionary::refusal(std::string_view word)
{
    if (word.empty())
        return "it is empty";
    // Read as unsigned char: where char is signed, the bytes of an accented letter would be
    // negative and count as control characters.
    for (unsigned char const c : word)
        if (c < 0x20 || c == ' ' || c == 0x7F)
            return "it has a space or a control character";
    if (OUString::fromUtf8(word).toStdUtf8() != word)
        return "it is not UTF-8";
    // Such a line would be skipped when the file is next read, and the word lost.
    if (word.front() == '#')
        return "it starts with #, which marks a comment in the list";
    return {};
}

PersonalDictionary::PersonalDictionary(std::filesystem::path path) : m_path(std::move(path))
{
    std::error_code error;
    if (m_path.empty() || !std::filesystem::exists(m_path, error))
        return;
    std::optional<std::string> content;
    try
    {
        content = readListFile(m_path);
    }
    catch (ListFileError const&)
    {
        throw PersonalDictionaryError("cannot read the personal dictionary " + m_path.string());
    }
    if (content)
        for (std::string_view const word : listedLines(*content))
            insert(std::u16string(OUString::fromUtf8(word).view()));
}

bool PersonalDictionary::listed(std::u16string const& word) const
{
    return m_words.contains(word);
}

bool PersonalDictionary::contains(std::u16string_view word) const
{
    std::shared_lock lock(m_mutex);
    if (m_words.empty() || word.empty())
        return false;
    std::u16string const exact(word);
    if (listed(exact))
        return true;
    // "Quillwork" at the start of a sentence, "QUILLWORK" in a title.
    std::u16string const lower = caseMapped(word, false);
    // A word without capitals has no other form to try. A change of length ("İ" becomes two units
    // in small letters) would make the offsets below point at different letters.
    if (lower == exact || lower.size() != exact.size())
        return false;
    // A first letter outside the basic plane takes two UTF-16 units, which must not be split.
    std::size_t const first = U16_IS_LEAD(exact[0]) && exact.size() > 1 ? 2 : 1;
    std::u16string const capitalised = exact.substr(0, first) + lower.substr(first);
    bool const capitals = caseMapped(word, true) == exact;
    // With "quillwork" listed, "Quillwork" and "QUILLWORK" pass, "QuillWork" does not.
    if ((capitalised == exact || capitals) && listed(lower))
        return true;
    // A name listed as "Quillwork" passes as "QUILLWORK", but not as "quillwork", which returned
    // false above.
    return capitals && listed(capitalised);
}

bool PersonalDictionary::add(std::string_view word)
{
    word = trimmedLine(word);
    if (std::string const why = refusal(word); !why.empty())
        throw PersonalDictionaryError("\"" + std::string(word) + "\" cannot be listed: " + why);
    if (m_path.empty())
        throw PersonalDictionaryError(
            "there is no personal dictionary file: set HOME or XDG_CONFIG_HOME, or name one with "
            "PersonalDictionary in the settings");
    std::u16string const entry(OUString::fromUtf8(word).view());
    // Held from the test to the insert, so two threads adding the same word append one line.
    std::unique_lock lock(m_mutex);
    if (listed(entry))
        return false;
    try
    {
        // The file comes first: when the write fails, the word stays out of the set and a later
        // add tries again.
        appendListLine(m_path, word);
    }
    catch (ListFileError const& error)
    {
        throw PersonalDictionaryError(error.what());
    }
    insert(entry);
    return true;
}

void PersonalDictionary::insert(std::u16string word)
{
    // A sum of the words' hashes: the same list in any order, one number.
    std::uint64_t hash = 0xCBF29CE484222325ULL;
    for (char16_t const unit : word)
        hash = (hash ^ unit) * 0x100000001B3ULL;
    hash ^= hash >> 31;
    hash *= 0x9E3779B97F4A7C15ULL;
    // Added only for a new word, so a line repeated in the file does not alter the digest. The sum
    // wraps at 64 bits, which keeps it independent of order.
    if (m_words.insert(std::move(word)).second)
        m_digest += hash ^ (hash >> 29);
}

std::string PersonalDictionary::digest() const
{
    // One lock covers both numbers, so they describe the same list; an empty one gives "0:0".
    std::shared_lock lock(m_mutex);
    return std::to_string(m_words.size()) + ":" + std::to_string(m_digest);
}

std::size_t PersonalDictionary::size() const
{
    std::shared_lock lock(m_mutex);
    return m_words.size();
}
} // namespace quillproof
