// A paragraph as it is sent to the checker, with the way back from each of its
// UTF-16 units to its place in the source file.
//
//   Paragraph const& p = ...;          // from a reader (plain text, Markdown)
//   SourceSpan at = p.locateSpan(error.start, error.length);
//   std::cout << at.line << ':' << at.column << ' ' << at.lineText << '\n'
//             << std::string(at.byteStart, ' ') << '^' << '\n';
//   std::size_t byte = p.positions.sourceOffset(error.start); // from the start of the source
//
// The text may differ from the source (markup removed, lines joined, entities
// decoded); `positions` says which source bytes each character stands for and
// `lines` holds every source line the text touches, so that a paragraph can be
// located and shown after its file is gone. Immutable once read: safe to share
// between threads for reading.
#pragma once

#include "text/PositionMap.hxx"

#include <korvel/ustring.hxx>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quillproof
{
struct SourceLine
{
    std::int64_t number = 0;   // 1-based line of the file
    std::size_t byteStart = 0; // offset of the first byte of `text` in the source
    std::string text;          // the line as UTF-8, without its line end (nor a byte-order mark)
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

// A rule a directive comment turned off over source bytes [byteStart, byteEnd).
struct RuleSilence
{
    std::string rule;
    std::size_t byteStart = 0;
    std::size_t byteEnd = 0;
};

struct Paragraph
{
    std::string file;              // the name shown for the input ("<stdin>" for standard input)
    std::int64_t index = 0;        // 1-based paragraph number within its input
    OUString text;                 // what goes to the checker
    PositionMap positions;         // one entry per unit of `text`
    std::vector<SourceLine> lines; // the source lines `text` comes from, in order, none missing
    std::vector<RuleSilence> silencedRules; // those that reach into the text
    // No paragraph read after this one from its input begins before this
    // source byte: the next one's first byte, or this one's end for a reader
    // that has not read further. An error placed before it can be told
    // without waiting for the paragraphs after; a paragraph that holds others
    // (a footnote) has its errors behind their start wait for them. 0: not known.
    std::size_t nextStart = 0;

    // Whether an error of `rule` at `start` is not to be reported: a
    // directive turned the rule off there.
    bool silences(std::string_view rule, std::int32_t start) const;

    // Where the span of `length` units from `start` (UTF-16 units of `text`,
    // as the services report them) lies in the source. Out-of-range values are
    // clamped to the text. A character that stands for removed source (a
    // joined line break, removed markup) is placed at the first removed byte,
    // just behind the character before it.
    SourceSpan locateSpan(std::int32_t start, std::int32_t length) const;
    // The line and column of the character holding `unit`; `unit` ==
    // text.getLength() is the column behind the last character.
    Position locate(std::int32_t unit) const;
    // The line and column just behind the last character of the span of
    // `length` units from `start`, behind all the source it stands for
    // ("\%", "&amp;"), as an editor's range ends; `start`'s own place when
    // `length` is 0.
    Position locateEnd(std::int32_t start, std::int32_t length) const;
    // The source line that holds `unit` (use locateSpan for new code).
    SourceLine const& lineAt(std::int32_t unit) const;

private:
    SourceLine const& lineHolding(std::size_t byte) const;
};

// For readers: appends the well-formed UTF-8 `utf8`, which lies at `byteStart`
// in the source, to `text` as UTF-16, each character mapped to its own bytes.
void appendCopiedText(std::u16string& text, PositionMap& positions, std::string_view utf8,
                      std::size_t byteStart);
} // namespace quillproof
