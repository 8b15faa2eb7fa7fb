// Reading Markdown documents as the paragraphs of prose sent to the checker.
//
//   std::vector<Paragraph> prose = readMarkdown(document, "guide.md", /*keepLineBreaks=*/false);
//
//   std::ifstream in("guide.md", std::ios::binary);
//   MarkdownReader reader(in, "guide.md", false);
//   while (auto paragraph = reader.next())
//       ... paragraph->text ... paragraph->locateSpan(errorStart, errorLength) ...
//
// CommonMark with GitHub tables, strikethrough, task lists and bare URLs.
// Paragraphs, headings, list items (each on its own, at every depth), block
// quotes and table cells are prose: each becomes one Paragraph. Soft and hard
// line breaks become spaces (line feeds with keepLineBreaks); emphasis,
// strikethrough, link and image syntax go, keeping the link text and the
// image's alt text; entities and backslash escapes become the character they
// stand for. Code (fenced, indented, inline), HTML (blocks and inline), front
// matter (between "---" lines at the very top), autolinks and bare URLs are
// not prose; where dropping one would glue two words, one space stands for it.
//
// Every character maps to the source bytes it comes from (a decoded entity to
// the whole entity, a joining space to the source it replaces), so errors are
// put back at their place in the document. The document must be UTF-8 (a
// byte-order mark and CRLF or CR line ends are accepted); the whole of it is
// held while it is parsed. Stateless functions and one reader per stream:
// safe on different documents from several threads.
#pragma once

#include "text/DocumentReader.hxx"

#include <string>
#include <string_view>
#include <vector>

namespace quillproof
{
// The prose paragraphs of a whole Markdown document, in document order, with
// positions counted from the start of `document`: a std::string, so that the
// byte after its end is a NUL (md4c reads one byte past what it is given).
// Throws InputError (naming
// `displayName` and the byte offset) for bytes that are no UTF-8. Unknown
// directive comments are told to `warnings` when given.
std::vector<Paragraph> readMarkdown(std::string const& document, std::string const& displayName,
                                    bool keepLineBreaks,
                                    std::vector<ReaderWarning>* warnings = nullptr);

class MarkdownReader : public DocumentReader
{
public:
    MarkdownReader(std::istream& in, std::string displayName, bool keepLineBreaks)
        : DocumentReader(in, std::move(displayName), keepLineBreaks, &readMarkdown)
    {
    }
};
} // namespace quillproof
