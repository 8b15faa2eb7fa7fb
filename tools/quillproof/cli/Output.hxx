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

#include "CommandLine.hxx"
#include "TextInput.hxx"

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace quillproof
{
// One error as quillproof keeps it: plain copies of the component's record,
// so nothing of the component's outlives the library.
struct FoundError
{
    std::int32_t start = 0;  // UTF-16 units within the paragraph
    std::int32_t length = 0; // UTF-16 units
    std::string rule;
    std::string message;
    std::vector<std::string> suggestions;
    std::optional<std::int32_t> lineColor; // 0x00RRGGBB
    std::string url;                       // empty: none
};

struct CheckedParagraph
{
    Paragraph paragraph;
    std::vector<FoundError> errors; // in document order
};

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
