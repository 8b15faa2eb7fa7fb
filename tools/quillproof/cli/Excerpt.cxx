/*
 * Splits a line into grapheme clusters, gives each its width in cells, then cuts a window around a
 * span and places the marker. The constructor walks the bytes once and hands each finished cluster
 * to add(), which places it after the ones before, so the clusters stay sorted by byte and by
 * cell. The lookups and excerpt() only read that result: bytes lead to clusters, clusters to
 * cells, and cells decide what is shown.
 */
#include "Excerpt.hxx"

#include <utf8proc.h>

#include <algorithm>

namespace quillproof
{
namespace
{
constexpr std::string_view ELLIPSIS = "…";
constexpr std::string_view REPLACEMENT = "\xEF\xBF\xBD"; // U+FFFD
constexpr std::size_t TAB_STOP = 8;

bool isRegionalIndicator(utf8proc_int32_t codePoint)
{
    return codePoint >= 0x1F1E6 && codePoint <= 0x1F1FF;
}

void appendUtf8(std::string& out, utf8proc_int32_t codePoint)
{
    utf8proc_uint8_t bytes[4];
    auto const size = utf8proc_encode_char(codePoint, bytes);
    out.append(reinterpret_cast<char const*>(bytes), static_cast<std::size_t>(size));
}
} // namespace

LineCells::LineCells(std::string_view line) : m_line(line)
{
    auto const* bytes = reinterpret_cast<utf8proc_uint8_t const*>(line.data());
    utf8proc_int32_t state = 0;
    utf8proc_int32_t previous = -1; // none, or a byte that was no UTF-8
    Cluster current;
    std::size_t widest = 0;
    std::size_t regionalIndicators = 0;
    for (std::size_t at = 0; at < line.size();)
    {
        utf8proc_int32_t codePoint = -1;
        auto const read = utf8proc_iterate(
            bytes + at, static_cast<utf8proc_ssize_t>(line.size() - at), &codePoint);
        // A byte that does not decode still moves the walk on by one, or the loop would not end.
        // It is a cluster of its own: 'a', 0xFF, 'b' give three clusters, as the next character is
        // forced to start anew too.
        std::size_t const size = read > 0 ? static_cast<std::size_t>(read) : 1;
        if (read <= 0)
            codePoint = -1;
        bool const forced = previous < 0 || codePoint < 0;
        if (forced)
            state = 0; // a new start: nothing before it joins it
        // The state carries what one pair of code points cannot tell: four regional indicators in
        // a row split into two flags.
        bool const breaks = forced || utf8proc_grapheme_break_stateful(previous, codePoint, &state);
        if (breaks)
        {
            if (at > 0)
                add(current, widest, regionalIndicators);
            current = Cluster{};
            current.byteStart = at;
            widest = 0;
            regionalIndicators = 0;
            // The first code point sets the look of the whole cluster: CR LF, which does not
            // break, is one Control cluster of one cell.
            if (codePoint < 0)
                current.look = Look::Replacement;
            else if (codePoint == '\t')
                current.look = Look::Tab;
            else if (utf8proc_category(codePoint) == UTF8PROC_CATEGORY_CC)
                current.look = Look::Control;
        }
        if (codePoint >= 0)
        {
            // The widest code point counts, not the sum: 'e' with a combining accent takes max(1,
            // 0) = 1 cell.
            widest = std::max(widest,
                              static_cast<std::size_t>(std::max(0, utf8proc_charwidth(codePoint))));
            regionalIndicators += isRegionalIndicator(codePoint);
        }
        previous = codePoint;
        at += size;
        current.byteEnd = at;
    }
    if (!line.empty())
        add(current, widest, regionalIndicators);
}

void LineCells::add(Cluster cluster, std::size_t widest, std::size_t regionalIndicators)
{
    cluster.cellStart = m_width;
    switch (cluster.look)
    {
    case Look::Text:
        // A flag is a pair of regional indicators, one cell each by themselves.
        cluster.cells = std::max(widest, regionalIndicators);
        break;
    case Look::Tab:
        // From cell 10 a tab takes 8 - 10 % 8 = 6 cells and ends at 16; from cell 8 it takes all
        // 8.
        cluster.cells = TAB_STOP - m_width % TAB_STOP;
        break;
    case Look::Control:
    case Look::Replacement:
        cluster.cells = 1;
        break;
    }
    m_width += cluster.cells;
    m_clusters.push_back(cluster);
}

std::size_t LineCells::clusterAt(std::size_t byte) const
{
    if (byte >= m_line.size())
        return m_clusters.size();
    // Finds the first cluster starting after the byte, then steps back one. Cluster 0 starts at
    // byte 0, so there is one to step back to.
    auto const after = std::upper_bound(m_clusters.begin(), m_clusters.end(), byte,
                                        [](std::size_t b, Cluster const& cluster)
                                        { return b < cluster.byteStart; });
    return static_cast<std::size_t>(after - m_clusters.begin()) - 1;
}

std::size_t LineCells::cellAt(std::size_t index) const
{
    return index < m_clusters.size() ? m_clusters[index].cellStart : m_width;
}

void LineCells::appendShown(Cluster const& cluster, std::string& out) const
{
    switch (cluster.look)
    {
    case Look::Text:
        out.append(m_line.substr(cluster.byteStart, cluster.byteEnd - cluster.byteStart));
        break;
    case Look::Tab:
        out.append(cluster.cells, ' ');
        break;
    case Look::Control:
    {
        // ESC (0x1B) becomes U+241B. A C1 control is two bytes in UTF-8, the first 0xC2, so it
        // reaches the last branch.
        auto const code = static_cast<unsigned char>(m_line[cluster.byteStart]);
        // C0 controls and DEL have symbols (␀…␟, ␡); C1 controls do not.
        if (code < 0x20)
            appendUtf8(out, 0x2400 + code);
        else if (code == 0x7F)
            appendUtf8(out, 0x2421);
        else
            out.append(REPLACEMENT);
        break;
    }
    case Look::Replacement:
        out.append(REPLACEMENT);
        break;
    }
}

Excerpt LineCells::excerpt(std::size_t byteStart, std::size_t byteEnd, std::size_t width) const
{
    width = std::max(width, MIN_WIDTH);
    std::size_t const first = clusterAt(byteStart);
    // One past the cluster of the span's last byte. For a span running past the line this exceeds
    // the number of clusters, which cellAt() accepts.
    std::size_t const end =
        byteEnd > byteStart ? std::max(first, clusterAt(byteEnd - 1)) + 1 : first;
    std::size_t const spanStart = cellAt(first);
    std::size_t const spanEnd = std::max(spanStart, cellAt(end));

    // The window [left, right) of the line's cells: all of a line that fits,
    // else the span's start with context around it (at least one cell, so
    // that the left "…" never hides it).
    std::size_t left = 0;
    std::size_t right = m_width;
    if (m_width > width)
    {
        // Two cells are set aside for the cuts. With a line of 100 cells, a width of 20 and a span
        // on cells [50, 54), wanted is 4, context is (18 - 4) / 2 = 7 and the window is [43, 63).
        // A span of 18 cells or more gets a context of 1.
        std::size_t const wanted = std::clamp<std::size_t>(spanEnd - spanStart, 1, width - 2);
        std::size_t const context = std::max<std::size_t>(1, (width - 2 - wanted) / 2);
        left = std::min(spanStart > context ? spanStart - context : 0, m_width - width);
        right = left + width;
    }
    bool const cutLeft = left > 0;
    bool const cutRight = right < m_width;
    std::size_t const textLeft = left + (cutLeft ? 1 : 0);
    std::size_t const textRight = right - (cutRight ? 1 : 0);

    Excerpt shown;
    if (cutLeft)
        shown.text.append(ELLIPSIS);
    // A wide cluster cut by an edge is left out whole.
    auto cluster =
        std::lower_bound(m_clusters.begin(), m_clusters.end(), textLeft,
                         [](Cluster const& c, std::size_t cell) { return c.cellStart < cell; });
    std::size_t const shownStart = cluster == m_clusters.end() ? m_width : cluster->cellStart;
    std::size_t shownEnd = shownStart;
    for (; cluster != m_clusters.end() && cluster->cellStart + cluster->cells <= textRight;
         ++cluster)
    {
        appendShown(*cluster, shown.text);
        shownEnd = cluster->cellStart + cluster->cells;
    }
    if (cutRight)
        shown.text.append(ELLIPSIS);

    std::size_t const leftMark = cutLeft ? 1 : 0;
    // Counted from the first cluster really shown, which starts past textLeft when a wide one
    // straddles the cut. In the case above, with one-cell characters, this is 1 + (50 - 44) = 7.
    shown.markerIndent = leftMark + (spanStart - std::min(spanStart, shownStart));
    // A span that goes on past the right cut is marked under the "…" too.
    std::size_t const marked = std::min(spanEnd, shownEnd) - std::min(spanStart, shownEnd) +
                               (cutRight && spanEnd > shownEnd ? 1 : 0);
    shown.markerWidth = std::max<std::size_t>(1, marked);
    return shown;
}
} // namespace quillproof
