// quillproof on documents as a user runs it: the built program against the
// real Grammalecte server, on examples/guide.md, whose prose holds planted
// mistakes that its front matter, code blocks, inline code and HTML repeat;
// on examples/installation.md, a documentation page whose inline code, URLs,
// math, shortcodes and directive comments must cause no alarm; and on
// examples/article.tex, whose mistakes the preamble, comments, math,
// arguments of non-text commands and skipped regions repeat.
#include "cli/ProgramTest.hxx"
#include "realserver/GrammalecteServer.hxx"
#include "support/TemporaryFolder.hxx"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>

namespace
{
using quilltest::Invocation;
using quilltest::Outcome;

namespace fs = std::filesystem;

// One "file:line:column: message [rule]" line of the gnu format.
struct Reported
{
    std::string file;
    int line = 0;
    int column = 0;
    std::string rule;
    friend auto operator<=>(Reported const&, Reported const&) = default;
    friend std::ostream& operator<<(std::ostream& out, Reported const& r)
    {
        return out << r.file << ':' << r.line << ':' << r.column << " [" << r.rule << ']';
    }
};

std::vector<Reported> parseGnu(std::string const& out)
{
    std::vector<Reported> reported;
    std::regex const format(R"(^([^:]+):(\d+):(\d+): .* \[([^\]]+)\]$)");
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);)
    {
        std::smatch match;
        if (!std::regex_match(line, match, format))
        {
            ADD_FAILURE() << "not gnu format: " << line;
            continue;
        }
        reported.push_back({match[1], std::stoi(match[2]), std::stoi(match[3]), match[4]});
    }
    return reported;
}

class MarkdownTest : public quilltest::ProgramTest
{
protected:
    void SetUp() override
    {
        for (char const* example : {"guide.md", "installation.md", "article.tex"})
            fs::copy_file(fs::path(QUILL_EXAMPLES_DIR) / example, m_dir / example);
    }
};

TEST_F(MarkdownTest, Guide_MistakesInProseFoundAtTheirSourcePlace_NoneFromCodeHtmlOrMarkup)
{
    Outcome const outcome = check({"--format", "gnu", "guide.md"});
    EXPECT_EQ(outcome.status, 1) << outcome.err;
    EXPECT_EQ(outcome.err, "");
    // Every error, in order: nothing from the front matter (lines 2-3), the
    // file name in inline code (19), the code blocks (34-35, 38), the HTML
    // block (41) or comment (44), the URL (30), nor from list bullets,
    // table bars or emphasis markers.
    std::vector<Reported> const expected = {
        {"guide.md", 8, 61, "gv1__ppas_être_confusion__b3_a3_1"}, // in **strong**
        {"guide.md", 16, 17, "gv1__conf_on_ont2__b1_a1_1"},       // in a nested list
        {"guide.md", 22, 3, "g2__conj_ils__b1_a2_1"},             // in a block quote
        {"guide.md", 22, 7, "g2__conj_ils__b1_a1_1"},
        {"guide.md", 22, 13, "gv1__ppas_3pl_mas_verbe_état__b1_a1_1"},
        {"guide.md", 26, 41, "g3__gn_les_1m__b2_a1_1"},            // in a table cell
        {"guide.md", 29, 16, "g3__gn_les_1m__b2_a1_1"},            // in link text
        {"guide.md", 31, 35, "gv1__ppas_être_confusion__b3_a3_1"}, // behind a wide emoji
    };
    EXPECT_EQ(parseGnu(outcome.out), expected) << outcome.out;
}

TEST_F(MarkdownTest, Guide_ReadAsText_ShowsTheMistakesInCodeAndTheMarkupNoise)
{
    // The same guide as plain text: the mistakes the Markdown reader leaves out
    // are really there, and the list bullets give dash errors.
    Outcome const outcome = check({"--format", "gnu", "--input", "text", "guide.md"});
    EXPECT_EQ(outcome.status, 1) << outcome.err;
    std::set<int> lines;
    for (Reported const& error : parseGnu(outcome.out))
        lines.insert(error.line);
    for (int line : {2, 3, 13, 19, 34, 35, 38, 41})
        EXPECT_TRUE(lines.contains(line)) << "line " << line << " in\n" << outcome.out;
}

