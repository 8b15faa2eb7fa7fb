/*
 * Alternates whole-text checks and corrections, so each batch of corrections is computed from a
 * check of the current text.
 */
#include "fixing/FixRounds.hxx"

#include "fixing/Corrections.hxx"

namespace quillproof
{
FixOutcome fixText(std::string original, CheckWholeText const& check, FixChoice const& choice,
                   int maxRounds)
{
    FixOutcome outcome;
    outcome.text = std::move(original);
    for (int round = 0;; ++round)
    {
        std::optional<std::vector<CheckedParagraph>> checked = check(outcome.text);
        ++outcome.checks;
        if (!checked)
            return outcome;
        // The round after the last allowed one only checks: with maxRounds 4, rounds 0 to 3 may
        // correct and round 4 ends the loop, five checks at most.
        std::vector<Correction> const corrections =
            round < maxRounds ? chooseCorrections(outcome.text, *checked, choice)
                              : std::vector<Correction>();
        if (corrections.empty())
        {
            outcome.checked = true;
            outcome.remaining = std::move(*checked);
            return outcome;
        }
        outcome.text = applyCorrections(outcome.text, corrections);
        outcome.corrections += corrections.size();
    }
}
} // namespace quillproof
