// The corrections made without asking: which errors are taken, how they go
// back to the source through the position maps, and what is never touched.
#include "fixing/Corrections.hxx"

#include "FakeRules.hxx"
#include "checking/ErrorClass.hxx"

#include <gtest/gtest.h>

namespace
{
using namespace quillproof;
using quilltest::FakeRule;
using quilltest::FakeRules;

// Written as an escape because a no-break space looks like a plain one in an editor. Suggestions
// and expected texts both use this constant, so a failure cannot come from typing the wrong space
// on one side.
std::string const NBSP = "\u00a0";

// The typography rules of the examples, with the server's identifiers.
FakeRule const NBSP_COLON{" :", "nbsp_avant_deux_points", {NBSP + ":"}};
FakeRule const NBSP_SEMICOLON{" ;", "nbsp_avant_double_ponctuation", {NBSP + ";"}};
FakeRule const APOSTROPHE{"L'", "apostrophe_typographique", {"L’"}};
FakeRule const COMMA{" ,", "typo_virgule_entre_deux_espaces", {","}};
FakeRule const OPENING_QUOTE{"« ", "nbsp_après_chevrons_ouvrants", {"«" + NBSP}};
FakeRule const ELLIPSIS{"...", "typo_points_suspension1", {"…"}};
FakeRule const SPACES{"  ", "esp_milieu_ligne", {" "}};

// Goes the whole way from a source to its corrected form: the fake rules check the source,
// chooseCorrections keeps the errors that the choice admits, and applyCorrections puts them into
// the same source. The source given to all three steps has to be the same string, since the errors
// are placed in it. With the default choice, the typography rules above are taken and the grammar
// rule of the examples is not.
std::string fixed(std::string const& source, std::vector<FakeRule> rules,
                  InputFormat format = InputFormat::Text, FixChoice const& choice = {})
{
    FakeRules const fake{std::move(rules)};
    return applyCorrections(source, chooseCorrections(source, fake.check(source, format), choice));
}

TEST(Corrections, Fixtures_AreCorrectedExactlyWhereTheyAreSure)
{
    struct Case
    {
        char const* name;
        std::string source;
        std::vector<FakeRule> rules;
        InputFormat format;
        std::string expected;
    };
    // The title holds "L'" on purpose: APOSTROPHE would match it if the front matter were read as
    // prose, so finding it unchanged in the expected text shows that it was left out.
    std::string const fm = "---\ntitre : L'essai\n---\n";
    // Positions have to be followed through corrections of different lengths. In "L'a , b... c : d
    // ; e" the apostrophe grows from one byte to three, " ," shrinks from two to one, "..." stays
    // at three bytes but goes from three UTF-16 units to one, and " :" grows from two bytes to
    // three. In the overlapping case, "Oui  ; non.", the double space covers units 3 and 4 and "
    // ;" covers 4 and 5: both want unit 4, so a single pass gives "Oui ; non." with a plain space
    // left.
    Case const cases[]{
        {"no-break space before a colon",
         "Il dit : oui.\n",
         {NBSP_COLON},
         InputFormat::Text,
         "Il dit" + NBSP + ": oui.\n"},
        {"typographic apostrophe",
         "L'homme rit.\n",
         {APOSTROPHE},
         InputFormat::Text,
         "L’homme rit.\n"},
        {"space before a comma", "Oui , non.\n", {COMMA}, InputFormat::Text, "Oui, non.\n"},
        {"quotes", "« bonjour »\n", {OPENING_QUOTE}, InputFormat::Text, "«" + NBSP + "bonjour »\n"},
        {"ellipsis", "Eh bien...\n", {ELLIPSIS}, InputFormat::Text, "Eh bien…\n"},
        {"two suggestions are never applied",
         "Il dit : oui.\n",
         {{" :", "nbsp_avant_deux_points", {NBSP + ":", "\u202f:"}}},
         InputFormat::Text,
         "Il dit : oui.\n"},
        {"a grammar rule is not taken by default",
         "Les chat.\n",
         {{"chat", "g3__gn_les_1m__b3_a1_1", {"chats"}}},
         InputFormat::Text,
         "Les chat.\n"},
        // "  ;" holds both "  " and " ;": the first is taken, the second waits.
        {"overlapping errors: the first wins",
         "Oui  ; non.\n",
         {SPACES, NBSP_SEMICOLON},
         InputFormat::Text,
         "Oui ; non.\n"},
        {"shorter and longer corrections shift the rest of the line",
         "L'a , b... c : d ; e\n",
         {APOSTROPHE, COMMA, ELLIPSIS, NBSP_COLON, NBSP_SEMICOLON},
         InputFormat::Text,
         "L’a, b… c" + NBSP + ": d" + NBSP + "; e\n"},
        {"CRLF line ends and the byte-order mark are kept",
         "\xEF\xBB\xBFL'un : deux\r\ntrois , quatre\r\n\r\nfin ;\r\n",
         {APOSTROPHE, NBSP_COLON, COMMA, NBSP_SEMICOLON},
         InputFormat::Text,
         "\xEF\xBB\xBFL’un" + NBSP + ": deux\r\ntrois, quatre\r\n\r\nfin" + NBSP + ";\r\n"},
        // The joining space stands for the line end: " :" across lines is no copy.
        {"a span across a joined line break is left",
         "Il dit\n: oui.\n",
         {NBSP_COLON},
         InputFormat::Text,
         "Il dit\n: oui.\n"},
        {"Markdown: front matter and code are never touched",
         fm + "L'avis : oui.\n\n```\nL'exemple : code\n```\n\n    L'indenté : code\n",
         {APOSTROPHE, NBSP_COLON},
         InputFormat::Markdown,
         fm + "L’avis" + NBSP + ": oui.\n\n```\nL'exemple : code\n```\n\n    L'indenté : code\n"},
        {"Markdown: inline code, entities and markup inside a span are left",
         "Voir `x` : oui, a&amp;b , **L**'œil et *c* ; d.\n",
         {NBSP_COLON,
          {"a&b ,", "typo_virgule_entre_deux_espaces", {"a&b,"}},
          {"L'", "apostrophe_typographique", {"L’"}},
          NBSP_SEMICOLON},
         InputFormat::Markdown,
         "Voir `x` : oui, a&amp;b , **L**'œil et *c*" + NBSP + "; d.\n"},
        {"Markdown: prose in a list and a heading is corrected",
         "# Titre : un\n\n- L'item ; deux\n",
         {NBSP_COLON, APOSTROPHE, NBSP_SEMICOLON},
         InputFormat::Markdown,
         "# Titre" + NBSP + ": un\n\n- L’item" + NBSP + "; deux\n"},
        {"characters outside the BMP before the span",
         "😀😀 L'a\n",
         {APOSTROPHE},
         InputFormat::Text,
         "😀😀 L’a\n"},
    };
    for (Case const& c : cases)
    {
        // The cases share one loop, so the name is what tells which of them failed.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(fixed(c.source, c.rules, c.format), c.expected);
    }
}

TEST(Corrections, Choice_WidensToNamedRulesAndToEverySingleSuggestion)
{
    // Three kinds of error beside the typographic one: a grammar rule with one suggestion, a
    // grammar rule with two, and a spelling error with one. Each choice below takes a different
    // part of them.
    std::string const source = "Les chat ; le chien a mangé.\n";
    std::vector<FakeRule> const rules{
        NBSP_SEMICOLON,
        {"chat", "g3__gn_les_1m__b3_a1_1", {"chats"}},
        {"a mangé", "g3__conf_a_à__b1", {"à mangé", "a mangée"}},
        {"chien", "spelling", {"chiens"}},
    };
    // Naming a rule adds to the default and does not replace it: "chat" is corrected and the
    // semicolon still gets its no-break space, while the spelling error stays.
    FixChoice named;
    named.rules.insert("g3__gn_les_1m__b3_a1_1");
    // Here no rule is named, yet both "chat" and "chien" are corrected, since each has one
    // suggestion. "a mangé" has two and is left even so: nothing tells which one is right.
    FixChoice all;
    all.allSingle = true;
    EXPECT_EQ(fixed(source, rules, InputFormat::Text, named),
              "Les chats" + NBSP + "; le chien a mangé.\n");
    EXPECT_EQ(fixed(source, rules, InputFormat::Text, all),
              "Les chats" + NBSP + "; le chiens a mangé.\n");
}

TEST(Corrections, SpanOutsideTheTextOrASuggestionThatChangesNothing_GivesNoCorrection)
{
    std::string const source = "Oui : non.\n";
    // The paragraph must be read from the same source that correctionOf receives, because its
    // position map leads back into that source.
    Paragraph const paragraph = readText(source, "test", false).front();
    struct Case
    {
        char const* name;
        std::int32_t start;
        std::int32_t length;
        std::string suggestion;
    };
    // The text has 10 units, with the space at 3 and the colon at 4. An empty span would insert
    // text rather than replace it; 8 + 5 = 13 lies past the end; and replacing units 3 and 4 by "
    // :" would count as a correction while leaving the text as it was.
    Case const cases[]{
        {"empty span", 3, 0, NBSP},
        {"negative start", -1, 2, NBSP},
        {"past the end", 8, 5, "x"},
        {"same text", 3, 2, " :"},
    };
    for (Case const& c : cases)
    {
        SCOPED_TRACE(c.name);
        FoundError error;
        error.start = c.start;
        error.length = c.length;
        error.suggestions = {c.suggestion};
        EXPECT_FALSE(correctionOf(source, paragraph, error));
    }
}

TEST(Corrections, HalfASurrogatePair_IsNoSpan)
{
    // Errors count in UTF-16 units, the source in UTF-8 bytes. Here "a" is unit 0, the emoji units
    // 1 and 2, "b" unit 3; in bytes the emoji takes 1 to 4 and "b" is at 5.
    std::string const source = "a😀b\n";
    Paragraph const paragraph = readText(source, "test", false).front();
    FoundError error;
    error.suggestions = {"x"};
    // Units 2 and 3 are half of the emoji and the "b". No byte offset stands for the middle of the
    // emoji, so there is no exact span to give.
    error.start = 2; // the emoji's second unit
    error.length = 2;
    EXPECT_FALSE(exactSourceSpan(source, paragraph, error));
    // With the length still 2, the span is now the whole emoji. The result is a begin and an end
    // offset, the end excluded: bytes 1 to 5 hold its four bytes.
    error.start = 1;
    EXPECT_EQ(exactSourceSpan(source, paragraph, error), std::pair(std::size_t{1}, std::size_t{5}));
}

TEST(ErrorClass, RuleFamilies_TellTypographyFromGrammar)
{
    struct Case
    {
        char const* rule;
        ErrorClass expected;
    };
    // The word "typo" inside a name is not enough: "g1__typo_presque__b1_a1_1" is typography,
    // "gx__typo_faux" is not, so the prefix before it counts as well. What is not recognised falls
    // to Grammar, the class that is not corrected without asking.
    Case const cases[]{
        {"apostrophe_typographique", ErrorClass::Typography},
        {"ligatures_typographiques", ErrorClass::Typography},
        {"unit_nbsp_avant_unités1", ErrorClass::Typography},
        {"g1__typo_presque__b1_a1_1", ErrorClass::Typography},
        {"g2__maj_gentilés__b3_a2_1", ErrorClass::Grammar},
        {"g2__pleo_locutions__b7_a1_1", ErrorClass::Grammar},
        {"gv1__ppas_3pl_mas_verbe_état__b1_a1_1", ErrorClass::Grammar},
        {"majuscule_après_point", ErrorClass::Grammar},
        {"gx__typo_faux", ErrorClass::Grammar},
    };
    for (Case const& c : cases)
    {
        SCOPED_TRACE(c.rule);
        FoundError error;
        error.rule = c.rule;
        EXPECT_EQ(classify(error), c.expected);
    }
}
} // namespace
