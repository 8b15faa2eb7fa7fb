/*
 * Binds the fixing flags to the parser, checks that they make sense together and turns them into a
 * FixChoice. The parser writes into the FixFlags it was given, so that object must stay alive
 * until parsing is over.
 */
#include "FixFlags.hxx"

#include "session/FlagValues.hxx"

#include <CLI/CLI.hpp>

namespace quillproof
{
FixChoice FixFlags::choice() const
{
    FixChoice choice;
    choice.rules.insert(rules.begin(), rules.end());
    choice.allSingle = allSingle;
    return choice;
}

void addFixFlags(CLI::App& app, FixFlags& flags)
{
    app.add_flag("--fix", flags.fix,
                 "Correct the errors that have one sure correction (the typography rules) in "
                 "place; standard input goes corrected to standard output");
    app.add_flag("--diff", flags.diff,
                 "Print the corrections --fix would make as a unified diff; write nothing");
    // Each --fix-rule takes one value, so that in "--fix-rule A --fix-rule B text.txt" the rules
    // are A and B and the file name is not taken for a third.
    app.add_option("--fix-rule", flags.rules,
                   "Also fix this rule's errors that have one suggestion (repeatable)")
        ->type_name("ID")
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
        ->allow_extra_args(false);
    app.add_flag("--fix-all-single", flags.allSingle,
                 "Fix every error that has exactly one suggestion, whatever its rule");
}

void checkFixFlags(FixFlags const& flags, bool watch)
{
    if (!flags.wanted() && !flags.rules.empty())
        throw UsageError("--fix-rule needs --fix or --diff");
    if (!flags.wanted() && flags.allSingle)
        throw UsageError("--fix-all-single needs --fix or --diff");
    // An empty identifier is refused even when --fix or --diff is given.
    for (std::string const& rule : flags.rules)
        if (rule.empty())
            throw UsageError("--fix-rule needs a rule identifier");
    if (flags.wanted() && watch)
        throw UsageError(std::string(flags.fix ? "--fix" : "--diff") +
                         " and --watch cannot go together");
}
} // namespace quillproof
