// A source line as a terminal shows it, cut to a window around a span: the
// text human output prints after "   12 | ", and where the span's marker
// goes under it.
//
//   LineCells const cells(span.lineText); // segments the line once
//   Excerpt const shown = cells.excerpt(span.byteStart, span.byteEnd, 72);
//   out << shown.text << '\n'
//       << std::string(shown.markerIndent, ' ') << '^'
//       << std::string(shown.markerWidth - 1, '~') << '\n';
//
// Everything is counted in terminal cells, by grapheme cluster (utf8proc's
// segmentation and widths): a wide character (CJK, most emoji) takes two
// cells, combining marks and zero-width characters none, so the marker stands
// under the span on a terminal. A tab is shown as the spaces up to the next
// multiple of 8 cells from the start of the line, as a terminal shows the
// file; other control characters are shown as their visible symbols (U+2400
// and on) so that a line cannot move the cursor. A line wider than the window
// is cut to it, with "…" where it is cut, keeping the span in view.
//
// A LineCells only reads the line it was given, which must outlive it. Not
// thread-safe to build; a built one may be read from several threads.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace quillproof
{
struct Excerpt
{
    std::string text;             // at most the window's width in cells
    std::size_t markerIndent = 0; // cells of `text` before the span
    std::size_t markerWidth = 1;  // cells under the span; at least 1, for the caret
};

class LineCells
{
public:
    // Windows narrower than this are widened to it.
    static constexpr std::size_t MIN_WIDTH = 20;

    explicit LineCells(std::string_view line);

    // Whether this was built from that very line (the same bytes in memory).
    bool isOf(std::string_view line) const
    {
        return line.data() == m_line.data() && line.size() == m_line.size();
    }
    // The cells the whole line takes.
    std::size_t width() const { return m_width; }
    // The cells before the grapheme cluster holding `byte` (the line's width
    // for a byte past its end): the 0-based display column of that byte, as
    // the GNU convention and Emacs count columns.
    std::size_t cellOf(std::size_t byte) const { return cellAt(clusterAt(byte)); }

    // The line cut to `width` cells around the span [byteStart, byteEnd) of
    // the line (byteEnd == byteStart: a point; a byte inside a grapheme
    // cluster stands for the whole cluster). A line that fits is shown whole.
    Excerpt excerpt(std::size_t byteStart, std::size_t byteEnd, std::size_t width) const;

private:
    enum class Look
    {
        Text,        // the bytes themselves
        Tab,         // spaces
        Control,     // the control character's symbol
        Replacement, // U+FFFD, for a byte that is no UTF-8
    };
    struct Cluster
    {
        std::size_t byteStart = 0;
        std::size_t byteEnd = 0;
        std::size_t cellStart = 0;
        std::size_t cells = 0;
        Look look = Look::Text;
    };

    void add(Cluster cluster, std::size_t widest, std::size_t regionalIndicators);
    // The index of the cluster holding `byte`; the number of clusters past the end.
    std::size_t clusterAt(std::size_t byte) const;
    // Where cluster `index` starts; the line's width past the end.
    std::size_t cellAt(std::size_t index) const;
    void appendShown(Cluster const& cluster, std::string& out) const;

    std::string_view m_line;
    std::vector<Cluster> m_clusters;
    std::size_t m_width = 0;
};
} // namespace quillproof
