// The map from a paragraph's UTF-16 units to its source bytes, on its own and
// as plain-text paragraphs use it to find their lines.
#include "text/LineIndex.hxx"
#include "text/PositionMap.hxx"
#include "text/TextInput.hxx"

#include <gtest/gtest.h>

#include <sstream>

namespace
{
using namespace quillproof;

struct Bytes
{
    std::size_t offset;
    std::size_t end;
    bool operator==(Bytes const&) const = default;
};

std::vector<Bytes> everyUnit(PositionMap const& map)
{
    std::vector<Bytes> bytes;
    for (std::int32_t unit = 0; unit <= map.length(); ++unit)
        bytes.push_back({map.sourceOffset(unit), map.sourceEnd(unit)});
    return bytes;
}

TEST(PositionMap, CopiedText_EachUnitMapsToItsCharacterBytes)
{
    // a, é (2 bytes), ’ (3 bytes), an emoji (4 bytes, 2 units), b; from byte 100.
    std::u16string text;
    PositionMap map;
    appendCopiedText(text, map,
                     "a\xC3\xA9\xE2\x80\x99\xF0\x9F\x99\x82"
                     "b",
                     100);
    EXPECT_EQ(text, u"a\u00E9\u2019\U0001F642b");
    ASSERT_EQ(map.length(), 6);
    std::vector<Bytes> const expected = {
        {100, 101}, {101, 103}, {103, 106}, {106, 110},
        {106, 110}, {110, 111}, {111, 111}, // the end: behind the last character
    };
    EXPECT_EQ(everyUnit(map), expected);
    EXPECT_EQ(map.firstByte(), 100u);
    EXPECT_EQ(map.lastByte(), 111u);
}

TEST(PositionMap, RunsMerged_GiveTheSameAnswersAsOneEntryPerCharacter)
{
    // Characters appended one by one into runs of equal width, broken by a
    // gap in the source, by another width and by a stand-in.
    PositionMap map;
    for (std::size_t i = 0; i < 5; ++i)
        map.append(1, i, i + 1); // 0-4: ASCII at bytes 0-4
    map.append(1, 7, 8);         // 5: after a gap
    map.append(1, 8, 10);        // 6: two bytes
    map.append(1, 10, 12);       // 7: two bytes
    map.append(1, 12, 17);       // 8: "&amp;"
    map.append(1, 17, 17);       // 9: an inserted character of no width
    map.append(2, 17, 21);       // 10-11: a surrogate pair
    std::vector<Bytes> const expected = {{0, 1},   {1, 2},   {2, 3},   {3, 4},   {4, 5},
                                         {7, 8},   {8, 10},  {10, 12}, {12, 17}, {17, 17},
                                         {17, 21}, {17, 21}, {21, 21}};
    EXPECT_EQ(everyUnit(map), expected);
}

TEST(PositionMap, Edges_ClampToTheText)
{
    PositionMap empty;
    EXPECT_EQ(empty.sourceOffset(0), 0u);
    EXPECT_EQ(empty.sourceEnd(5), 0u);

    PositionMap map;
    map.append(1, 10, 11);
    map.append(1, 11, 14);
    EXPECT_EQ(map.sourceOffset(-3), 10u);
    EXPECT_EQ(map.sourceEnd(-3), 11u);
    EXPECT_EQ(map.sourceOffset(2), 14u);
    EXPECT_EQ(map.sourceOffset(99), 14u);
    EXPECT_EQ(map.sourceEnd(99), 14u);
}

TEST(PositionMap, Truncate_ForgetsTheTailAndAppendsAfterIt)
{
    PositionMap map;
    std::u16string text;
    appendCopiedText(text, map, "abc d\xC3\xA9", 0); // 6 units, bytes 0-7
    map.truncate(3);
    EXPECT_EQ(map.length(), 3);
    EXPECT_EQ(map.sourceOffset(3), 3u);
    EXPECT_EQ(map.lastByte(), 3u);
    map.append(1, 20, 21);
    EXPECT_EQ(everyUnit(map), (std::vector<Bytes>{{0, 1}, {1, 2}, {2, 3}, {20, 21}, {21, 21}}));
    map.truncate(0);
    EXPECT_TRUE(map.empty());
    EXPECT_EQ(map.sourceOffset(0), 0u);
}

TEST(PlainParagraph, LocateSpan_GivesLineColumnAndBytesOnTheSourceLine)
{
    // A byte-order mark, CRLF, an emoji (2 units) and é (2 bytes), on two lines:
    // text "x🙂y zéw" = x, 2 units, y, the joined break, z, é, w.
    std::string const source = "\xEF\xBB\xBFx\xF0\x9F\x99\x82y\r\nz\xC3\xA9w\r\n";
    auto const paragraphs = readText(source, "t.txt", false);
    ASSERT_EQ(paragraphs.size(), 1u);
    Paragraph const& p = paragraphs[0];
    ASSERT_EQ(p.text.getLength(), 8);
    struct Case
    {
        std::int32_t start;
        std::int32_t length;
        std::int64_t line;
        std::int64_t column;
        std::size_t byteStart;
        std::size_t byteEnd;
        std::string_view lineText;
    };
    std::string_view const one = "x\xF0\x9F\x99\x82y";
    std::string_view const two = "z\xC3\xA9w";
    Case const cases[] = {
        {0, 1, 1, 1, 0, 1, one},  // x
        {1, 2, 1, 2, 1, 5, one},  // the emoji, both units
        {2, 1, 1, 2, 1, 5, one},  // its second unit alone: the whole emoji
        {3, 1, 1, 3, 5, 6, one},  // y
        {4, 1, 1, 4, 6, 6, one},  // the joined line break: behind line 1
        {3, 3, 1, 3, 5, 6, one},  // y to z: goes on past line 1
        {5, 2, 2, 1, 0, 3, two},  // zé
        {7, 1, 2, 3, 3, 4, two},  // w
        {8, 0, 2, 4, 4, 4, two},  // the end of the text
        {8, 5, 2, 4, 4, 4, two},  // past the end: clamped
        {-2, 1, 1, 1, 0, 1, one}, // before the start: clamped
    };
    for (Case const& c : cases)
    {
        SCOPED_TRACE(c.start);
        SourceSpan const span = p.locateSpan(c.start, c.length);
        EXPECT_EQ(span.line, c.line);
        EXPECT_EQ(span.column, c.column);
        EXPECT_EQ(span.byteStart, c.byteStart);
        EXPECT_EQ(span.byteEnd, c.byteEnd);
        EXPECT_EQ(span.lineText, c.lineText);
        Position const at = p.locate(c.start);
        EXPECT_EQ(at.line, c.line);
        EXPECT_EQ(at.column, c.column);
    }
    // Absolute offsets count the byte-order mark and the CRLF.
    EXPECT_EQ(p.positions.sourceOffset(0), 3u);
    EXPECT_EQ(p.positions.sourceOffset(4), 9u); // the joined break stands for "\r\n"
    EXPECT_EQ(p.positions.sourceEnd(4), 11u);
    EXPECT_EQ(p.positions.sourceOffset(5), 11u); // z
    EXPECT_EQ(p.positions.sourceOffset(8), 15u); // behind w
}

TEST(PlainParagraph, LaterParagraphs_MapToTheirOwnBytes)
{
    std::string const source = "Un\n\n\n  deux  \ntrois\n";
    auto const paragraphs = readText(source, "t.txt", true);
    ASSERT_EQ(paragraphs.size(), 2u);
    Paragraph const& p = paragraphs[1];
    EXPECT_EQ(p.text.toStdUtf8(), "  deux  \ntrois");
    EXPECT_EQ(p.positions.sourceOffset(2), source.find("deux"));
    EXPECT_EQ(p.positions.sourceOffset(9), source.find("trois"));
    ASSERT_EQ(p.lines.size(), 2u);
    EXPECT_EQ(p.lines[0].number, 4);
    EXPECT_EQ(p.lines[0].byteStart, source.find("  deux"));
    EXPECT_EQ(p.locateSpan(9, 5).line, 5);
}

// LF, CR LF and a lone CR (old Mac files) end lines alike: the paragraphs,
// their line numbers and the lines' bytes are those LineIndex gives.
TEST(PlainParagraph, LineEnds_LfCrlfOrLoneCr_SameParagraphsAndLines)
{
    struct Case
    {
        char const* name;
        std::string source;
    };
    Case const cases[] = {
        {"LF", "Un deux\ntrois\n\nquatre\n"},
        {"CR LF", "Un deux\r\ntrois\r\n\r\nquatre\r\n"},
        {"lone CR", "Un deux\rtrois\r\rquatre\r"},
        {"mixed, no end at the end", "Un deux\r\ntrois\n\rquatre"},
    };
    for (Case const& c : cases)
    {
        SCOPED_TRACE(c.name);
        auto const paragraphs = readText(c.source, "t.txt", false);
        ASSERT_EQ(paragraphs.size(), 2u);
        EXPECT_EQ(paragraphs[0].text.toStdUtf8(), "Un deux trois");
        EXPECT_EQ(paragraphs[1].text.toStdUtf8(), "quatre");
        LineIndex const index(c.source);
        for (Paragraph const& paragraph : paragraphs)
            for (SourceLine const& line : paragraph.lines)
            {
                std::size_t const number = static_cast<std::size_t>(line.number) - 1;
                EXPECT_EQ(line.byteStart, index.lineStart(number));
                EXPECT_EQ(line.text, index.lineText(c.source, number));
            }
        SourceSpan const span = paragraphs[1].locateSpan(0, 6);
        EXPECT_EQ(span.line, 4);
        EXPECT_EQ(span.lineText, "quatre");
        EXPECT_EQ(paragraphs[0].locateSpan(8, 5).line, 2);
    }
}

// A word cut at its hyphen by the line's end goes on without a space, as
// Grammalecte joins lines; a dash or a hyphen between spaces or digits keeps it.
TEST(PlainParagraph, HyphenAtALinesEnd_TheWordGoesOnWithoutASpace)
{
    struct Case
    {
        std::string source;
        bool keepLineBreaks;
        std::string text;
    };
    Case const cases[] = {
        {"Il vient peut-\nêtre demain.\n", false, "Il vient peut-être demain."},
        {"le sous-\r\nPréfet\n", false, "le sous-Préfet"},
        {"oui -\nnon\n", false, "oui - non"},
        {"pas —\net puis\n", false, "pas — et puis"},
        {"de 2-\n3 ans\n", false, "de 2- 3 ans"},
        {"porte-\n  monnaie\n", false, "porte-   monnaie"},
        {"peut-\nêtre\n", true, "peut-\nêtre"},
    };
    for (Case const& c : cases)
    {
        SCOPED_TRACE(c.source);
        auto const paragraphs = readText(c.source, "t.txt", c.keepLineBreaks);
        ASSERT_EQ(paragraphs.size(), 1u);
        Paragraph const& p = paragraphs[0];
        EXPECT_EQ(p.text.toStdUtf8(), c.text);
        // Every character still lies at its own place in the file.
        for (std::int32_t unit = 0; unit < p.text.getLength(); ++unit)
        {
            char16_t const shown = p.text.view()[static_cast<std::size_t>(unit)];
            if (shown != u' ' && shown != u'\n' && shown < 0x80)
            {
                EXPECT_EQ(c.source[p.positions.sourceOffset(unit)], static_cast<char>(shown));
            }
        }
    }
    Paragraph const joined = readText("Il vient peut-\nêtre demain.\n", "t.txt", false)[0];
    SourceSpan const span = joined.locateSpan(9, 9); // "peut-être", over both lines
    EXPECT_EQ(span.line, 1);
    EXPECT_EQ(span.column, 10);
    EXPECT_EQ(joined.locate(14).line, 2); // "ê"
    EXPECT_EQ(joined.locate(14).column, 1);
}
} // namespace
