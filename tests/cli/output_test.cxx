// What quillproof prints, without a server: paragraphs read by the real
// plain-text reader, errors made by hand where the service would put them,
// written through Output. The excerpt windows and their markers, quoted
// suggestions, the JSON lines and the option list.
#include "Excerpt.hxx"
#include "JsonString.hxx"
#include "OptionList.hxx"
#include "Output.hxx"
#include "session/OptionLabels.hxx"
#include "session/Settings.hxx"
#include "text/LatexReader.hxx"
#include "text/MarkdownReader.hxx"
#include "text/TextInput.hxx"

#include "support/TextFiles.hxx"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

using quilltest::linesOf;
using quilltest::readFile;

namespace
{
using namespace quillproof;

std::int32_t utf16Length(std::string_view utf8)
{
    std::u16string units;
    korvel::appendUtf16(units, utf8);
    return static_cast<std::int32_t>(units.size());
}

std::vector<Paragraph> readAll(std::string const& text, std::string const& name = "t.txt")
{
    return readText(text, name, false);
}

// An error over the `occurrence`th (0-based) `needle` of the paragraph's
// text, in UTF-16 units as the services give them.
FoundError errorOn(Paragraph const& paragraph, std::string const& needle, int occurrence = 0,
                   std::vector<std::string> suggestions = {})
{
    std::string const text = paragraph.text.toStdUtf8();
    std::size_t at = text.find(needle);
    for (int i = 0; i < occurrence && at != std::string::npos; ++i)
        at = text.find(needle, at + 1);
    EXPECT_NE(at, std::string::npos) << needle;
    FoundError error;
    error.start = utf16Length(text.substr(0, at));
    error.length = utf16Length(needle);
    error.rule = "rule";
    error.message = "Sur « " + needle + " ».";
    error.suggestions = std::move(suggestions);
    return error;
}

std::string written(Format format, std::vector<CheckedParagraph> const& checked, bool color = false,
                    std::size_t columns = 80)
{
    std::ostringstream out;
    Output output(format, color, out, columns);
    for (CheckedParagraph const& one : checked)
        output.write(one.paragraph, one.errors);
    return out.str();
}

// Each line of the fixture puts something before its error that a code
// point count places wrongly on a terminal: wide emoji, a flag and a ZWJ
// family, CJK, a decomposed accent, zero-width characters, tabs.
TEST(HumanOutput, WideCombiningZeroWidthAndTabs_MarkersStandUnderTheErrors)
{
    std::string const text = "Les 🙂 chat dorment.\n"
                             "Le cafe\u0301 noir est froids.\n"
                             "\tLes chien\taboient\tfort.\n"
                             "🇫🇷 👨‍👩‍👧 et 中文 : les enfant jouent.\n"
                             "Un\u200B mot\u00A0; puis 🙂🙂 de trop.\n"
                             "\n"
                             "Une cafe\u0301 froid\x1b ici.\n";
    std::vector<Paragraph> paragraphs = readAll(text, "cells.txt");
    ASSERT_EQ(paragraphs.size(), 2u);
    Paragraph const& first = paragraphs[0];
    Paragraph const& second = paragraphs[1];
    std::vector<CheckedParagraph> checked(2);
    checked[0].paragraph = first;
    checked[0].errors = {
        errorOn(first, "chat", 0, {"chats"}),
        errorOn(first, "froids", 0, {"froid"}),
        errorOn(first, "chien", 0, {"chiens"}),
        errorOn(first, "fort"),
        errorOn(first, "enfant", 0, {"enfants"}),
        errorOn(first, "\u00A0;", 0, {"\u202F;"}),
        errorOn(first, "🙂🙂"),
    };
    checked[1].paragraph = second;
    // The error covers only the base letter; the marker takes its accent too.
    checked[1].errors = {errorOn(second, "e", 1), errorOn(second, "ici", 0, {"là"})};
    std::string const out = written(Format::Human, checked);
    EXPECT_EQ(out, readFile(std::filesystem::path(QUILL_GOLDEN_DIR) / "cells.human")) << out;
    // gnu tells the same places, in display columns as GNU and Emacs count
    // them: each column is the cell of its caret above, 1-based.
    std::vector<std::string> headers;
    for (std::string const& line : linesOf(out))
        if (line.starts_with("cells.txt:"))
            headers.push_back(line);
    EXPECT_EQ(linesOf(written(Format::Gnu, checked)), headers);
}

TEST(HumanOutput, ErrorOverALineBreak_MarkedToTheEndOfItsLine)
{
    std::vector<Paragraph> paragraphs = readAll("Il est\nparti.\n");
    CheckedParagraph checked{paragraphs[0], {errorOn(paragraphs[0], "est parti")}};
    EXPECT_EQ(written(Format::Human, {checked}), "t.txt:1:4: Sur « est parti ». [rule]\n"
                                                 "    1 | Il est\n"
                                                 "      |    ^~~\n");
}

// One 18 KB line with an error in every sentence: each error shows a window
// of the line, not the line.
TEST(HumanOutput, LongLineWithManyErrors_OutputGrowsWithTheErrorsOnly)
{
    std::string line;
    for (int i = 0; i < 1000; ++i)
        line += "Les chat " + std::to_string(i) + " dorment. ";
    std::vector<Paragraph> paragraphs = readAll(line + "\n");
    CheckedParagraph checked{paragraphs[0], {}};
    for (int i = 0; i < 1000; ++i)
        checked.errors.push_back(errorOn(paragraphs[0], "chat", i, {"chats"}));
    std::string const out = written(Format::Human, {checked});
    ASSERT_GT(line.size(), 18000u);
    EXPECT_LT(out.size(), 1000u * 250);

    std::vector<std::string> const lines = linesOf(out);
    ASSERT_EQ(lines.size(), 4000u);
    for (std::size_t i = 0; i < 1000; ++i)
    {
        SCOPED_TRACE(i);
        std::string const& shown = lines[4 * i + 1];
        std::string const& marker = lines[4 * i + 2];
        EXPECT_LE(LineCells(shown).width(), 80u);
        // The line is ASCII but for the "…" (three bytes, one cell) on a cut.
        std::size_t const caret = marker.find('^');
        std::size_t const cut = shown.compare(8, 3, "…") == 0 ? 2 : 0; // after "    1 | "
        EXPECT_EQ(shown.substr(caret + cut, 4), "chat") << shown << '\n' << marker;
        EXPECT_EQ(marker.substr(caret), "^~~~");
    }
}

struct WindowCase
{
    char const* name;
    std::string line;
    std::size_t byteStart;
    std::size_t byteEnd;
    std::size_t width;
    char const* text;
    std::size_t indent;
    std::size_t marked;
};

TEST(LineCells, Windows_KeepTheSpanInViewAndCutWithAnEllipsis)
{
    std::string const digits = "0123456789abcdefghijklmnopqrstuvwxyz"; // 36 cells
    WindowCase const cases[] = {
        {"fits whole", "short", 1, 3, 20, "short", 1, 2},
        {"fits exactly", digits.substr(0, 20), 0, 1, 20, "0123456789abcdefghij", 0, 1},
        {"span at the start", digits, 0, 2, 20, "0123456789abcdefghi…", 0, 2},
        {"span in the middle", digits, 18, 20, 20, "…bcdefghijklmnopqrs…", 8, 2},
        {"span at the end", digits, 34, 36, 20, "…hijklmnopqrstuvwxyz", 18, 2},
        {"caret behind the end", digits, 36, 36, 20, "…hijklmnopqrstuvwxyz", 20, 1},
        {"span wider than the window", digits, 5, 36, 20, "…56789abcdefghijklm…", 1, 19},
        {"a narrow window is widened", digits, 0, 1, 3, "0123456789abcdefghi…", 0, 1},
        {"a wide character cut at the edge is left out", "abcdefghijklmnopqrs中xyz", 0, 1, 20,
         "abcdefghijklmnopqrs…", 0, 1},
        {"an empty line", "", 0, 0, 20, "", 0, 1},
    };
    for (WindowCase const& c : cases)
    {
        SCOPED_TRACE(c.name);
        LineCells const cells(c.line);
        Excerpt const shown = cells.excerpt(c.byteStart, c.byteEnd, c.width);
        EXPECT_EQ(shown.text, c.text);
        EXPECT_EQ(shown.markerIndent, c.indent);
        EXPECT_EQ(shown.markerWidth, c.marked);
        EXPECT_LE(LineCells(shown.text).width(), std::max(c.width, LineCells::MIN_WIDTH));
    }
}

TEST(LineCells, Widths_CountedByGraphemeCluster)
{
    struct Case
    {
        char const* text;
        std::size_t cells;
    };
    Case const cases[] = {
        {"abc", 3},
        {"e\u0301", 1},            // a combining accent
        {"🙂", 2},               // a wide emoji
        {"🇫🇷", 2},                 // a flag: two regional indicators
        {"👨‍👩‍👧", 2}, // one family, joined by ZWJ
        {"中文", 4},               // CJK
        {"a\u200Bb", 2},           // a zero-width space
        {"\t", 8},                 // a tab to the next stop
        {"abc\t", 8},              // the stop does not move
        {"\x01", 1},               // shown as ␁
        {"a\u00A0b", 3},           // a no-break space is a space
        {"a\xFF\u0301b", 3},       // no UTF-8: one cell (U+FFFD), joined by nothing
    };
    for (Case const& c : cases)
    {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(LineCells(c.text).width(), c.cells);
    }
}

TEST(QuotedSuggestion, InvisibleCharacters_NamedBetweenGuillemets)
{
    struct Case
    {
        char const* suggestion;
        char const* shown;
    };
    Case const cases[] = {
        {"chats", "«chats»"},
        {",", "«,»"},
        {" ", "« »"},
        {"", "«»"},
        {"\t", "«<tab>»"},
        {"\u00A0;", "«<nbsp>;»"},
        {"\u202F!", "«<nnbsp>!»"},
        {"a\u200Bb", "«a<U+200B>b»"},
        {"\u2009:", "«<U+2009>:»"}, // a thin space
        {"l’", "«l’»"},
        {"x\x1b[31m", "«x<U+001B>[31m»"},
    };
    for (Case const& c : cases)
    {
        SCOPED_TRACE(c.suggestion);
        EXPECT_EQ(quotedSuggestion(c.suggestion), c.shown);
    }
}

TEST(HumanOutput, Suggestions_CommaNoBreakSpaceAndTabToldApart)
{
    std::vector<Paragraph> paragraphs = readAll("Oui , non.\n");
    CheckedParagraph checked{paragraphs[0],
                             {errorOn(paragraphs[0], " ,", 0, {",", "\u00A0,", "\t", "a, b"})}};
    EXPECT_EQ(linesOf(written(Format::Human, {checked}))[3],
              "      = suggestions: «,», «<nbsp>,», «<tab>», «a, b»");
}

TEST(HumanOutput, Colour_SpellingRedOthersTheirLineColour)
{
    std::vector<Paragraph> paragraphs = readAll("Les chat mangeent.\n");
    FoundError grammar = errorOn(paragraphs[0], "chat");
    grammar.lineColor = 0x0000FF;
    FoundError spelling = errorOn(paragraphs[0], "mangeent");
    spelling.kind = ErrorKind::Spelling;
    spelling.rule = "spelling";
    spelling.lineColor = 0x00FF00; // whatever the service says
    std::string const out =
        written(Format::Human, {CheckedParagraph{paragraphs[0], {grammar, spelling}}}, true);
    std::vector<std::string> const lines = linesOf(out);
    ASSERT_EQ(lines.size(), 6u);
    EXPECT_NE(lines[0].find("\x1b[38;2;0;0;255m[rule]\x1b[0m"), std::string::npos) << lines[0];
    EXPECT_NE(lines[2].find("\x1b[38;2;0;0;255m^~~~\x1b[0m"), std::string::npos) << lines[2];
    EXPECT_NE(lines[3].find("\x1b[31m[spelling]\x1b[0m"), std::string::npos) << lines[3];
    EXPECT_NE(lines[5].find("\x1b[31m^~~~~~~~\x1b[0m"), std::string::npos) << lines[5];
}

TEST(JsonOutput, Errors_OneObjectALineWithKindInTheDocumentedOrder)
{
    std::vector<Paragraph> paragraphs = readAll("\n\nLes 🙂 chat\tsont \"là\".\n", "dir/t.txt");
    FoundError grammar = errorOn(paragraphs[0], "chat", 0, {"chats", "\u00A0,"});
    grammar.message = "Dit \"ça\"\\\x01 ici.";
    grammar.lineColor = 0xD16820;
    grammar.url = "https://example.org/r";
    FoundError spelling = errorOn(paragraphs[0], "sont");
    spelling.kind = ErrorKind::Spelling;
    spelling.rule = "spelling";
    std::string const out =
        written(Format::Json, {CheckedParagraph{paragraphs[0], {grammar, spelling}}});
    EXPECT_EQ(out, "{\"file\":\"dir/t.txt\",\"paragraph\":1,\"start\":7,\"length\":4,\"line\":3,"
                   "\"column\":7,\"endLine\":3,\"endColumn\":11,\"category\":\"grammar\","
                   "\"kind\":\"grammar\",\"rule\":\"rule\",\"message\":\"Dit "
                   "\\\"ça\\\"\\\\\\u0001 ici.\",\"suggestions\":[\"chats\",\"\u00A0,\"],"
                   "\"lineColor\":13723680,\"url\":\"https://example.org/r\"}\n"
                   "{\"file\":\"dir/t.txt\",\"paragraph\":1,\"start\":12,\"length\":4,\"line\":3,"
                   "\"column\":12,\"endLine\":3,\"endColumn\":16,\"category\":\"spelling\","
                   "\"kind\":\"spelling\",\"rule\":\"spelling\",\"message\":\"Sur « "
                   "sont ».\",\"suggestions\":[],\"lineColor\":0}\n");
}

// The end is the position just behind the error's last character, on its
// own line when the error goes over a line break; typography has its category.
TEST(JsonOutput, EndAndCategory_OverALineBreakAndForATypographyRule)
{
    std::vector<Paragraph> paragraphs = readAll("Il est\nparti \xF0\x9F\x99\x82 vite.\n");
    FoundError over = errorOn(paragraphs[0], "est parti");
    FoundError emoji = errorOn(paragraphs[0], "\xF0\x9F\x99\x82");
    emoji.rule = "esp_milieu_ligne";
    std::string const out = written(Format::Json, {CheckedParagraph{paragraphs[0], {over, emoji}}});
    std::vector<std::string> const lines = linesOf(out);
    ASSERT_EQ(lines.size(), 2u) << out;
    EXPECT_NE(
        lines[0].find(R"("line":1,"column":4,"endLine":2,"endColumn":6,"category":"grammar")"),
        std::string::npos)
        << lines[0];
    EXPECT_NE(
        lines[1].find(R"("line":2,"column":7,"endLine":2,"endColumn":8,"category":"typography")"),
        std::string::npos)
        << lines[1];
}

// A last character that stands for several source characters (a LaTeX
// escape, a Markdown entity) ends behind all of them, as the editor's range
// and the excerpt's marker do.
TEST(JsonOutput, End_BehindAllTheSourceOfTheLastCharacter)
{
    struct Case
    {
        std::vector<Paragraph> paragraphs;
        std::string needle;
        std::string place;
    };
    Case const cases[] = {
        {readLatex("Le chien court. 50\\% des enfants.\n", "t.tex", false), "50%",
         R"("line":1,"column":17,"endLine":1,"endColumn":21)"},
        {readMarkdown("Tom &amp; Jerry\n", "t.md", false), "Tom &",
         R"("line":1,"column":1,"endLine":1,"endColumn":10)"},
        {readLatex("Un caf\\'e noir.\n", "t.tex", false), "café",
         R"("line":1,"column":4,"endLine":1,"endColumn":10)"},
    };
    for (Case const& c : cases)
    {
        SCOPED_TRACE(c.needle);
        ASSERT_EQ(c.paragraphs.size(), 1u);
        FoundError const error = errorOn(c.paragraphs[0], c.needle);
        std::string const out = written(Format::Json, {CheckedParagraph{c.paragraphs[0], {error}}});
        EXPECT_NE(out.find(c.place), std::string::npos) << out;
    }
}

TEST(JsonOutput, FileNameNotUtf8_LineStaysJson)
{
    std::vector<Paragraph> paragraphs = readAll("Les chat.\n", "caf\xE9.txt");
    std::string const out =
        written(Format::Json, {CheckedParagraph{paragraphs[0], {errorOn(paragraphs[0], "chat")}}});
    EXPECT_TRUE(out.starts_with("{\"file\":\"caf\xEF\xBF\xBD.txt\",")) << out;
}

// The errors' lines are written without building JSON values: each string
// must read as the JSON library writes it, control characters, quotes,
// UTF-8 and bytes that are no UTF-8 included.
TEST(JsonOutput, Strings_AsTheJsonLibraryWritesThem)
{
    std::string_view const cases[] = {
        "",
        "plain",
        "Dit \"ça\" \\ ici",
        "\b\f\n\r\t",
        std::string_view("\x01\x1f\x7f\0end", 8),
        "é 😀 \u00a0; \u202f!",
        "caf\xE9.txt",
        "\xF0\x9F\x99", // a character cut short
        "a\xC0\xAF"
        "b", // overlong
        "</script>",
    };
    for (std::string_view const text : cases)
    {
        std::string written;
        appendJsonString(written, text);
        EXPECT_EQ(written, nlohmann::json(std::string(text))
                               .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace))
            << text;
        EXPECT_EQ(nlohmann::json::parse(written).is_string(), true) << written;
    }
}

