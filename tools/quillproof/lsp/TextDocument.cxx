#include "TextDocument.hxx"

namespace quillproof::lsp
{
TextDocument::TextDocument(std::string uri, std::string languageId, std::int64_t version,
                           std::string text)
    : m_uri(std::move(uri)), m_languageId(std::move(languageId)), m_version(version),
      m_text(std::move(text)), m_lines(m_text)
{
}

bool TextDocument::change(std::optional<LspRange> const& range, std::string_view newText,
                          Encoding encoding)
{
    if (!range)
    {
        m_text.assign(newText);
        m_lines = LineIndex(m_text);
        return true;
    }
    if (std::pair(range->end.line, range->end.character) <
        std::pair(range->start.line, range->start.character))
        return false;
    std::size_t const start = lsp::offsetOf(m_text, m_lines, range->start, encoding);
    std::size_t const end = std::max(start, lsp::offsetOf(m_text, m_lines, range->end, encoding));
    m_text.replace(start, end - start, newText);
    m_lines = LineIndex(m_text);
    return true;
}
} // namespace quillproof::lsp
