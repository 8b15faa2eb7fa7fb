// URL text that is safe to show: user names and passwords in a URL
// ("http://user:secret@host/") must never reach the terminal or a log.
#pragma once

#include <string>
#include <string_view>

namespace quillproof
{
// `url` without the user-info part of its authority:
// "https://me:pw@example.org:8080/x" -> "https://example.org:8080/x".
// Text that is no URL comes back unchanged.
std::string withoutUserInfo(std::string_view url);

// Every URL inside a free text (a log line, an error message) without its user info.
std::string redactUserInfo(std::string_view text);
} // namespace quillproof
