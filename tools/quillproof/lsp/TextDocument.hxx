// One document the editor has open: its text at its latest version, kept in
// step with the editor's full and incremental changes.
//
//   TextDocument document("file:///a.md", "markdown", 1, "Bonjour\n");
//   document.change(LspRange{{0, 0}, {0, 7}}, "Salut", Encoding::Utf16);
//   document.change(std::nullopt, "Tout neuf\n", Encoding::Utf16);  // whole text
//
// A change's range is clamped to the document (see Positions.hxx); a range
// whose end comes before its start is refused and changes nothing. The text
// is UTF-8 throughout: the JSON reader takes only well-formed UTF-8, and
// clamping to code point starts keeps it whole.
//
// Not thread-safe: the language server guards it.
#pragma once

#include "Positions.hxx"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quillproof::lsp
{
class TextDocument
{
public:
    TextDocument(std::string uri, std::string languageId, std::int64_t version, std::string text);

    std::string const& uri() const { return m_uri; }
    std::string const& languageId() const { return m_languageId; }
    std::int64_t version() const { return m_version; }
    void setVersion(std::int64_t version) { m_version = version; }
    std::string const& text() const { return m_text; }
    LineIndex const& lines() const { return m_lines; }

    // False when the range is refused.
    bool change(std::optional<LspRange> const& range, std::string_view newText, Encoding encoding);

    LspPosition positionOf(std::size_t offset, Encoding encoding) const
    {
        return lsp::positionOf(m_text, m_lines, offset, encoding);
    }
    std::size_t offsetOf(LspPosition position, Encoding encoding) const
    {
        return lsp::offsetOf(m_text, m_lines, position, encoding);
    }

private:
    std::string m_uri;
    std::string m_languageId;
    std::int64_t m_version;
    std::string m_text;
    LineIndex m_lines;
};
} // namespace quillproof::lsp
