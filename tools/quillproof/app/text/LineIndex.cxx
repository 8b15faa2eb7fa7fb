/*
 * Scans a text once for line starts, then answers queries by index or binary search in that sorted
 * list.
 */
#include "text/LineIndex.hxx"

#include <algorithm>

namespace quillproof
{
LineIndex::LineIndex(std::string_view text)
{
    m_starts.push_back(0);
    for (std::size_t i = text.find_first_of("\r\n"); i != std::string_view::npos;
         i = text.find_first_of("\r\n", i + 1))
    {
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
            ++i;
        // Text ending in a line end gets a last, empty line: "a\n" gives starts 0 and 2.
        m_starts.push_back(i + 1);
    }
}

std::size_t LineIndex::lineEnd(std::string_view text, std::size_t line) const
{
    if (line + 1 >= m_starts.size())
        return text.size();
    std::size_t end = m_starts[line + 1] - 1; // the "\n" or the lone "\r"
    // With "\n" at byte 0, the start check prevents a read before the text.
    if (text[end] == '\n' && end > m_starts[line] && text[end - 1] == '\r')
        --end;
    return end;
}

std::string_view LineIndex::lineText(std::string_view text, std::size_t line) const
{
    return text.substr(m_starts[line], lineEnd(text, line) - m_starts[line]);
}

std::size_t LineIndex::lineOf(std::size_t offset) const
{
    // The first start is 0, so this is never begin() and the subtraction below can't wrap.
    auto const after = std::upper_bound(m_starts.begin(), m_starts.end(), offset);
    return static_cast<std::size_t>(after - m_starts.begin()) - 1;
}
} // namespace quillproof
