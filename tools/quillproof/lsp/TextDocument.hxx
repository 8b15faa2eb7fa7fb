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
// Each version of the text is a TextVersion of its own: a check keeps the
// version it read its paragraphs from (snapshot()) and places its answers
// against it, whatever the editor changed meanwhile. A change writes over
// the text in place when no check holds it, and into a new version else.
//
// Not thread-safe: the language server guards it.
#pragma once

#include "Positions.hxx"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace quillproof::lsp
{
// One version of a document's text with where its lines start.
struct TextVersion
{
    explicit TextVersion(std::string text)
        : text(std::move(text)), lines(this->text), units(this->text)
    {
    }

    LspPosition positionOf(std::size_t offset, Encoding encoding) const
    {
        return lsp::positionOf(text, lines, offset, encoding, &units);
    }
    std::size_t offsetOf(LspPosition position, Encoding encoding) const
    {
        return lsp::offsetOf(text, lines, position, encoding, &units);
    }
    // After `text` was written.
    void indexAgain()
    {
        lines = LineIndex(text);
        units = UnitIndex(text);
    }

    std::string text;
    LineIndex lines;
    UnitIndex units;
};

class TextDocument
{
public:
    TextDocument(std::string uri, std::string languageId, std::int64_t version, std::string text);

    std::string const& uri() const { return m_uri; }
    std::string const& languageId() const { return m_languageId; }
    std::int64_t version() const { return m_version; }
    void setVersion(std::int64_t version) { m_version = version; }
    std::string const& text() const { return m_text->text; }
    LineIndex const& lines() const { return m_text->lines; }
    // The current version, kept as it is by whoever holds it.
    std::shared_ptr<TextVersion const> snapshot() const { return m_text; }

    // False when the range is refused.
    bool change(std::optional<LspRange> const& range, std::string_view newText, Encoding encoding);

    LspPosition positionOf(std::size_t offset, Encoding encoding) const
    {
        return m_text->positionOf(offset, encoding);
    }
    std::size_t offsetOf(LspPosition position, Encoding encoding) const
    {
        return m_text->offsetOf(position, encoding);
    }

private:
    // The version to write a change into: this one when nobody else holds it.
    TextVersion& writable();

    std::string m_uri;
    std::string m_languageId;
    std::int64_t m_version;
    std::shared_ptr<TextVersion> m_text;
};
} // namespace quillproof::lsp
