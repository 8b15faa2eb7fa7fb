// What --list-options prints: each of the 35 rule switches with its value
// and Grammalecte's French label, one a line, in the order the checker sends
// them:
//
//   typo     off  Signes typographiques
//   apos     on   Apostrophe typographique
//
//   writeOptionList(std::cout, optionValue); // the values of the process store
//
// Not thread-safe: it writes to `out`.
#pragma once

#include <functional>
#include <ostream>
#include <string_view>

namespace quillproof
{
void writeOptionList(std::ostream& out, std::function<bool(std::string_view name)> const& isOn);
} // namespace quillproof