// The page's shortcodes are skipped by the settings' pattern.
std::string const SKIP_SHORTCODES = "[grammar]\nskip-patterns = ['\\[/?ui-[a-z-]+[^\\]]*\\]']\n";

TEST_F(MarkdownTest, DocumentationPage_NoAlarmFromCodeUrlsMathShortcodesOrDirectives)
{
    write("quillproof.toml", SKIP_SHORTCODES);
    Outcome const outcome = check({"--format", "gnu", "installation.md"});
    EXPECT_EQ(outcome.status, 1) << outcome.err;
    // Nothing from the inline code of lines 3-6 (stand-ins keep "des X
    // peuvent", "sur X"), the code block (11), the lower-case sentence after
    // it (14), the math and URLs (14-16), the shortcodes (18, 20), the regions
    // turned off (23), skipped (27), in English (29) or with the rule
    // disabled (32), nor from the directive comments.
    std::vector<Reported> const expected = {
        {"installation.md", 6, 41, "gv1__ppas_être_confusion__b3_a3_1"},
        {"installation.md", 19, 56, "g2__conj_ils__b1_a2_1"},
        {"installation.md", 19, 60, "g2__conj_ils__b1_a1_1"},
        {"installation.md", 19, 66, "gv1__ppas_3pl_mas_verbe_état__b1_a1_1"},
        {"installation.md", 35, 30, "g3__gn_les_1m__b2_a1_1"}, // the rule enabled again
    };
    EXPECT_EQ(parseGnu(outcome.out), expected) << outcome.out;
    EXPECT_EQ(outcome.err, "quillproof: warning: installation.md:37: unknown directive "
                           "\"frobnicate\" (known: off, on, skip-next-line, disable RULE..., "
                           "enable [RULE...], language TAG)\n");
}

TEST_F(MarkdownTest, DocumentationPage_WithoutSkipPatterns_TheShortcodesAreChecked)
{
    Outcome const outcome = check({"--format", "gnu", "installation.md"});
    std::set<int> lines;
    for (Reported const& error : parseGnu(outcome.out))
        lines.insert(error.line);
    EXPECT_TRUE(lines.contains(18)) << outcome.out;
    EXPECT_TRUE(lines.contains(20)) << outcome.out;
}

TEST_F(MarkdownTest, LatexArticle_MistakesInProseFoundAtTheirSourcePlace_NoneFromMarkup)
{
    Outcome const outcome = check({"--format", "gnu", "article.tex"});
    EXPECT_EQ(outcome.status, 1) << outcome.err;
    // Nothing from the preamble's title (3), the macros, quotes and spacing
    // (8-11, 22), the math (9-10, 31), the cited key and label (11, 17), the
    // image's file name (15), the comment (20), verbatim (27), the region
    // turned off (36), English (43) or the arguments of \texttt and of an
    // unknown command (46); of the disabled rules (39) only the one left on.
    // The footnote of line 8 is its own paragraph inside the one of lines 8-11.
    std::vector<Reported> const expected = {
        {"article.tex", 8, 75, "gv1__ppas_être_confusion__b3_a3_1"}, // in the footnote
        {"article.tex", 11, 13, "gv1__conf_on_ont2__b1_a1_1"},
        {"article.tex", 16, 39, "g3__gn_les_1m__b2_a1_1"}, // in the caption
        {"article.tex", 23, 7, "g2__conj_ils__b1_a2_1"},   // in an item
        {"article.tex", 23, 11, "g2__conj_ils__b1_a1_1"},
        {"article.tex", 23, 17, "gv1__ppas_3pl_mas_verbe_état__b1_a1_1"},
        {"article.tex", 39, 11, "gv1__ppas_3pl_mas_verbe_état__b1_a1_1"},
    };
    EXPECT_EQ(parseGnu(outcome.out), expected) << outcome.out;
    EXPECT_NE(outcome.err.find("article.tex:48: unknown directive \"frobnicate\""),
              std::string::npos)
        << outcome.err;
}

