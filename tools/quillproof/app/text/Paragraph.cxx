/*
 * Turns UTF-16 units of a checked text back into lines and columns of its source. A unit goes
 * through `positions` to an absolute byte, lineHolding finds the source line by binary search, and
 * the distance into that line is cut to its text and counted in code points. Locating therefore
 * needs `lines` sorted by byteStart and `positions` filled in beforehand. appendCopiedText works
 * the other way, for readers: it decodes UTF-8 and grows text and map by the same number of units.
 */
#include "text/Paragraph.hxx"

#include <algorithm>

namespace quillproof
{
namespace
{
// Code points in the UTF-8 `bytes`: every byte but the continuation bytes.
std::int64_t codePoints(std::string_view bytes)
{
    return std::count_if(bytes.begin(), bytes.end(),
                         [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; });
}
} // namespace

SourceLine const& Paragraph::lineHolding(std::size_t byte) const
{
    // Static because a reference to it is returned and must outlive the call.
    static SourceLine const none;
    if (lines.empty())
        return none;
    auto const after =
        std::upper_bound(lines.begin(), lines.end(), byte,
                         [](std::size_t b, SourceLine const& line) { return b < line.byteStart; });
    // A byte in a line end belongs to the line before it; a byte ahead of the first line is given
    // to the first line.
    return after == lines.begin() ? lines.front() : *(after - 1);
}

SourceLine const& Paragraph::lineAt(std::int32_t unit) const
{
    return lineHolding(positions.sourceOffset(unit));
}

SourceSpan Paragraph::locateSpan(std::int32_t start, std::int32_t length) const
{
    std::int32_t const size = positions.length();
    start = std::clamp(start, 0, size);
    length = std::clamp(length, 0, size - start);

    std::size_t const first = positions.sourceOffset(start);
    SourceLine const& line = lineHolding(first);
    // Offset within the line's text, from 0 to its size: a byte in the line end or on a later line
    // gives text.size().
    auto const within = [&](std::size_t byte)
    { return byte < line.byteStart ? 0 : std::min(byte - line.byteStart, line.text.size()); };

    SourceSpan span;
    span.line = line.number;
    span.lineText = line.text;
    span.byteStart = within(first);
    span.column = codePoints(span.lineText.substr(0, span.byteStart)) + 1;
    span.byteEnd = length == 0
                       ? span.byteStart
                       : std::max(span.byteStart, within(positions.sourceEnd(start + length - 1)));
    return span;
}

void appendCopiedText(std::u16string& text, PositionMap& positions, std::string_view utf8,
                      std::size_t byteStart)
{
    std::size_t i = 0;
    while (i < utf8.size())
    {
        auto const byte = [&](std::size_t k) { return static_cast<unsigned char>(utf8[k]); };
        unsigned char const lead = byte(i);
        std::size_t const bytes = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        // The shift leaves the lead byte's payload bits: 0x1F for two bytes, 0x0F for three, 0x07
        // for four.
        char32_t c = bytes == 1 ? lead : lead & (0x7F >> bytes);
        for (std::size_t k = 1; k < bytes && i + k < utf8.size(); ++k)
            c = (c << 6) | (byte(i + k) & 0x3F);
        if (c < 0x10000)
            text.push_back(static_cast<char16_t>(c));
        else
        {
            // Surrogate pair with the 0x10000 offset folded into 0xD7C0: U+1F600 gives 0xD7C0 +
            // 0x7D = 0xD83D, then 0xDC00 | 0x200 = 0xDE00.
            text.push_back(static_cast<char16_t>(0xD7C0 + (c >> 10)));
            text.push_back(static_cast<char16_t>(0xDC00 | (c & 0x3FF)));
        }
        positions.append(c < 0x10000 ? 1 : 2, byteStart + i, byteStart + i + bytes);
        i += bytes;
    }
}

bool Paragraph::silences(std::string_view rule, std::int32_t start) const
{
    if (silencedRules.empty())
        return false;
    std::size_t const byte = positions.sourceOffset(start);
    for (RuleSilence const& silence : silencedRules)
        if (silence.rule == rule && byte >= silence.byteStart && byte < silence.byteEnd)
            return true;
    return false;
}

Position Paragraph::locate(std::int32_t unit) const
{
    SourceSpan const span = locateSpan(unit, 0);
    return Position{span.line, span.column};
}

Position Paragraph::locateEnd(std::int32_t start, std::int32_t length) const
{
    std::int32_t const size = positions.length();
    start = std::clamp(start, 0, size);
    length = std::clamp(length, 0, size - start);
    if (length == 0)
        return locate(start);
    std::size_t const end = positions.sourceEnd(start + length - 1);
    // The line is chosen by the end byte, not by `start`, so a span over several lines ends on its
    // own last line.
    SourceLine const& line = lineHolding(end);
    std::size_t const within =
        end < line.byteStart ? 0 : std::min(end - line.byteStart, line.text.size());
    return Position{line.number, codePoints(line.text.substr(0, within)) + 1};
}
} // namespace quillproof
