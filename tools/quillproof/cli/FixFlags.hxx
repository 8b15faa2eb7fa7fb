// The command line's fixing flags: --fix, --diff, --fix-rule, --fix-all-single.
//
//   FixFlags fix;
//   addFixFlags(app, fix);          // before parsing
//   checkFixFlags(fix, watch);      // after: throws UsageError
//   FixChoice choice = fix.choice();
#pragma once

#include "fixing/FixChoice.hxx"

#include <string>
#include <vector>

namespace CLI
{
class App;
}

namespace quillproof
{
struct FixFlags
{
    bool fix = false;  // correct the files in place (standard input: to standard output)
    bool diff = false; // print the corrections as a unified diff, write nothing
    std::vector<std::string> rules; // --fix-rule, beside the typography rules
    bool allSingle = false;         // --fix-all-single

    bool wanted() const { return fix || diff; }
    FixChoice choice() const;
};

void addFixFlags(CLI::App& app, FixFlags& flags);
// Throws UsageError: a widening flag without --fix or --diff, fixing with --watch.
void checkFixFlags(FixFlags const& flags, bool watch);
} // namespace quillproof
