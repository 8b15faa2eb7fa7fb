// The unified diff of a text before and after its corrections, as `diff -u`
// prints it, for `quillproof --diff` (and `patch -p0` to take it).
//
//   std::cout << unifiedDiff(before, after, "notes.txt");
//
// Lines are compared whole, their line ends ("\n"; a "\r" before it stays in
// the line) included; a last line without one is marked "\ No newline at end
// of file". Corrections change lines in place, so when both texts have as
// many lines the changed lines are paired one to one; otherwise everything
// between the first and the last changed line is one change. Empty when the
// texts are equal.
//
// A plain function: thread-safe.
#pragma once

#include <string>
#include <string_view>

namespace quillproof
{
inline constexpr int DIFF_CONTEXT = 3;

std::string unifiedDiff(std::string_view before, std::string_view after, std::string const& name,
                        int context = DIFF_CONTEXT);
} // namespace quillproof
