// The words of a paragraph, as a spelling check must see them.
//
//   for (WordSpan const& word : findWords(text.view()))
//       for (WordSpan const& wrong : unknownParts(text.view(), word, isKnown))
//           report(wrong);
//
// findWords takes ICU's word boundaries (the Unicode word-break rules, which
// keep elisions such as "l'école" and "aujourd’hui" in one piece) and joins
// pieces linked by a hyphen, so that compounds and inversions ("peut-être",
// "c'est-à-dire", "viendra-t-il") are asked about as the dictionary knows
// them. It leaves out what is no word to spell: numbers and anything with a
// digit, an underscore or an at sign in it ("1er", "2e", "x86_64",
// "@nom"), Roman ordinals ("XIXe", "xixe"), names with a dot inside
// ("config.toml", "Node.js"), URLs, e-mail addresses, file paths ("/usr",
// "docs/a.md", "C:\Users"), command-line options, variables and tags
// ("--verbose", "$HOME", "#tag"). A dot before a capital is a space left
// out ("fin.Puis"): two words.
//
// unknownParts decides which parts of a word the dictionary refused are
// wrong. A compound passes when it is known written without its hyphens
// ("wi-fi" as "wifi"); else it falls back to its parts, so that only the
// misspelt part is flagged ("peut-ètre"), but one whose parts are all unknown
// is one foreign term ("apt-get") and flagged once, whole. An elision ("l'",
// "qu'", "jusqu’") falls back to the word after it. The form the 1990
// reform gives a verb before an inverted "je" ("aimè-je") is wrong without
// it ("il a mangè"), though the dictionary knows it by itself.
// A word in capitals throughout is taken for an acronym ("API", "HTTP",
// "l'ONU") and never flagged, as office suites do by default. A word the
// dictionary refused as written is asked again in its spellingForm().
//
// Positions are UTF-16 units of the text. Thread-safe: each thread uses a
// break iterator of its own.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace quillproof
{
struct WordSpan
{
    std::int32_t start = 0;  // UTF-16 units
    std::int32_t length = 0; // UTF-16 units
    friend bool operator==(WordSpan const&, WordSpan const&) = default;
};

// The words to check, in text order.
std::vector<WordSpan> findWords(std::u16string_view text);

// True when the dictionary (or the user's word list) accepts the word.
using WordTest = std::function<bool(std::u16string_view word)>;

// Whether `first` and `second` (consecutive words of findWords) are one
// word broken with a hyphen at a line's end ("remar-" "quable"): nothing
// but the hyphen and spaces (a line break read as one) between them, the
// second in small letters, and the two known as one word. "pré- et post-"
// is not.
bool isBrokenAtLineEnd(std::u16string_view text, WordSpan first, WordSpan second,
                       WordTest const& isKnown);

// The word as the dictionary is asked about it when it refused it as
// written: without invisible format characters (a soft hyphen from a web
// page, a zero-width joiner), with the apostrophe ’ for any other, and in
// Unicode's compatibility form (letters raised as letters: "nº" as "no",
// "Mᵍʳ" as "Mgr"; "ﬁ" as "fi").
std::u16string spellingForm(std::u16string_view word);

// The parts of `word` (a span of `text` from findWords) to flag, in text
// order: none when the whole word is known.
std::vector<WordSpan> unknownParts(std::u16string_view text, WordSpan word,
                                   WordTest const& isKnown);
} // namespace quillproof
