// Skip patterns: their matches read as one stand-in mapped to the match's
// source, a pattern that is no regular expression left out with a message,
// and a pattern that backtracks without end bounded.
#include "app/text/ReaderFixtures.hxx"
#include "text/MarkdownReader.hxx"
#include "text/SkipPatterns.hxx"

#include <gtest/gtest.h>

namespace
{
using namespace quillproof;

// The patterns run over paragraphs the Markdown reader has already made and change them in place,
// so each row checks the prose that is left and also where one piece of it lies in the source.
TEST(SkipPatterns, Matches_ReadAsStandInsAtTheirSource)
{
    struct Case
    {
        char const* name;
        std::vector<std::string> patterns;
        std::string markdown;
        std::vector<std::string> prose; // what is left
        // Paragraph, text, line, column, then the byte range within that line. In the first row
        // the shortcode starts at byte 5 and is 29 bytes long, so its single X covers 5 to 34.
        Probe probe;
    } const cases[] = {
        {"a shortcode in a sentence",
         {R"(\[/?ui-[a-z-]+[^\]]*\])"},
         "Voir [ui-tabs position=\"top-left\"] ici.\n",
         {"Voir X ici."},
         {0, "X", 1, 6, 5, 34}},
        {"a paragraph of shortcodes only is dropped",
         {R"(\[/?ui-[a-z-]+[^\]]*\])"},
         "[ui-tabs]\n\nTexte [/ui-tabs]\n",
         {"Texte X"},
         {0, "X", 3, 7, 6, 16}},
        {"a match glued to a word gets spaces",
         {R"(\{\{[^}]*\}\})"},
         "Bonjour{{ nom }}merci.\n",
         {"Bonjour X merci."},
         {0, "merci", 1, 17, 16, 21}},
        {"overlapping matches of two patterns are one",
         {"ticket-[0-9]+", "[0-9]+-bis"},
         "Voir ticket-12-bis demain.\n",
         {"Voir X demain."},
         {0, "demain", 1, 20, 19, 25}},
        {"a match after a stand-in keeps both",
         {"#[0-9]+"},
         "Voir `code` et #12 ici.\n",
         {"Voir X et X ici."},
         {0, "ici", 1, 20, 19, 22}},
    };
    for (Case const& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::vector<std::string> problems;
        SkipPatterns const skip(c.patterns, problems);
        EXPECT_TRUE(problems.empty());
        std::vector<Paragraph> paragraphs = readMarkdown(c.markdown, "t.md", false);
        // In the overlap row the two matches cover bytes 5 to 14 and 12 to 18; together they
        // become one X for 5 to 18, and "demain" still maps to byte 19.
        applySkipPatterns(&skip, paragraphs);
        EXPECT_EQ(textsOf(paragraphs), c.prose);
        expectProbe(paragraphs, c.markdown, c.probe);
        for (Paragraph const& paragraph : paragraphs)
            for (std::int32_t unit = 0; unit < paragraph.text.getLength(); ++unit)
                EXPECT_EQ(paragraph.positions.isStandIn(unit), paragraph.text[unit] == u'X');
    }
}

TEST(SkipPatterns, NoRegularExpression_LeftOutWithAMessage)
{
    std::vector<std::string> problems;
    // The first pattern never closes its bracket; the second must go on working beside it.
    SkipPatterns const skip({"[ui-", "ok"}, problems);
    ASSERT_EQ(problems.size(), 1u);
    EXPECT_NE(problems[0].find("SkipPatterns: \"[ui-\" is no regular expression"),
              std::string::npos)
        << problems[0];
    std::vector<Paragraph> paragraphs = readMarkdown("Tout est ok.\n", "t.md", false);
    applySkipPatterns(&skip, paragraphs);
    EXPECT_EQ(textsOf(paragraphs), std::vector<std::string>{"Tout est X."});
}

TEST(SkipPatterns, BacktrackingWithoutEnd_StopsAndKeepsTheText)
{
    std::vector<std::string> problems;
    // The nested repeats can split 40 letters in 2^39 ways, and the b behind them makes each way
    // fail at the $.
    SkipPatterns const skip({"(a+)+$"}, problems);
    std::string const text = std::string(40, 'a') + "b.\n";
    std::vector<Paragraph> paragraphs = readMarkdown(text, "t.md", false);
    applySkipPatterns(&skip, paragraphs);
    // The 42 characters are the 40 letters, the b and the full stop: only the line end is gone.
    EXPECT_EQ(textsOf(paragraphs), std::vector<std::string>{text.substr(0, 42)});
}
} // namespace
