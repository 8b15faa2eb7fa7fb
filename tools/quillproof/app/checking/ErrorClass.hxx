// The three kinds of error a user tells apart: spelling, typography and
// grammar. The editor shows each with its own severity, and the typography
// errors are the ones fixed without asking (fixing/FixChoice.hxx).
//
//   if (classify(error) == ErrorClass::Typography) ...
//
// Typography is told by the rule's family: Grammalecte names its rules after
// the option that switches them ("nbsp_avant_deux_points"), the rules of its
// graph after a "g2__"-like prefix ("g1__typo_presque__b1_a1_1"), and a few
// after a longer word ("apostrophe_typographique", "ligatures_typographiques").
// The families are those of its typographic options: signs, apostrophes,
// spaces, tabs, no-break spaces, units, numbers and ligatures.
//
// A plain function: thread-safe.
#pragma once

#include "checking/CheckedParagraph.hxx"

#include <string_view>

namespace quillproof
{
enum class ErrorClass
{
    Grammar,
    Typography,
    Spelling
};

ErrorClass classify(FoundError const& error);

// The family of a rule identifier: the part before the first "_", after the
// graph rules' prefix; empty for an identifier without "_".
std::string_view ruleFamily(std::string_view rule);
} // namespace quillproof
