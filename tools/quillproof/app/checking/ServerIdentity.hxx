// What a Grammalecte server says of itself, for the result store: a digest
// of its /get_options/fr answer (its switches, their defaults and labels: the
// defaults of the switches no request sets), and, when asked for, the
// program and version its answers name ("grammalecte-fr 2.1.2", from a
// check of an empty text). An upgraded server or one with other defaults
// gives another identity.
//
//   if (auto identity = askServerIdentity("http://127.0.0.1:8080", true, true)) ...
//
// The version costs a check request; the hosts ask it of their own server
// only, never of a server someone else counts requests on. Nothing when the
// server does not answer, or names no version when asked. Any thread.
#pragma once

#include <optional>
#include <string>

namespace quillproof
{
std::optional<std::string> askServerIdentity(std::string const& baseUrl, bool verifyTls,
                                             bool withVersion);
} // namespace quillproof
