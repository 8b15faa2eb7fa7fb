// Reading French text files as the paragraphs that are sent to the checker.
//
//   std::ifstream in(path, std::ios::binary);
//   ParagraphReader reader(in, "notes.txt", /*keepLineBreaks=*/false);
//   while (auto paragraph = reader.next())
//       ... paragraph->text ... paragraph->locate(errorStart) ...
//
// The input is UTF-8; a byte-order mark at the start and CRLF line ends are
// accepted. A paragraph is a block of lines between blank lines (lines of
// nothing but blanks count as blank). Its inner line breaks become single
// spaces, so that every position in the sent text is a position in the file,
// or line feeds with keepLineBreaks. Each paragraph keeps its own lines, so
// results can name file lines and show them without the file staying in
// memory: the reader holds one paragraph at a time.
#pragma once

#include <korvel/ustring.hxx>

#include <cstdint>
#include <filesystem>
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

struct SourceLine
{
    std::int64_t number = 0;     // 1-based line of the file
    std::int32_t unitStart = 0;  // where the line begins in the paragraph text (UTF-16 units)
    std::int32_t unitLength = 0; // its length in the paragraph text
    std::string text;            // the line as UTF-8, without its line end
};

struct Position
{
    std::int64_t line = 0;   // 1-based file line
    std::int64_t column = 0; // 1-based, in code points of that line
};

// Where a span of a paragraph's text lies in its source, told on the source
// line of the span's first character.
struct SourceSpan
{
    std::int64_t line = 0;     // 1-based source line of the span's first character
    std::int64_t column = 0;   // 1-based, in code points of that line
    std::string_view lineText; // that whole source line, UTF-8, without its line end;
                               // points into the Paragraph, valid while it lives
    std::size_t byteStart = 0; // the span's first byte within lineText
    std::size_t byteEnd = 0;   // the byte after the span's last character within lineText;
                               // lineText.size() when the span goes on past the line
};

struct Paragraph
{
    std::string file;       // the name shown for the input ("<stdin>" for standard input)
    std::int64_t index = 0; // 1-based paragraph number within its input
    OUString text;          // what goes to the checker
    std::vector<SourceLine> lines;

    // The line holding the UTF-16 offset `unit` of `text`, and the offset as a
    // column of that line; an offset at a joined line break is the column
    // behind the end of the line before it.
    Position locate(std::int32_t unit) const;
    // The line that holds `unit`.
    SourceLine const& lineAt(std::int32_t unit) const;
    // The span of `length` UTF-16 units at `start` of `text`, on its first line.
    SourceSpan locateSpan(std::int32_t start, std::int32_t length) const;
};

class ParagraphReader
{
public:
    // `in` must outlive the reader and be opened in binary mode.
    ParagraphReader(std::istream& in, std::string displayName, bool keepLineBreaks);

    // The next paragraph, or nothing at the end. Throws InputError for a read
    // failure or bytes that are no UTF-8 (naming the byte offset in the input).
    std::optional<Paragraph> next();

private:
    bool readLine(std::string& line);

    std::istream& m_in;
    std::string m_name;
    bool m_keepLineBreaks;
    std::int64_t m_lineNumber = 0;
    std::uint64_t m_offset = 0; // of the next line's first byte
    std::int64_t m_paragraphs = 0;
};

// Reads a whole file once without keeping it, so that unreadable or non-UTF-8
// input is reported before any work starts. Gives its number of paragraphs.
std::size_t scanFile(std::filesystem::path const& path, std::string const& displayName);
} // namespace quillproof
