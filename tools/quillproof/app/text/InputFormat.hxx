// How an input is read: as plain text, Markdown or LaTeX, chosen by the user
// or by the file's extension.
//
//   InputFormat format = inputFormatFor("guide.md", std::nullopt);  // Markdown
//   auto paragraphs = openParagraphs(in, "guide.md", format, false);
//   while (auto paragraph = paragraphs->next())
//       ...
//
// Stateless functions, thread-safe.
#pragma once

#include "text/TextInput.hxx"

#include <filesystem>
#include <istream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillproof
{
enum class InputFormat
{
    Text,
    Markdown,
    Latex
};

// `requested` when given; otherwise Markdown for names ending in ".md" or
// ".markdown", LaTeX for ".tex" (in any case), else text. Standard input ("-") is text unless
// requested.
InputFormat inputFormatFor(std::string const& input, std::optional<InputFormat> requested);

// The reader of `format` over `in` (which must outlive it, opened in binary mode).
std::unique_ptr<ParagraphSource> openParagraphs(std::istream& in, std::string displayName,
                                                InputFormat format, bool keepLineBreaks);

// Every paragraph of a whole document held in memory, read as `format`;
// unknown directives go to `warnings` when given. Throws InputError.
std::vector<Paragraph> readDocument(std::string const& text, std::string const& displayName,
                                    InputFormat format, bool keepLineBreaks,
                                    std::vector<ReaderWarning>* warnings = nullptr);

// Reads a whole file once without keeping it, so that unreadable or non-UTF-8
// input is reported before any work starts. Gives its number of paragraphs;
// nothing for a pipe, a terminal or another file whose bytes can be read only
// once (`quillproof <(cmd)`, `/dev/stdin`): it is left unread for the check.
std::optional<std::size_t> scanFile(std::filesystem::path const& path,
                                    std::string const& displayName,
                                    InputFormat format = InputFormat::Text);
} // namespace quillproof
