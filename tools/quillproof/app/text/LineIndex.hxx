// Where each line of a text starts: for turning byte offsets into lines and
// back, in the readers and in the language server.
//
//   LineIndex lines(text);
//   std::size_t line = lines.lineOf(byte);             // 0-based
//   std::string_view shown = lines.lineText(text, line); // without its line end
//
// Lines end at "\n", "\r\n" or a lone "\r", as CommonMark and LSP both count
// them. The index holds offsets only, not the text: every call that reads
// characters takes the same text the index was built from.
//
// Immutable once built: safe to share between threads for reading.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

namespace quillproof
{
class LineIndex
{
public:
    explicit LineIndex(std::string_view text);

    std::size_t lineCount() const { return m_starts.size(); }
    std::size_t lineStart(std::size_t line) const { return m_starts[line]; }
    // The byte after the line's last character (before "\r\n", "\n" or "\r").
    std::size_t lineEnd(std::string_view text, std::size_t line) const;
    // The line without its line end.
    std::string_view lineText(std::string_view text, std::size_t line) const;
    // The 0-based line holding byte `offset` (its line end belongs to it;
    // the last line for the end of the text and beyond).
    std::size_t lineOf(std::size_t offset) const;

private:
    std::vector<std::size_t> m_starts;
};
} // namespace quillproof
