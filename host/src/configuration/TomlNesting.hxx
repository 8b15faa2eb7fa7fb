// How deep a TOML text nests, found before the TOML parser sees it: the
// parser, and every reader of its tree, recurse once per level, so a header
// such as [a.a.a. … .a] of 50,000 names would overflow the stack.
//
//   if (auto const line = lineNestedDeeperThan(text, MAX_NESTING))
//       throw ... "line " << *line << " nests too deep" ...
//
// A level is a key name of a table header or of a dotted key, an inline
// table or an array. The scan is lexical (strings and comments are skipped,
// nothing is validated): a text that is no valid TOML is left to the parser.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

namespace korvel::configuration::detail
{
// The 1-based line on which `text` first nests deeper than `maxDepth`
// levels, or nothing when it never does.
std::optional<std::size_t> lineNestedDeeperThan(std::string_view text, std::size_t maxDepth);
} // namespace korvel::configuration::detail