TEST_F(MarkdownTest, LatexArticle_ReadAsText_ShowsTheMistakesInTheSkippedParts)
{
    Outcome const outcome = check({"--format", "gnu", "--input", "text", "article.tex"});
    std::set<int> lines;
    for (Reported const& error : parseGnu(outcome.out))
        lines.insert(error.line);
    for (int line : {3, 20, 27, 36, 46})
        EXPECT_TRUE(lines.contains(line)) << "line " << line << " in\n" << outcome.out;
}

// Where an error is told, and the paragraph "paragraph" in JSON names.
struct Place
{
    int line = 0;
    int column = 0;
    int paragraph = 0; // compared in JSON only
    friend bool operator==(Place const&, Place const&) = default;
    friend std::ostream& operator<<(std::ostream& out, Place const& p)
    {
        return out << p.line << ':' << p.column << " (" << p.paragraph << ')';
    }
};

// The places in the order printed: `format` gnu, human or json.
std::vector<Place> placesPrinted(std::string const& out, std::string const& format,
                                 std::string const& file)
{
    std::regex const located(
        format == "json"
            ? R"re(^\{"file":"([^"]+)","paragraph":(\d+),.*"line":(\d+),"column":(\d+),)re"
            : R"(^(\S+):(\d+):(\d+): )");
    std::vector<Place> places;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);)
    {
        std::smatch match;
        if (!std::regex_search(line, match, located))
            continue; // a human excerpt
        EXPECT_EQ(match[1], file) << line;
        if (format == "json")
            places.push_back({std::stoi(match[3]), std::stoi(match[4]), std::stoi(match[2])});
        else
            places.push_back({std::stoi(match[2]), std::stoi(match[3]), 0});
    }
    return places;
}

// A footnote, a caption's note, \text{} in math and a margin note are
// paragraphs of their own inside another: their errors come between that
// one's, as a compiler tells errors, in every format; "paragraph" stays the
// number of the paragraph the error lies in (the reader's, by first byte).
TEST_F(MarkdownTest, NestedParagraphs_ErrorsPrintedInTheOrderOfTheirPlaces)
{
    struct Case
    {
        std::string file;
        std::string document;
        std::vector<Place> expected;
    };
    std::string const begin = "\\documentclass{article}\n\\begin{document}\n";
    std::string const end = "\\end{document}\n";
    Case const cases[] = {
        {"footnote.tex",
         begin +
             "Les chat mange\\footnote{Il es la.} des pomme~!\n"
             "Le chien court. 50\\% des enfant.\n" +
             end,
         {{3, 5, 1}, {3, 28, 2}, {3, 40, 1}, {4, 17, 1}, {4, 26, 1}}},
        {"caption.tex",
         begin +
             "\\begin{figure}\n\\caption{Les chat mange\\footnote{Il es la.} des pomme.}\n"
             "\\end{figure}\n" +
             end,
         {{4, 14, 1}, {4, 37, 2}, {4, 49, 1}}},
        {"math.tex",
         begin +
             "Les chat mange $x = \\text{les chien dort}$ des pomme\\marginpar{Il es la.}"
             " et les enfant.\n" +
             end,
         {{3, 5, 1}, {3, 31, 2}, {3, 48, 1}, {3, 67, 3}, {3, 82, 1}}},
        // Markdown hands out its blocks in document order: kept so.
        {"lists.md",
         "- Les chat mange\n  - Il es la\n  des pomme\n\n"
         "| Les chat | des pomme |\n|---|---|\n| Il es la | des enfant |\n",
         {{1, 7, 1},
          {2, 8, 2},
          {2, 11, 2},
          {3, 7, 2},
          {5, 7, 3},
          {5, 18, 4},
          {7, 6, 5},
          {7, 18, 6}}},
    };
    for (Case const& c : cases)
    {
        SCOPED_TRACE(c.file);
        write(c.file, c.document);
        for (std::string const format : {"gnu", "human", "json"})
        {
            SCOPED_TRACE(format);
            Outcome const outcome = check({"--format", format, "--color", "never", c.file});
            EXPECT_EQ(outcome.status, 1) << outcome.err;
            std::vector<Place> expected = c.expected;
            if (format != "json")
                for (Place& place : expected)
                    place.paragraph = 0;
            EXPECT_EQ(placesPrinted(outcome.out, format, c.file), expected) << outcome.out;
            if (format == "human")
            {
                EXPECT_NE(outcome.err.find(std::to_string(c.expected.size()) + " errors found"),
                          std::string::npos)
                    << outcome.err;
            }
        }
        // Nothing here has a sure correction: --fix tells the same errors left, in the same order.
        Outcome const fixed = check({"--fix", "--format", "gnu", "--color", "never", c.file});
        EXPECT_EQ(fixed.status, 1) << fixed.err;
        std::vector<Place> expected = c.expected;
        for (Place& place : expected)
            place.paragraph = 0;
        EXPECT_EQ(placesPrinted(fixed.out, "gnu", c.file), expected) << fixed.out;
    }
}

