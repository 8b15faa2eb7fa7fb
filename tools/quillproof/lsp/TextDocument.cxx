/*
 * Applies each edit to the current text version and rebuilds its indexes at once, because the next
 * edit's positions are resolved through them.
 */
#include "TextDocument.hxx"

#include <algorithm>

namespace quillproof::lsp
{
TextDocument::TextDocument(std::string uri, std::string languageId, std::int64_t version,
                           std::string text)
    : m_uri(std::move(uri)), m_languageId(std::move(languageId)), m_version(version),
      m_text(std::make_shared<TextVersion>(std::move(text)))
{
}

TextVersion& TextDocument::writable()
{
    if (m_text.use_count() > 1)
        m_text = std::make_shared<TextVersion>(*m_text);
    return *m_text;
}

bool TextDocument::change(std::optional<LspRange> const& range, std::string_view newText,
                          Encoding encoding)
{
    if (!range)
    {
        // Does not go through writable(), which would copy the old text only for it to be
        // replaced.
        if (m_text.use_count() > 1)
            m_text = std::make_shared<TextVersion>(std::string(newText));
        else
        {
            m_text->text.assign(newText);
            m_text->indexAgain();
        }
        return true;
    }
    if (std::pair(range->end.line, range->end.character) <
        std::pair(range->start.line, range->start.character))
        return false;
    // Both offsets are resolved against the old text, before anything is written. The maximum
    // keeps the unsigned length below from wrapping around.
    std::size_t const start = offsetOf(range->start, encoding);
    std::size_t const end = std::max(start, offsetOf(range->end, encoding));
    TextVersion& version = writable();
    version.text.replace(start, end - start, newText);
    version.indexAgain();
    return true;
}
} // namespace quillproof::lsp
