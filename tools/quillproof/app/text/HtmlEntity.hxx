// The character an HTML entity reference stands for, as Markdown text uses them.
//
//   decodeEntity("&amp;")     -> U'&'
//   decodeEntity("&#x1F600;") -> U'\U0001F600'
//   decodeEntity("&bogus;")   -> nothing: the text stays as written
//
// Numeric references are all understood (an invalid value gives U+FFFD, as
// CommonMark has it); of the named ones, those that French prose uses: the
// markup characters, the spaces, the Latin-1 letters and signs, quotation
// marks, dashes and the ellipsis. Pure function, thread-safe.
#pragma once

#include <optional>
#include <string_view>

namespace quillproof
{
// `entity` is the whole reference, from '&' to ';'.
std::optional<char32_t> decodeEntity(std::string_view entity);
} // namespace quillproof
