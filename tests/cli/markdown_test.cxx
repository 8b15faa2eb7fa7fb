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
    // (8-11), the math (9-10, 31), the cited key and label (11, 17), the
    // image's file name (15), the comment (20), verbatim (27), the region
    // turned off (36), English (43) or the arguments of \texttt and of an
    // unknown command (46); of the disabled rules (39) only the one left on.
    // The footnote of line 8 is its own paragraph, after the one around it.
    std::vector<Reported> const expected = {
        {"article.tex", 11, 13, "gv1__conf_on_ont2__b1_a1_1"},
        {"article.tex", 8, 75, "gv1__ppas_être_confusion__b3_a3_1"}, // in the footnote
        {"article.tex", 16, 39, "g3__gn_les_1m__b2_a1_1"},           // in the caption
        {"article.tex", 23, 7, "g2__conj_ils__b1_a2_1"},             // in an item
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
