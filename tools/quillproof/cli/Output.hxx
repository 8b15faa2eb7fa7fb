// The three ways quillproof prints what the checker found.
//
//   human  compiler style, for people:
//            notes.txt:3:17: Accord de nombre erroné : « chat » devrait être au pluriel.
//            [g3__gn_les_1m__b3_a1_1]
//                3 | Les chat dorment.
//                  |     ^~~~
//                  = suggestions: chats
//   gnu    one "file:line:column: message [rule]" line per error, for editors
//   json   one JSON object per line per error, for programs
//
// Lines and columns are 1-based; a column counts Unicode code points of the
// file's line. JSON "start" and "length" are the service's own values: UTF-16
// code units within the paragraph.
//
// Not thread-safe: the main thread writes the results in document order.
#pragma once

#include "CheckedParagraph.hxx"
#include "CommandLine.hxx"

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace quillproof
{
class Output
{
public:
    Output(Format format, bool color, std::ostream& out);

    // Writes the errors of one paragraph and flushes. Throws std::ios_base::failure
    // when the output cannot be written (a closed pipe).
    void write(CheckedParagraph const& checked);

private:
    void writeHuman(Paragraph const& paragraph, FoundError const& error);
    void writeGnu(Paragraph const& paragraph, FoundError const& error);
    void writeJson(Paragraph const& paragraph, FoundError const& error);

    Format m_format;
    bool m_color;
    std::ostream& m_out;
};

// Whether human output gets colour: --color, then NO_COLOR, then whether stdout is a terminal.
bool useColor(ColorMode mode);

// `text` as a JSON string literal, quotes included.
std::string jsonString(std::string_view text);
} // namespace quillproof
