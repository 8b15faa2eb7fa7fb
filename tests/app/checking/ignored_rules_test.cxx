// The host's filter of ignored rules: what it hides, what it counts, and the
// rules it reports as having hidden nothing.
#include "checking/IgnoredRules.hxx"

#include <gtest/gtest.h>

namespace
{
using namespace quillproof;

// The length is the same for every error, as the tests here tell errors apart by rule alone.
FoundError errorOf(std::string rule, std::int32_t start, ErrorKind kind = ErrorKind::Grammar)
{
    FoundError error;
    error.kind = kind;
    error.rule = std::move(rule);
    error.start = start;
    error.length = 2;
    return error;
}

CheckedParagraph paragraphWith(std::vector<FoundError> errors)
{
    CheckedParagraph checked;
    checked.errors = std::move(errors);
    return checked;
}

// Keeps order and duplicates, so one comparison shows which errors are left, how many and in what
// sequence.
std::vector<std::string> rulesOf(CheckedParagraph const& checked)
{
    std::vector<std::string> rules;
    for (FoundError const& error : checked.errors)
        rules.push_back(error.rule);
    return rules;
}

TEST(IgnoredRules, Apply_HidesTheRulesErrorsOnlyAndKeepsTheOrder)
{
    // The first list holds the rules from the flags, the second those from the settings. Of five
    // errors, both "apos" and the "spelling" one go, which leaves "gn" and "conj".
    IgnoredRules ignored({"apos"}, {"spelling"});
    CheckedParagraph checked = paragraphWith({errorOf("gn", 0), errorOf("apos", 3),
                                              errorOf("spelling", 5, ErrorKind::Spelling),
                                              errorOf("conj", 8), errorOf("apos", 12)});
    ignored.apply(checked);
    EXPECT_EQ(rulesOf(checked), (std::vector<std::string>{"gn", "conj"}));
    // Each of the two rules hid at least one error, so neither is reported.
    EXPECT_TRUE(ignored.unmatched().empty());
}

TEST(IgnoredRules, Unmatched_TheRulesThatHidNothingFlagsFirstInTheOrderGiven)
{
    // "same" is in both lists: it counts as the flag's; empty names are no rules.
    IgnoredRules ignored({"zeta", "same", "", "hit"}, {"alpha", "same", "hit2"});
    EXPECT_FALSE(ignored.empty());
    // "hit" occurs only in the first paragraph and "hit2" only in the second. Matches must
    // therefore add up over the calls to apply(): judged by the last paragraph alone, "hit" would
    // be listed as unmatched.
    CheckedParagraph first = paragraphWith({errorOf("hit", 0)});
    CheckedParagraph second = paragraphWith({errorOf("hit2", 0), errorOf("other", 4)});
    ignored.apply(first);
    ignored.apply(second);
    std::vector<std::pair<std::string, RuleSource>> unmatched;
    for (IgnoredRule const& rule : ignored.unmatched())
        unmatched.emplace_back(rule.id, rule.source);
    // Of the seven names given, "hit" and "hit2" matched, the empty one is skipped and the second
    // "same" is merged into the first. That leaves "zeta" and "same" from the flags, then "alpha"
    // from the settings.
    EXPECT_EQ(unmatched,
              (std::vector<std::pair<std::string, RuleSource>>{{"zeta", RuleSource::Flag},
                                                               {"same", RuleSource::Flag},
                                                               {"alpha", RuleSource::Settings}}));
    // apply() edits the paragraph it is given, so "hit2" is gone from it.
    EXPECT_EQ(rulesOf(second), (std::vector<std::string>{"other"}));
}

TEST(IgnoredRules, NoRules_ChangeNothing)
{
    // A default-constructed filter has no rules; apply() may still be called on it and leaves the
    // errors as they were.
    IgnoredRules none;
    EXPECT_TRUE(none.empty());
    CheckedParagraph checked = paragraphWith({errorOf("gn", 0)});
    none.apply(checked);
    EXPECT_EQ(rulesOf(checked), (std::vector<std::string>{"gn"}));
    EXPECT_TRUE(none.unmatched().empty());
}
} // namespace
