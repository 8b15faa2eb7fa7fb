// The user's own word list: words the spelling check never flags.
//
//   PersonalDictionary words(personalDictionaryPath());   // reads the file, if any
//   words.contains(u"Quillwork");                         // true once listed
//   words.add("nuspell");                                 // appends to the file
//
// The file holds one word a line, UTF-8; blank lines and lines starting with
// '#' are skipped, a line's surrounding spaces ignored. A listed word also
// passes with a capital first letter (at the start of a sentence) and in
// capitals throughout, as dictionary words do.
//
// add() appends in one write under an exclusive file lock, creating the
// folder and the file as needed, so two hosts adding at once (the command
// line and an editor's language server) lose no word. The list in memory is
// not reread: other processes' additions show on the next start.
//
// Thread-safe: contains() and add() may run on any threads at once.
#pragma once

#include <cstdint>
#include <filesystem>
#include <shared_mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_set>

namespace quillproof
{
// The file cannot be read or written, or a word cannot go into it.
class PersonalDictionaryError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

class PersonalDictionary
{
public:
    // An empty list that add() writes to `path`.
    PersonalDictionary() = default;
    // Reads `path`; a missing file is an empty list. Throws
    // PersonalDictionaryError when the file exists but cannot be read.
    explicit PersonalDictionary(std::filesystem::path path);

    bool contains(std::u16string_view word) const;

    // Why `word` (UTF-8, surrounding spaces removed) cannot be listed, in a
    // few words ("it has a space or a control character"); empty when it can.
    static std::string refusal(std::string_view word);

    // Adds `word` (UTF-8, one word: no spaces, no line breaks) to the list and
    // the file. False when it was listed already (the file is left alone).
    // Throws PersonalDictionaryError for a word that cannot be listed or a
    // file that cannot be written.
    bool add(std::string_view word);

    std::filesystem::path const& path() const { return m_path; }
    std::size_t size() const;
    // Changes whenever the list does (a word added), not with the order of
    // its lines: for what remembers results checked with it.
    std::string digest() const;

private:
    bool listed(std::u16string const& word) const; // m_mutex held
    void insert(std::u16string word);              // m_mutex held, or being made

    std::filesystem::path m_path;
    mutable std::shared_mutex m_mutex;
    std::unordered_set<std::u16string> m_words;
    std::uint64_t m_digest = 0;
};
} // namespace quillproof
