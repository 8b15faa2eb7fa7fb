// URL text that is safe to show: user names and passwords in a URL
// ("http://user:secret@host/") must never reach the terminal or a log.
#pragma once

#include <linguistic/http.hxx>

#include <string>
#include <string_view>

namespace quillproof
{
// One URL without its user info.
using linguistic::http::withoutUserInfo;

// Every URL inside a free text (a log line, an error message) without its user info.
std::string redactUserInfo(std::string_view text);
} // namespace quillproof
