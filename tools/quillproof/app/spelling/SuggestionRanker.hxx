// The order of a misspelt word's corrections: the likeliest first.
//
//   std::vector<std::u16string> best =
//       rankSuggestions(u"trés", dictionarySuggestions, isKnown, 10);   // très, ...
//
// The dictionary's own order follows the edits it tried, not how French
// writers err, so «trés» gave «trais» before «très». Here every candidate
// gets the cost of turning the misspelt word into it, weighed as French
// writers slip: an accent left out or wrong, a consonant doubled or not, a
// silent ending (s, t, x, d, e) forgotten or added, two letters swapped,
// a sound spelt another way (f for ph, c for qu, ai for è, an for en) cost
// little; any other letter more; a change of the first letter more still.
// The candidates are the dictionary's and those such cheap edits (one or
// two) make of the word that `isKnown` accepts, so that «filosofie» finds
// «philosophie» even when the dictionary does not offer it.
//
// A candidate in two pieces ("matin n", "gentil-esse", "l’orque") is kept
// only when both pieces are known and longer than one letter ("à", "a", "y"
// aside), and costs more than one word; a name (a capital) for a word in
// small letters costs more too. The word itself is never among the results.
// Among equal costs, the very frequent French words come first, then the
// dictionary's order.
//
// Thread-safe (no state); `isKnown` is called from the caller's thread.
#pragma once

#include "spelling/WordBreaker.hxx"

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace quillproof
{
std::vector<std::u16string> rankSuggestions(std::u16string_view word,
                                            std::vector<std::u16string> const& fromDictionary,
                                            WordTest const& isKnown, std::size_t limit);

// The word with the shift key released: "Bonjour" for "BOnjour", "Désolé"
// for "DÉsolé" (two capitals before two small letters or more, a capital
// held a letter too long); empty for any other word ("IDs", "GHz").
std::u16string shiftReleased(std::u16string_view word);

// The cost of correcting `written` into `meant` as the ranking weighs it
// (0 for the same word; about 0.3 for an accent, 1 for any other letter).
double correctionCost(std::u16string_view written, std::u16string_view meant);
} // namespace quillproof
