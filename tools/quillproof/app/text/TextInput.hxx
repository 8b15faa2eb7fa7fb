// Reading French text files as the paragraphs that are sent to the checker.
//
//   std::ifstream in(path, std::ios::binary);
//   ParagraphReader reader(in, "notes.txt", /*keepLineBreaks=*/false);
//   while (auto paragraph = reader.next())
//       ... paragraph->text ... paragraph->locateSpan(errorStart, errorLength) ...
//
// The input is UTF-8; a byte-order mark at the start is accepted, and lines
// end with LF, CR LF or a lone CR (as LineIndex counts them). A paragraph is
// a block of lines between blank lines (lines of nothing but blanks count as
// blank). Its inner line breaks become single spaces, so that every position
// in the sent text is a position in the file, or line feeds with
// keepLineBreaks; such a joining character stands for the line end before it
// (its position is just behind that line's last character). A line ending in
// a hyphen after a letter, followed by a letter, goes on without one
// ("peut-" + "être"), as Grammalecte's own reader joins lines. Each paragraph
// keeps its own lines, so results can name file lines and show them without
// the file staying in memory: the reader holds one paragraph at a time.
//
// Reading is bounded: the input is taken in chunks of at most READ_CHUNK
// bytes, each checked for NUL bytes and UTF-8 as it arrives, and a paragraph
// (a line too) longer than MAX_PARAGRAPH_BYTES is refused with an InputError,
// so that a device such as /dev/zero or a huge binary file without line
// ends costs no more than the bound.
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

// The bounds of reading (see above).
inline constexpr std::size_t READ_CHUNK = 64 * 1024;
inline constexpr std::size_t MAX_PARAGRAPH_BYTES = 16 * 1024 * 1024;
// A document that is read whole (Markdown) may be larger.
inline constexpr std::size_t MAX_DOCUMENT_BYTES = 64 * 1024 * 1024;

// Text has no NUL bytes: input with one is binary, whatever else it holds.
// The InputError for a NUL byte at `offset` of input `name`; `start`: the
// input's first bytes, if at hand, so that UTF-16 text (which has NUL bytes
// in most of its characters) is told as such.
InputError notTextError(std::string const& name, std::uint64_t offset, std::string_view start = {});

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
    ParagraphReader(std::istream& in, std::string displayName, bool keepLineBreaks,
                    std::size_t maxParagraphBytes = MAX_PARAGRAPH_BYTES);

    std::optional<Paragraph> next() override;

private:
    // The next line into `line`, refused when longer than `room`; false at the end.
    bool readLine(std::string& line, std::size_t room);
    // Makes sure m_chunk has bytes not taken; false at the end of the input.
    bool fillChunk();
    // Checks `line` (a line read from m_offset) from byte `from` on, and
    // gives where the next check starts (a cut character waits for its rest).
    std::size_t checkBytes(std::string const& line, std::size_t from, bool complete) const;
    [[noreturn]] void refuseLongParagraph() const;

    std::istream& m_in;
    std::string m_name;
    bool m_keepLineBreaks;
    std::size_t m_maxParagraphBytes;
    std::string m_chunk;       // read from `m_in`, not all taken yet
    std::size_t m_chunkAt = 0; // the first byte of m_chunk not taken
    std::int64_t m_lineNumber = 0;
    std::uint64_t m_offset = 0;    // of the next line's first byte
    bool m_afterCr = false;        // the line read last ended with a CR at the chunk's end
    std::uint64_t m_lineStart = 0; // of the line read last, behind a byte-order mark
    std::int64_t m_paragraphs = 0;
    std::int64_t m_paragraphLine = 0; // the first line of the paragraph being read; 0: none yet
};

// The whole of `in`, read in chunks and checked for NUL bytes as it comes;
// an InputError naming `displayName` for a NUL byte, a read error, or more
// than `maxBytes` bytes (which are not read further).
std::string readBounded(std::istream& in, std::string const& displayName, std::size_t maxBytes);

// Every paragraph of a whole text held in memory, read as ParagraphReader
// reads a stream (without a copy of the text). Throws InputError as next() does.
std::vector<Paragraph> readText(std::string_view text, std::string const& displayName,
                                bool keepLineBreaks);
} // namespace quillproof
