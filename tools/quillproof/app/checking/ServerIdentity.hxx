// What a Grammalecte server says of itself, for the result store: the
// program and version its answers name ("grammalecte-fr 2.1.2", from a check
// of an empty text), and a digest of its /get_options/fr answer (the
// defaults of the switches no request sets). An upgraded server or one with
// other defaults gives another identity.
//
//   if (auto identity = askServerIdentity("http://127.0.0.1:8080", true)) ...
//
// Nothing when the server does not answer both, or names no version: its
// results are then not remembered. Any thread.
#pragma once

#include <optional>
#include <string>

namespace quillproof
{
std::optional<std::string> askServerIdentity(std::string const& baseUrl, bool verifyTls);
} // namespace quillproof