TEST_F(MarkdownTest, StandardInput_MarkdownOnlyWhenAsked)
{
    std::string const document = "* Ils était content.\r\n* `Ils était content`\r\n";
    auto const linesOf = [](Outcome const& outcome)
    {
        std::set<int> lines;
        for (Reported const& error : parseGnu(outcome.out))
        {
            EXPECT_EQ(error.file, "<stdin>");
            lines.insert(error.line);
        }
        return lines;
    };
    Outcome const markdown = check({"--format", "gnu", "--input", "markdown", "-"}, document);
    EXPECT_EQ(markdown.status, 1) << markdown.err;
    EXPECT_EQ(linesOf(markdown), std::set<int>{1}) << markdown.out;
    EXPECT_NE(markdown.out.find("<stdin>:1:3: "), std::string::npos) << markdown.out;

    Outcome const text = check({"--format", "gnu", "-"}, document);
    EXPECT_TRUE(linesOf(text).contains(2)) << text.out;
}

TEST_F(MarkdownTest, MarkdownExtension_ChoosesTheReaderInAnyCase)
{
    write("notes.MARKDOWN", "```\nIls était content.\n```\n\nTout va bien.\n");
    Outcome const outcome = check({"--format", "gnu", "notes.MARKDOWN"});
    EXPECT_EQ(outcome.status, 0) << outcome.out << outcome.err;
    EXPECT_EQ(outcome.out, "");
}

TEST_F(MarkdownTest, NotUtf8_NamesFileAndByteOffsetAndExits2)
{
    write("bad.md", "# Titre\n\nCaf\xE9\n");
    Outcome const outcome = check({"bad.md"});
    EXPECT_EQ(outcome.status, 2);
    EXPECT_NE(outcome.err.find("bad.md: invalid UTF-8 at byte offset 12 (line 3)"),
              std::string::npos)
        << outcome.err;
}

TEST_F(MarkdownTest, LatexOnStandardInput_WhenAsked)
{
    std::string const document = "Il \\emph{part}. % Ils était content.\n";
    Outcome const latex = check({"--format", "gnu", "--input", "latex", "-"}, document);
    EXPECT_EQ(latex.status, 0) << latex.out << latex.err;
    Outcome const text = check({"--format", "gnu", "-"}, document);
    EXPECT_EQ(text.status, 1) << text.out << text.err;
}

TEST_F(MarkdownTest, UnknownInputFormat_IsAUsageError)
{
    Outcome const outcome = check({"--input", "html", "guide.md"});
    EXPECT_EQ(outcome.status, 2);
    EXPECT_NE(outcome.err.find("--input"), std::string::npos) << outcome.err;
}
} // namespace
