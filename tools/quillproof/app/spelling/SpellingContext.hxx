// What a paragraph's spelling errors depend on besides its text, as the
// context the result store keeps them under (ResultStore.hxx):
//
//   std::string context = spellingContext({tag, describeSources(files), dictionarySettings(),
//                                          personal.digest()});
//
// The key is complete because the errors are a function of the text and of
// these alone: which words are unknown (the dictionaries loaded, told by
// their files' paths, sizes and times, so an upgraded or edited dictionary
// changes it; the variant and the extra dictionaries chosen; the user's word
// list), their suggestions (the same dictionaries, the service's and
// nuspell's libraries among the files, and our ranking: SPELLING_ALGORITHM),
// and the locale. What the document says around the text (stand-ins,
// directives that switch a rule off, ignored rules) is applied after the
// store, and skip patterns before it, on the text as checked.
#pragma once

#include "spelling/SpellingSettings.hxx"

#include <filesystem>
#include <string>
#include <vector>

namespace quillproof
{
// Bump whenever our own spelling code would give other errors for the same
// text and dictionaries: word breaking, suggestions and their ranking,
// messages, probable names. Older records are then never found again.
inline constexpr int SPELLING_ALGORITHM = 15;

struct SpellingContextParts
{
    std::string locale;  // BCP 47
    std::string sources; // describeSources() of the service's files for the locale
    DictionarySettings dictionaries;
    std::string personal; // PersonalDictionary::digest(); empty: no list
};

// One line per file: its path, size and modification time (nanoseconds);
// a file that cannot be read is "missing".
std::string describeSources(std::vector<std::filesystem::path> const& files);

std::string spellingContext(SpellingContextParts const& parts);
} // namespace quillproof