TEST(OptionList, EachOption_NameValueAndGrammalectesLabel)
{
    std::ostringstream out;
    writeOptionList(out, [](std::string_view name) { return name != "typo" && name != "mc"; });
    std::vector<std::string> const lines = linesOf(out.str());
    ASSERT_EQ(lines.size(), optionNames().size());
    EXPECT_EQ(lines[0], "typo     off  Signes typographiques");
    EXPECT_EQ(lines[1], "apos     on   Apostrophe typographique");
    EXPECT_EQ(lines[13], "poncfin  on   Ponctuation finale [!]");
    EXPECT_EQ(lines[34], "mc       off  Mots composés [!]");
    std::set<std::string_view> labels;
    for (std::string const& name : optionNames())
    {
        SCOPED_TRACE(name);
        EXPECT_FALSE(optionLabel(name).empty());
        labels.insert(optionLabel(name));
    }
    EXPECT_EQ(labels.size(), optionNames().size());
    EXPECT_EQ(optionLabel("grammar"), "");
}

TEST(OptionList, SpellingGiven_LastRowAndTheColumnsWidened)
{
    std::ostringstream out;
    writeOptionList(
        out, [](std::string_view) { return true; }, false);
    std::vector<std::string> const lines = linesOf(out.str());
    ASSERT_EQ(lines.size(), optionNames().size() + 1);
    EXPECT_EQ(lines[0], "typo      on   Signes typographiques");
    EXPECT_EQ(lines.back(), "spelling  off  Orthographe (dictionnaire Hunspell)");
}
} // namespace
