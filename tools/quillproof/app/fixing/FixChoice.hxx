// Which errors are fixed without asking: those with exactly one suggestion
// whose rule is chosen. By default the typography rules (ErrorClass.hxx),
// whose single suggestion is as good as sure; named rules and "every error
// with one suggestion" widen the choice.
//
//   FixChoice choice;                         // typography
//   choice.rules.insert("g3__gn_les_1m__b2_a1_1");
//   if (choice.takes(error)) ... error.suggestions.front() ...
//
// A value type; const use from several threads is fine.
#pragma once

#include "checking/CheckedParagraph.hxx"

#include <functional>
#include <set>
#include <string>

namespace quillproof
{
struct FixChoice
{
    // Rules fixed beside the typography ones ("spelling": the spelling errors).
    std::set<std::string, std::less<>> rules;
    // Every error with exactly one suggestion, whatever its rule.
    bool allSingle = false;

    bool takes(FoundError const& error) const;
};
} // namespace quillproof
