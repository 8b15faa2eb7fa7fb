// A string written as JSON text, for output written a line at a time
// without building a JSON value first (a book's errors are many).
//
//   std::string line = "{\"file\":";
//   appendJsonString(line, paragraph.file);   // "caf\u00e9.txt" stays UTF-8
//
// The same text nlohmann::json's dump() gives without ensure_ascii: quotes,
// backslashes and control characters escaped, UTF-8 kept as it is, and bytes
// that are no UTF-8 replaced by U+FFFD.
#pragma once

#include <string>
#include <string_view>

namespace quillproof
{
void appendJsonString(std::string& out, std::string_view text);
} // namespace quillproof
