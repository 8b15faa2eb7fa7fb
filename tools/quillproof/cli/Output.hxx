// The three ways quillproof prints what the checker found.
//
//   human  compiler style, for people:
//            notes.txt:3:17: Accord de nombre erroné : « chat » devrait être au pluriel.
//            [g3__gn_les_1m__b3_a1_1]
//                3 | Les chat dorment.
//                  |     ^~~~
//                  = suggestions: «chats»
//          The line is shown whole when it fits the width (the terminal's,
//          else 80 columns), else as a window around the error with "…"
//          where it is cut, so that a long line costs each error one window
//          of it; the marker is placed by terminal cells (see Excerpt.hxx).
//          Suggestions stand between « and », with invisible characters
//          named: <tab>, <nbsp> (U+00A0), <nnbsp> (U+202F), <U+XXXX>.
//   gnu    one "file:line:column: message [rule]" line per error, for editors
//   json   one JSON object per line per error, for programs
//
// Lines and columns are 1-based. Human and gnu columns are display columns,
// as the GNU convention and Emacs count them (wide characters two, combining
// marks none, tabs to the next multiple of 8; Vim reads them with %v); JSON
// columns count Unicode code points of the file's line, and "endLine" and
// "endColumn" give the position just behind the error's last character. JSON "start" and "length"
// are the service's own values: UTF-16 code units within the paragraph.
//
// Not thread-safe: the main thread writes the results, in the order of their
// places in each file (PlaceOrder.hxx).
#pragma once

#include "CommandLine.hxx"
#include "checking/CheckedParagraph.hxx"

#include <cstddef>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <string_view>

namespace quillproof
{
class LineCells;

class Output
{
public:
    // Human output fits `columns` (nothing: the terminal's width when
    // standard output is one, else 80). `out` must outlive the Output.
    Output(Format format, bool color, std::ostream& out,
           std::optional<std::size_t> columns = std::nullopt);

    // Writes `errors` of `paragraph` (all of them or some) and flushes. Throws
    // std::ios_base::failure when the output cannot be written (a closed pipe).
    void write(Paragraph const& paragraph, std::span<FoundError const> errors);

private:
    void writeHuman(Paragraph const& paragraph, FoundError const& error, SourceSpan const& span,
                    LineCells const& cells);
    void writeGnu(Paragraph const& paragraph, FoundError const& error, SourceSpan const& span,
                  LineCells const& cells);
    void writeJson(Paragraph const& paragraph, FoundError const& error);

    Format m_format;
    bool m_color;
    std::ostream& m_out;
    std::size_t m_columns;
};

// Whether human output gets colour: --color, then NO_COLOR, then whether stdout is a terminal.
bool useColor(ColorMode mode);

// A suggestion as human output shows it: «text», with tabs, no-break spaces
// and other invisible characters named.
std::string quotedSuggestion(std::string_view text);
} // namespace quillproof
