// Why the checker found its server unreachable, in words a user can act on:
// the address may answer HTTP, only not as a Grammalecte server does (a web
// server's 404 at the checker's paths).
//
//   if (auto answer = askServer(configuredBaseUrl(), configuredTlsVerify()))
//       ... answer->httpStatus ...   // 404: maybe not a Grammalecte server
//
// One GET of the server's options path, with a short timeout. Thread-safe.
#pragma once

#include "components/ComponentLog.hxx"

#include <optional>
#include <string>

namespace quillproof
{
// The probe path's HTTP answer when it was no success, or nothing (no HTTP
// answer at all, no address, or a success after all).
std::optional<FailedRequest> askServer(std::string const& baseUrl, bool verifyTls);
} // namespace quillproof
