// Reading French text files as the paragraphs that are sent to the checker.
//
//   std::ifstream in(path, std::ios::binary);
//   ParagraphReader reader(in, "notes.txt", /*keepLineBreaks=*/false);
//   while (auto paragraph = reader.next())
//       ... paragraph->text ... paragraph->locateSpan(errorStart, errorLength) ...
//
// The input is UTF-8; a byte-order mark at the start and CRLF line ends are
// accepted. A paragraph is a block of lines between blank lines (lines of
// nothing but blanks count as blank). Its inner line breaks become single
// spaces, so that every position in the sent text is a position in the file,
// or line feeds with keepLineBreaks; such a joining character stands for the
// line end before it (its position is just behind that line's last
// character). Each paragraph keeps its own lines, so
// results can name file lines and show them without the file staying in
// memory: the reader holds one paragraph at a time.
#pragma once

#include "text/Directive.hxx"
#include "text/Paragraph.hxx"

#include <cstdint>
#include <istream>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace quillproof
{
// Input that cannot be read, or is no UTF-8; what() names the file (and the byte offset).
class InputError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// The host's UTF-8 validation (korvel/ustring.hxx).
using korvel::firstInvalidUtf8;

// Text has no NUL bytes: input with one is binary, whatever else it holds.
// The InputError for a NUL byte at `offset` of input `name`.
InputError notTextError(std::string const& name, std::uint64_t offset);

// Where paragraphs come from, one at a time: a plain-text or a Markdown reader.
class ParagraphSource
{
public:
    virtual ~ParagraphSource() = default;
    // The next paragraph, or nothing at the end. Throws InputError for a read
    // failure or bytes that are no UTF-8 (naming the byte offset in the input).
    virtual std::optional<Paragraph> next() = 0;
    // What the reader has to tell so far without failing (unknown directives).
    virtual std::vector<ReaderWarning> takeWarnings() { return {}; }
};

class ParagraphReader : public ParagraphSource
{
public:
    // `in` must outlive the reader and be opened in binary mode.
    ParagraphReader(std::istream& in, std::string displayName, bool keepLineBreaks);

    std::optional<Paragraph> next() override;

private:
    bool readLine(std::string& line);

    std::istream& m_in;
    std::string m_name;
    bool m_keepLineBreaks;
    std::int64_t m_lineNumber = 0;
    std::uint64_t m_offset = 0;    // of the next line's first byte
    std::uint64_t m_lineStart = 0; // of the line read last, behind a byte-order mark
    std::int64_t m_paragraphs = 0;
};

// Every paragraph of a whole text held in memory, read as ParagraphReader
// reads a stream (without a copy of the text). Throws InputError as next() does.
std::vector<Paragraph> readText(std::string_view text, std::string const& displayName,
                                bool keepLineBreaks);
} // namespace quillproof
