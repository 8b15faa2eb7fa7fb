// What the hosts keep of a check: plain copies of the services' records, so
// nothing of a component outlives its library.
#pragma once

#include "text/TextInput.hxx"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quillproof
{
enum class ErrorKind
{
    Grammar,  // from the grammar service (grammar and typography rules)
    Spelling, // a word the spelling service does not know
};

struct FoundError
{
    ErrorKind kind = ErrorKind::Grammar;
    std::int32_t start = 0;  // UTF-16 units within the paragraph
    std::int32_t length = 0; // UTF-16 units
    std::string rule;
    std::string message;
    std::vector<std::string> suggestions;
    std::optional<std::int32_t> lineColor; // 0x00RRGGBB
    std::string url;                       // empty: none
    // A spelling error on a word with a capital inside a sentence: most
    // likely a name the dictionaries do not know, shown as less severe.
    bool probableName = false;
};

struct CheckedParagraph
{
    Paragraph paragraph;
    std::vector<FoundError> errors; // in document order
};

// Whether the document did not cause `error`: it lies on a stand-in (the
// word put in place of code, a URL, a formula), or a directive comment turned
// its rule off where it starts ("spelling" for the spelling errors). This
// depends on where the paragraph lies, not only on its text.
bool markupCaused(Paragraph const& paragraph, FoundError const& error);
// Removes the errors markupCaused() tells.
void dropMarkupErrors(CheckedParagraph& checked);
} // namespace quillproof
