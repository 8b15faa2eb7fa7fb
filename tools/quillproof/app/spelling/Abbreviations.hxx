// The abbreviations of French typography that the dictionary does not list:
//
//   if (isAbbreviation(text, word)) // "apr." in "apr. J.-C.", "bd" in "12 bd Voltaire"
//       continue;                   // no word to spell
//
// The dictionary knows many abbreviations without their dot ("env",
// "chap", "janv"), but not all those writers of dates, addresses, citations
// and dictionaries use. Most are cut before a vowel and take a dot
// ("juill.", "suiv.", "loc. cit."), and pass only with it, so that a word
// cut short by a slip is still flagged; those that end with the word's last
// letter take none ("bd", "Sté", "Cie"). A capital first letter passes too
// ("Apr.", "Suiv."). `word` is a span of `text` in UTF-16 units.
#pragma once

#include "spelling/WordBreaker.hxx"

#include <string_view>

namespace quillproof
{
bool isAbbreviation(std::u16string_view text, WordSpan word);
} // namespace quillproof
