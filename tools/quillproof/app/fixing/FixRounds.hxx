// Fixing a whole text: check it, make the chosen corrections, check the
// corrected text again, until a check finds nothing more to correct or the
// rounds run out. A correction can bring out another (a space fixed before a
// colon lets the no-break space rule see it), and overlapping corrections
// wait for the next round.
//
//   FixOutcome outcome = fixText(original, [&](std::string const& text) {
//       return checkWholeText(text);          // nothing: the check failed
//   }, choice);
//   if (outcome.checked) ... outcome.text, outcome.remaining ...
//
// The caller's check must give every paragraph of the text, read from it
// (positions into that very string), or nothing when it could not check the
// text whole: then the outcome is not checked, and its text must not be used.
//
// Runs on the calling thread; the check may use threads of its own.
#pragma once

#include "checking/CheckedParagraph.hxx"
#include "fixing/FixChoice.hxx"

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace quillproof
{
// Rounds of corrections at most; a check follows each, so that what is left
// is known.
inline constexpr int MAX_FIX_ROUNDS = 4;

using CheckWholeText =
    std::function<std::optional<std::vector<CheckedParagraph>>(std::string const& text)>;

struct FixOutcome
{
    bool checked = false; // every check was whole
    std::string text;     // the corrected text (the original when none)
    std::size_t corrections = 0;
    int checks = 0;
    // The last check's paragraphs, of `text`: what is left after fixing.
    std::vector<CheckedParagraph> remaining;
};

FixOutcome fixText(std::string original, CheckWholeText const& check, FixChoice const& choice,
                   int maxRounds = MAX_FIX_ROUNDS);
} // namespace quillproof
