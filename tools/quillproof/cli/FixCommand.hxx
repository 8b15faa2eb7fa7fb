// `quillproof --fix FILE...` and `--diff`: the command line's side of fixing
// (app/fixing/): each input is checked and corrected in rounds
// (FixRounds.hxx), then written in place (InPlaceWrite.hxx), or printed as a
// unified diff, or, from standard input, printed corrected. What is left is
// reported in the chosen format (on stderr when stdout holds the text or the
// diff), then the summary: how many corrections in how many files.
//
//   FixRun run{session, proofreaderSettings, commandLine, say};
//   int status = runFix(run, inputs, inputFailed);     // 0, 1 or 2
//
// A file is written only when every check of it was whole and it did not
// change meanwhile; otherwise it is left untouched and the status is 2.
// Runs on the main thread, after the session is ready to check.
#pragma once

#include "CommandLine.hxx"
#include "checking/Proofreader.hxx"
#include "session/Session.hxx"

#include <functional>
#include <string>
#include <vector>

namespace quillproof
{
struct FixRun
{
    Session& session;
    ProofreaderSettings settings;
    CommandLine const& commandLine;
    std::function<void(std::string const&)> say; // one line on stderr, with the prefix
};

// `inputFailed`: an input was already left out (told). Returns the exit status.
int runFix(FixRun const& run, std::vector<std::string> const& inputs, bool inputFailed);
} // namespace quillproof
