/*
 * Converts by walking UTF-8 one sequence at a time: the lead byte gives the length, and the length
 * gives the cost in units. UnitIndex keeps running totals at marks, so a walk can start close to
 * its goal; it must be given the same text it was built from. offsetOf and positionOf find the
 * line through LineIndex and count only within it. sourceSpan does no counting and relies on the
 * paragraph's position map.
 */
#include "Positions.hxx"

#include <algorithm>

namespace quillproof::lsp
{
namespace
{
// The length of the UTF-8 sequence led by `lead` (1 for stray bytes, so
// that every loop moves on).
std::size_t sequenceLength(unsigned char lead)
{
    // Tested from the highest range down, as each test would also accept the longer ones. 0xC3,
    // which leads "é", gives 2, while its second byte 0xA9 falls through to 1.
    if (lead >= 0xF0)
        return 4;
    if (lead >= 0xE0)
        return 3;
    if (lead >= 0xC0)
        return 2;
    return 1;
}

std::int64_t unitsOfSequence(std::size_t length, Encoding encoding)
{
    switch (encoding)
    {
    case Encoding::Utf8:
        return static_cast<std::int64_t>(length);
    case Encoding::Utf16:
        // Four bytes encode a code point above U+FFFF, which takes a surrogate pair in UTF-16.
        return length == 4 ? 2 : 1;
    case Encoding::Utf32:
        return 1;
    }
    return 1;
}
} // namespace

std::string_view encodingName(Encoding encoding)
{
    switch (encoding)
    {
    case Encoding::Utf8:
        return "utf-8";
    case Encoding::Utf16:
        return "utf-16";
    case Encoding::Utf32:
        return "utf-32";
    }
    // Reached only by a value outside the enumeration; UTF-16 is the default of LSP.
    return "utf-16";
}

// The match is exact, including case; an unknown name gives nothing and leaves the choice to the
// caller.
std::optional<Encoding> encodingFromName(std::string_view name)
{
    for (Encoding encoding : {Encoding::Utf8, Encoding::Utf16, Encoding::Utf32})
        if (encodingName(encoding) == name)
            return encoding;
    return std::nullopt;
}

std::int64_t unitCount(std::string_view utf8, Encoding encoding)
{
    if (encoding == Encoding::Utf8)
        return static_cast<std::int64_t>(utf8.size());
    // For "a", "é" and U+1F600 in a row, 7 bytes, this gives 1 + 1 + 2 = 4 units in UTF-16 and 3
    // in UTF-32.
    std::int64_t units = 0;
    for (std::size_t i = 0; i < utf8.size();)
    {
        std::size_t const length = sequenceLength(static_cast<unsigned char>(utf8[i]));
        units += unitsOfSequence(length, encoding);
        i += length;
    }
    return units;
}

std::size_t byteAfterUnits(std::string_view utf8, std::int64_t units, Encoding encoding)
{
    std::size_t i = 0;
    while (i < utf8.size() && units > 0)
    {
        // Cut to the bytes that are left, so the result cannot pass the end of the text.
        std::size_t const length =
            std::min(sequenceLength(static_cast<unsigned char>(utf8[i])), utf8.size() - i);
        std::int64_t const cost = unitsOfSequence(length, encoding);
        // In "a" followed by U+1F600, 2 UTF-16 units pay for "a" and leave 1, less than the pair's
        // 2, so the result is byte 1.
        if (cost > units)
            break; // inside this code point: its start
        units -= cost;
        i += length;
    }
    return i;
}

UnitIndex::UnitIndex(std::string_view text)
{
    Mark mark;
    // This mark at byte 0 with zero counts guarantees that every lookup below finds a mark at or
    // before its goal.
    m_marks.push_back(mark);
    // The same walk as unitCount's, so that the marks fall where it counts.
    for (std::size_t i = 0; i < text.size();)
    {
        // Checked before the code point is counted, so a mark's totals cover exactly the bytes
        // before it. Marks can lie slightly more than a stride apart: in text of three-byte
        // characters they fall at 1026 and 2052, as 1024 is inside a character.
        if (i >= m_marks.back().byte + UNIT_STRIDE)
        {
            mark.byte = i;
            m_marks.push_back(mark);
        }
        std::size_t const length = sequenceLength(static_cast<unsigned char>(text[i]));
        mark.utf16 += unitsOfSequence(length, Encoding::Utf16);
        mark.utf32 += 1;
        i += length;
    }
}

std::int64_t UnitIndex::unitsAt(Mark const& mark, Encoding encoding)
{
    switch (encoding)
    {
    case Encoding::Utf8:
        return static_cast<std::int64_t>(mark.byte);
    case Encoding::Utf16:
        return mark.utf16;
    case Encoding::Utf32:
        return mark.utf32;
    }
    return mark.utf16;
}

std::int64_t UnitIndex::unitsBefore(std::string_view text, std::size_t offset,
                                    Encoding encoding) const
{
    // Finds the first mark after the offset and steps back one. With marks at 0, 1026 and 2052,
    // offset 1500 starts from 1026 and only 474 bytes are counted.
    auto const after = std::upper_bound(m_marks.begin(), m_marks.end(), offset,
                                        [](std::size_t at, Mark const& m) { return at < m.byte; });
    Mark const& mark = *std::prev(after);
    return unitsAt(mark, encoding) +
           unitCount(text.substr(mark.byte, offset - mark.byte), encoding);
}

std::int64_t UnitIndex::unitsBetween(std::string_view text, std::size_t from, std::size_t to,
                                     Encoding encoding) const
{
    if (encoding == Encoding::Utf8)
        return static_cast<std::int64_t>(to - from);
    // The difference of two counts from the text's start, so the cost does not grow with the
    // distance between the offsets.
    return unitsBefore(text, to, encoding) - unitsBefore(text, from, encoding);
}

std::size_t UnitIndex::byteAfter(std::string_view text, std::size_t from, std::size_t limit,
                                 std::int64_t units, Encoding encoding) const
{
    std::size_t start = from;
    std::int64_t left = units;
    if (units > 0)
    {
        // The last mark within (from, limit] that the units reach: every code
        // point before it is passed whole, so the count goes on from there.
        std::int64_t const target = unitsBefore(text, from, encoding) + units;
        // Marks are searched by units here, which works because their totals grow along with their
        // bytes.
        auto const reached = std::upper_bound(m_marks.begin(), m_marks.end(), target,
                                              [&](std::int64_t at, Mark const& m)
                                              { return at < unitsAt(m, encoding); });
        auto const inside =
            std::upper_bound(m_marks.begin(), m_marks.end(), limit,
                             [](std::size_t at, Mark const& m) { return at < m.byte; });
        // The earlier bound wins. In ASCII text with from 100 and 3000 units the target is 3100: a
        // limit of 5000 allows the mark at 3072 with 28 units left, while a limit of 2500 allows
        // only the one at 2048, and the final walk then stops at the limit.
        Mark const& mark = *std::prev(std::min(reached, inside));
        // A mark at or before `from` would only lengthen the walk, so counting then starts at
        // `from` itself.
        if (mark.byte > from)
        {
            start = mark.byte;
            left = target - unitsAt(mark, encoding);
        }
    }
    return start + byteAfterUnits(text.substr(start, limit - start), left, encoding);
}

std::size_t offsetOf(std::string_view text, LineIndex const& lines, LspPosition position,
                     Encoding encoding, UnitIndex const* units)
{
    if (position.line < 0)
        return 0;
    // The cast to unsigned is sound only because negative lines have returned already.
    if (static_cast<std::uint64_t>(position.line) >= lines.lineCount())
        return text.size();
    std::size_t const line = static_cast<std::size_t>(position.line);
    std::size_t const start = lines.lineStart(line);
    std::size_t const end = lines.lineEnd(text, line);
    std::int64_t const character = std::max<std::int64_t>(position.character, 0);
    if (units)
        return units->byteAfter(text, start, end, character, encoding);
    return start + byteAfterUnits(text.substr(start, end - start), character, encoding);
}

LspPosition positionOf(std::string_view text, LineIndex const& lines, std::size_t offset,
                       Encoding encoding, UnitIndex const* units)
{
    offset = std::min(offset, text.size());
    std::size_t const line = lines.lineOf(offset);
    std::size_t const start = lines.lineStart(line);
    // An offset on this line but beyond lineEnd is reported as the line's end.
    std::size_t const end = std::min(offset, lines.lineEnd(text, line));
    return LspPosition{static_cast<std::int64_t>(line),
                       units ? units->unitsBetween(text, start, end, encoding)
                             : unitCount(text.substr(start, end - start), encoding)};
}

ByteSpan sourceSpan(Paragraph const& paragraph, std::int32_t start, std::int32_t length)
{
    PositionMap const& map = paragraph.positions;
    std::int32_t const first = std::clamp(start, 0, map.length());
    std::size_t const begin = map.sourceOffset(first);
    if (length <= 0 || first == map.length())
        return ByteSpan{begin, begin};
    // Added in 64 bits, since a large length could overflow 32. With 10 units in the map, start 7
    // and length 5 give min(12, 10) - 1 = 9, so the span covers units 7 to 9.
    std::int64_t const last =
        std::min<std::int64_t>(std::int64_t{first} + length, map.length()) - 1;
    // The maximum keeps the span from ending before it begins, whatever the map returns.
    return ByteSpan{begin, std::max(begin, map.sourceEnd(static_cast<std::int32_t>(last)))};
}
} // namespace quillproof::lsp
