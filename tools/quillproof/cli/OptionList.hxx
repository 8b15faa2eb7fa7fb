// What --list-options prints: each of the 35 rule switches with its value
// and Grammalecte's French label, one a line, in the order the checker sends
// them:
//
//   typo     off  Signes typographiques
//   apos     on   Apostrophe typographique
//   ...
//   spelling on   Orthographe (dictionnaire Hunspell)
//
//   writeOptionList(std::cout, optionValue, spellingEnabled()); // the process store's values
//
// The last line, when `spelling` is given, is the hosts' own spelling check,
// which is no server option but is switched the same way (--no-spelling).
//
// Not thread-safe: it writes to `out`.
#pragma once

#include <functional>
#include <optional>
#include <ostream>
#include <string_view>

namespace quillproof
{
void writeOptionList(std::ostream& out, std::function<bool(std::string_view name)> const& isOn,
                     std::optional<bool> spelling = std::nullopt);
} // namespace quillproof
