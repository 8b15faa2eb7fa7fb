/*
 * Reads and parses the whole stream on the first call to next(), then serves the paragraphs from a
 * queue until it is empty.
 */
#include "text/DocumentReader.hxx"

#include "text/LineIndex.hxx"

#include <iterator>

namespace quillproof
{
DocumentReader::DocumentReader(std::istream& in, std::string displayName, bool keepLineBreaks,
                               Read read)
    : m_in(in), m_name(std::move(displayName)), m_keepLineBreaks(keepLineBreaks), m_read(read)
{
}

std::optional<Paragraph> DocumentReader::next()
{
    if (!m_done)
    {
        // Set before the read: if reading or parsing throws, a later call returns nothing instead
        // of reading the consumed stream again.
        m_done = true;
        std::string const document = readBounded(m_in, m_name, MAX_DOCUMENT_BYTES);
        auto paragraphs = m_read(document, m_name, m_keepLineBreaks, &m_warnings);
        m_paragraphs.assign(std::make_move_iterator(paragraphs.begin()),
                            std::make_move_iterator(paragraphs.end()));
    }
    if (m_paragraphs.empty())
        return std::nullopt;
    Paragraph paragraph = std::move(m_paragraphs.front());
    m_paragraphs.pop_front();
    return paragraph;
}

void requireText(std::string_view document, std::string const& displayName)
{
    // NUL needs a test of its own because it is valid UTF-8.
    if (auto const nul = document.find('\0'); nul != std::string_view::npos)
        throw notTextError(displayName, nul, document);
    if (auto const bad = firstInvalidUtf8(document))
    {
        // Only the text before the bad byte is indexed, so the line count is that byte's line
        // number.
        LineIndex const lines(document.substr(0, *bad));
        throw InputError(displayName + ": invalid UTF-8 at byte offset " + std::to_string(*bad) +
                         " (line " + std::to_string(lines.lineCount()) + ")");
    }
}
} // namespace quillproof
