// `quillproof [FILE...]`: the command-line front end of a check, on top of the
// application layer's Session (app/session/Session.hxx). It prints what the session
// reports (errors in the chosen format on stdout; warnings, the summary and
// failures on stderr, with a spinner and a progress bar on a terminal), runs
// the watch loop, and turns the outcome into the exit status.
//
//   int status = runCheck(std::move(commandLine));   // 0, 1 or 2
//
// Runs on the main thread, after signals::start().
#pragma once

#include "CommandLine.hxx"

namespace quillproof
{
inline constexpr int NO_ERRORS = 0;
inline constexpr int ERRORS_FOUND = 1;
inline constexpr int FAILURE = 2;

// Prints every failure on stderr itself and never throws, but for a closed
// output (std::ios_base::failure), which is left to the caller.
int runCheck(CommandLine commandLine);
} // namespace quillproof
