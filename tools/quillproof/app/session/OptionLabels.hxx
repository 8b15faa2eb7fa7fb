// The French labels Grammalecte gives its 35 rule switches, for front ends
// that show the options to people (quillproof --list-options, the language
// server's settings).
//
//   std::string_view label = optionLabel("typo"); // "Signes typographiques"
//
// Constant data: safe from any thread.
#pragma once

#include <string_view>

namespace quillproof
{
// The label of option `name` (one of the 35 server options), or empty for another name.
// A label ending in "[!]" marks, as in Grammalecte, a switch that is off by
// default because it gives more false alarms.
std::string_view optionLabel(std::string_view name);
} // namespace quillproof
