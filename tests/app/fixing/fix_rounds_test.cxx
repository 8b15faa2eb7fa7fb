// Fixing a whole text in rounds, and writing it back only when that is safe.
#include "fixing/FixRounds.hxx"
#include "fixing/InPlaceWrite.hxx"

#include "FakeRules.hxx"
#include "support/TemporaryFolder.hxx"
#include "support/TextFiles.hxx"

#include <gtest/gtest.h>

#include <fstream>

namespace
{
using namespace quillproof;
using quilltest::FakeRules;

std::string const NBSP = "\u00a0";
// The last rule is a grammar one, which the default choice does not take: it gives the rounds an
// error that must still be there at the end.
FakeRules const TYPOGRAPHY{{
    {"  ", "esp_milieu_ligne", {" "}},
    {" :", "nbsp_avant_deux_points", {NBSP + ":"}},
    {"L'", "apostrophe_typographique", {"L’"}},
    {"chat", "g3__gn_les_1m__b3_a1_1", {"chats"}},
}};

// Makes the check function that fixText calls once per round. The rules are captured by reference,
// so they must outlive the returned function.
CheckWholeText fake(FakeRules const& rules, int* checks = nullptr)
{
    return [&rules, checks](std::string const& text)
    {
        if (checks)
            ++*checks;
        return std::optional(rules.check(text));
    };
}

TEST(FixRounds, ACorrectionThatBringsOutAnother_IsFollowedToTheEnd)
{
    // "  :" : the double space is fixed first (it overlaps " :"), then " :".
    FixOutcome const outcome = fixText("L'avis  : les chat.\n", fake(TYPOGRAPHY), {});
    ASSERT_TRUE(outcome.checked);
    EXPECT_EQ(outcome.text, "L’avis" + NBSP + ": les chat.\n");
    // The first round takes the apostrophe and the double space, the second the " :" that the
    // first one left behind: three corrections. The third check finds nothing more to take, which
    // is what ends the rounds.
    EXPECT_EQ(outcome.corrections, 3u);
    EXPECT_EQ(outcome.checks, 3);
    // What is left: the grammar error, placed in the corrected text.
    ASSERT_EQ(outcome.remaining.size(), 1u);
    ASSERT_EQ(outcome.remaining[0].errors.size(), 1u);
    EXPECT_EQ(outcome.remaining[0].errors[0].rule, "g3__gn_les_1m__b3_a1_1");
    EXPECT_EQ(outcome.remaining[0].paragraph.lines[0].text, "L’avis" + NBSP + ": les chat.");

    // Fixing a corrected text again must change nothing, and one check is enough to find that out.
    FixOutcome const again = fixText(outcome.text, fake(TYPOGRAPHY), {});
    EXPECT_EQ(again.text, outcome.text);
    EXPECT_EQ(again.corrections, 0u);
    EXPECT_EQ(again.checks, 1);
}

TEST(FixRounds, ACorrectionThatNeverEnds_StopsAfterTheLastRound)
{
    // The suggestion contains what the rule looks for, so each round doubles the text: "a", "aa",
    // "aaaa", "aaaaaaaa" after the three rounds allowed. A fourth check follows the last round, so
    // that the remaining errors belong to the final text.
    FakeRules const growing{{{"a", "typo_sans_fin", {"aa"}}}};
    FixOutcome const outcome = fixText("a\n", fake(growing), {}, 3);
    EXPECT_TRUE(outcome.checked);
    EXPECT_EQ(outcome.text, "aaaaaaaa\n");
    EXPECT_EQ(outcome.checks, 4);
    EXPECT_FALSE(outcome.remaining.at(0).errors.empty());
}

TEST(FixRounds, AFailedCheck_LeavesTheOutcomeUnchecked)
{
    // The first failure comes before any correction, the second after a round has already changed
    // the text. Both must give an unchecked outcome.
    for (int failing : {1, 2})
    {
        SCOPED_TRACE(failing);
        int checks = 0;
        FixOutcome const outcome =
            fixText("L'avis : oui.\n",
                    [&](std::string const& text) -> std::optional<std::vector<CheckedParagraph>>
                    {
                        if (++checks == failing)
                            return std::nullopt;
                        return TYPOGRAPHY.check(text);
                    },
                    {});
        EXPECT_FALSE(outcome.checked);
        // The count also shows that a failed check ends the work: it is not tried again.
        EXPECT_EQ(checks, failing);
    }
}

TEST(FixRounds, AFileChangedDuringTheCheck_IsNotWritten)
{
    quilltest::TemporaryFolder const folder;
    std::filesystem::path const file = folder.path() / "notes.txt";
    std::ofstream(file, std::ios::binary) << "L'avis : oui.\n";
    // The snapshot comes before the check, so that writeInPlace can compare the file with what was
    // really read.
    FileSnapshot const read = readSnapshot(file);
    FixOutcome const outcome = fixText(read.bytes,
                                       [&](std::string const& text)
                                       {
                                           // Another program saves the file while the server works.
                                           std::ofstream(file, std::ios::binary)
                                               << "Autre texte.\n";
                                           // The answer is for the text that was read, not for the
                                           // file as it now stands, so the check itself succeeds.
                                           // The refusal has to come later, from writeInPlace.
                                           return std::optional(TYPOGRAPHY.check(text));
                                       },
                                       {});
    ASSERT_TRUE(outcome.checked);
    EXPECT_THROW(writeInPlace(read, outcome.text), FileChanged);
    EXPECT_EQ(quilltest::readFile(file), "Autre texte.\n");
}
} // namespace
