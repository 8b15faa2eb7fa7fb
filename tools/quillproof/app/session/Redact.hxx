// Text that is safe to show: user names and passwords in URLs
// ("http://user:secret@host/") must never reach the terminal or a log.
//
//   std::string shown = redactUserInfo(error.what());
//
// One URL is redacted by the host's rule (linguistic::http::withoutUserInfo,
// which reads a URL as libcurl does); this finds the URLs inside a free text
// (a log line, an error message): every word that holds "scheme:/", words
// ending at white space, quotes or angle brackets.
//
// Thread-safe (a pure function).
#pragma once

#include <linguistic/http.hxx>

#include <string>
#include <string_view>

namespace quillproof
{
using linguistic::http::withoutUserInfo;

std::string redactUserInfo(std::string_view text);
} // namespace quillproof
