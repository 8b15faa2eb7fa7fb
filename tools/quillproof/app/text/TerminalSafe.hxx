// Text from outside (a server's rule ids, URLs and messages, file names, a
// client's words) made safe to print on a terminal, on one line.
//
//   std::cerr << "quillproof: " << terminalSafe(error.what()) << '\n';
//
// Every front end prints outside text through this one function, so that no
// escape sequence can move the cursor, recolour, retitle or clear the
// terminal, or hide what follows:
// - tab, line feed and carriage return become a space: the line stays one;
// - the other C0 controls and DEL become their visible symbols (ESC: ␛);
// - C1 controls (U+0080 to U+009F, which some terminals obey) and the
//   bidirectional embeddings, overrides and isolates (which reorder what is
//   shown) become U+FFFD, as does every byte that is no UTF-8.
// Everything else is kept as it is.
//
// rewriteCodePoints() is the walk beneath, for other visible forms (the
// command line's quoted suggestions name the invisible characters):
//
//   rewriteCodePoints(text, [](char32_t c) -> std::optional<std::string> {
//       if (c == 0xA0) return "<nbsp>";
//       return std::nullopt;                       // kept as it is
//   });
//
// Plain functions: thread-safe.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace quillproof
{
std::string terminalSafe(std::string_view text);

// `text` with each code point replaced by what `rewrite` gives for it, or
// kept when it gives nothing; every byte that is no UTF-8 becomes U+FFFD.
std::string rewriteCodePoints(std::string_view text,
                              std::function<std::optional<std::string>(char32_t)> const& rewrite);
} // namespace quillproof
