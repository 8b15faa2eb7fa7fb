// Every conversion between positions that the language server makes, in one
// place: byte offsets of a document's UTF-8 text, LSP positions (0-based line,
// character in the negotiated units), and the UTF-16 units of a paragraph as
// the checker reports them.
//
//   LineIndex lines(text);
//   std::size_t byte = offsetOf(text, lines, {2, 7}, Encoding::Utf16);   // clamped
//   LspPosition back = positionOf(text, lines, byte, Encoding::Utf16);
//   ByteSpan bytes = sourceSpan(paragraph, error.start, error.length);
//
// Lines end at "\n", "\r\n" or a lone "\r", as LSP counts them. A position past the end of its line
// is the line's end, a line past the last is the end of the text (what LSP asks for); a character
// inside a code point (half a surrogate pair, a byte inside a UTF-8 sequence) is that code point's
// start. The text must be UTF-8.
//
// Plain functions of their arguments: thread-safe.
#pragma once

#include "text/LineIndex.hxx"
#include "text/Paragraph.hxx"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace quillproof::lsp
{
enum class Encoding
{
    Utf8,
    Utf16,
    Utf32
};

// "utf-8", "utf-16", "utf-32" as LSP names them.
std::string_view encodingName(Encoding encoding);
std::optional<Encoding> encodingFromName(std::string_view name);

struct LspPosition
{
    std::int64_t line = 0;
    std::int64_t character = 0;
    friend bool operator==(LspPosition const&, LspPosition const&) = default;
};

struct LspRange
{
    LspPosition start;
    LspPosition end;
    friend bool operator==(LspRange const&, LspRange const&) = default;
};

using quillproof::LineIndex;

// The number of `encoding` units in `utf8`.
std::int64_t unitCount(std::string_view utf8, Encoding encoding);
// The byte of `utf8` where `units` units of `encoding` end, clamped to the
// end and rounded down to a code point's start.
std::size_t byteAfterUnits(std::string_view utf8, std::int64_t units, Encoding encoding);

// Marks along a text, every UNIT_STRIDE bytes (at code point starts), with
// the UTF-16 and UTF-32 units before them: a conversion counts at most a
// stride from a mark, not its line from the start, so that placing the
// thousands of errors of one long line (a paragraph of a megabyte on one
// line) stays linear. Built in one pass; immutable.
inline constexpr std::size_t UNIT_STRIDE = 1024;

class UnitIndex
{
public:
    explicit UnitIndex(std::string_view text);

    // unitCount(text.substr(from, to - from), encoding), from <= to.
    std::int64_t unitsBetween(std::string_view text, std::size_t from, std::size_t to,
                              Encoding encoding) const;
    // from + byteAfterUnits(text.substr(from, limit - from), units, encoding).
    std::size_t byteAfter(std::string_view text, std::size_t from, std::size_t limit,
                          std::int64_t units, Encoding encoding) const;

private:
    struct Mark
    {
        std::size_t byte = 0;
        std::int64_t utf16 = 0;
        std::int64_t utf32 = 0;
    };
    static std::int64_t unitsAt(Mark const& mark, Encoding encoding);
    // The units of text[0, offset).
    std::int64_t unitsBefore(std::string_view text, std::size_t offset, Encoding encoding) const;

    std::vector<Mark> m_marks; // the first at byte 0
};

// `units`, when given, is the UnitIndex of `text`: the same results, faster.
std::size_t offsetOf(std::string_view text, LineIndex const& lines, LspPosition position,
                     Encoding encoding, UnitIndex const* units = nullptr);
LspPosition positionOf(std::string_view text, LineIndex const& lines, std::size_t offset,
                       Encoding encoding, UnitIndex const* units = nullptr);

struct ByteSpan
{
    std::size_t start = 0;
    std::size_t end = 0; // the byte after the span
};

// The document bytes of the paragraph's span of `length` UTF-16 units from
// `start` (as the checker reports them), through the paragraph's position
// map: from the first byte of the character holding `start` to the byte after
// the character holding the span's last unit. Values outside the text are
// clamped to it; an empty span is empty at its start.
ByteSpan sourceSpan(Paragraph const& paragraph, std::int32_t start, std::int32_t length);
} // namespace quillproof::lsp
