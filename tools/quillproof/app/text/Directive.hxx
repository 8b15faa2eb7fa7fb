// The comments that steer the checker from inside a document:
//
//   <!-- quillproof: off -->          (Markdown, HTML)    % quillproof: off   (LaTeX)
//   <!-- quillproof: on -->
//   <!-- quillproof: skip-next-line -->
//   <!-- quillproof: disable RULE [RULE...] -->   ... enable RULE [RULE...] (none: all)
//   <!-- quillproof: language en -->  ... language fr  (a passage in another language)
//
//   std::optional<Directive> d = parseDirective(" disable typo_guillemets ");
//
// parseDirective reads what follows "quillproof:"; nothing for anything it
// does not know (the reader warns with the comment's line). Pure functions.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillproof
{
struct Directive
{
    enum class Kind
    {
        Off,          // no checking from here
        On,           // checking again
        SkipNextLine, // the source line after the comment's is not checked
        Disable,      // `rules` are not reported from here
        Enable,       // `rules` (none: every disabled one) are reported again
        Language,     // the text from here is in `language` (not French: not checked)
    };
    Kind kind = Kind::Off;
    std::vector<std::string> rules;
    std::string language;
};

// The marker a directive comment begins with, after the comment's opening and blanks.
constexpr std::string_view DIRECTIVE_MARKER = "quillproof:";

std::optional<Directive> parseDirective(std::string_view body);

// Whether a language tag ("fr", "fr-CA", "fr_BE") is French.
bool isFrenchTag(std::string_view tag);

// Something a reader tells about its input without failing: an unknown directive.
struct ReaderWarning
{
    std::int64_t line = 0; // 1-based source line
    std::string message;   // "unknown directive \"of\" ..."
};
} // namespace quillproof
