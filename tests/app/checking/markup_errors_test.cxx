// Errors the document did not cause are not reported: those on a stand-in,
// and those of a rule a directive comment turned off where they start.
#include "checking/CheckedParagraph.hxx"
#include "text/MarkdownReader.hxx"

#include <gtest/gtest.h>

namespace
{
using namespace quillproof;

TEST(DropMarkupErrors, OnStandInsAndSilencedRules_Dropped)
{
    // "Des X peuvent <r> ici. Les parc." with <r> silenced over "peuvent ici".
    std::string const markdown = "Des `blocs` peuvent <!-- quillproof: disable r1 spelling -->ici"
                                 "<!-- quillproof: enable r1 --> encore.\n";
    std::vector<Paragraph> paragraphs = readMarkdown(markdown, "t.md", false);
    ASSERT_EQ(paragraphs.size(), 1u);
    ASSERT_EQ(paragraphs[0].text.toStdUtf8(), "Des X peuvent ici encore.");
    struct Case
    {
        char const* what;
        std::int32_t start;
        std::int32_t length;
        std::string rule;
        ErrorKind kind;
        bool kept;
    } const cases[] = {
        {"on the stand-in", 4, 1, "r1", ErrorKind::Grammar, false},
        {"over the stand-in and a word", 0, 5, "r2", ErrorKind::Grammar, false},
        {"an empty span on the stand-in", 4, 0, "r2", ErrorKind::Grammar, false},
        {"next to it", 6, 7, "r2", ErrorKind::Grammar, true},
        {"a silenced rule where it starts", 14, 3, "r1", ErrorKind::Grammar, false},
        {"another rule there", 14, 3, "r2", ErrorKind::Grammar, true},
        {"a silenced rule after it is enabled again", 18, 6, "r1", ErrorKind::Grammar, true},
        {"spelling, silenced and still so", 18, 6, "spelling", ErrorKind::Spelling, false},
        {"spelling before the directive", 6, 7, "spelling", ErrorKind::Spelling, true},
    };
    for (Case const& c : cases)
    {
        CheckedParagraph checked{paragraphs[0], {}};
        FoundError error;
        error.kind = c.kind;
        error.start = c.start;
        error.length = c.length;
        error.rule = c.rule;
        checked.errors.push_back(error);
        dropMarkupErrors(checked);
        EXPECT_EQ(checked.errors.size(), c.kept ? 1u : 0u) << c.what;
    }
}
} // namespace
