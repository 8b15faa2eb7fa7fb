/*
 * Compares two texts byte by byte from both ends, then keeps or shifts a span that lies wholly
 * outside the middle part that differs.
 */
#include "ChangedRegion.hxx"

#include <algorithm>

namespace quillproof::lsp
{
ChangedRegion::ChangedRegion(std::string_view older, std::string_view newer)
{
    std::size_t const shorter = std::min(older.size(), newer.size());
    m_commonStart = static_cast<std::size_t>(
        std::mismatch(older.begin(), older.begin() + shorter, newer.begin()).first - older.begin());
    // The common end may not reach into the common start.
    std::size_t const room = shorter - m_commonStart;
    std::size_t const commonEnd = static_cast<std::size_t>(
        std::mismatch(older.rbegin(), older.rbegin() + room, newer.rbegin()).first -
        older.rbegin());
    m_olderEnd = older.size() - commonEnd;
    m_newerEnd = newer.size() - commonEnd;
}

std::optional<ByteSpan> ChangedRegion::carry(ByteSpan span) const
{
    // Needed for a span that ends where the text ends, which would otherwise count as touching a
    // change.
    if (m_commonStart == m_olderEnd && m_olderEnd == m_newerEnd)
        return span; // the same text
    if (span.end < m_commonStart)
        return span;
    // From "ab cd" to "abx cd", m_olderEnd is 2 and m_newerEnd 3, so the span 3 to 5 becomes 4 to
    // 6.
    if (span.start > m_olderEnd)
        return ByteSpan{span.start - m_olderEnd + m_newerEnd, span.end - m_olderEnd + m_newerEnd};
    return std::nullopt;
}
} // namespace quillproof::lsp
