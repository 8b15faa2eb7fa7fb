// The spelling check of paragraphs with the real nuspell library and the
// real Debian French dictionary, loaded as the hosts load it.
#include "SpellingTesting.hxx"

#include "components/SpellingComponent.hxx"
#include "spelling/PersonalDictionary.hxx"
#include "spelling/SpellingChecker.hxx"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <optional>
#include <thread>

using korvel::model::Sequence;
using quillproof::ErrorKind;
using quillproof::FoundError;
using quillproof::PersonalDictionary;
using quillproof::SpellingChecker;
using quillproof::SpellingComponent;
using quilltest::FRENCH;

namespace
{
class SpellingCheckerTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { s_component.emplace(SpellingComponent::load(NUSPELL_LIBRARY)); }
    static void TearDownTestSuite() { s_component.reset(); }
    void TearDown() override { korvel::configuration::Store::global().resetToDefaults(); }

    static SpellingChecker makeChecker(std::shared_ptr<PersonalDictionary const> personal = {})
    {
        return SpellingChecker(s_component->speller(), std::move(personal));
    }
    // The flagged words of `text`, as written.
    static std::vector<std::string> flagged(SpellingChecker& checker, std::string const& text)
    {
        OUString const paragraph = OUString::fromUtf8(text);
        std::vector<std::string> words;
        for (FoundError const& error : checker.check(paragraph, FRENCH))
            words.push_back(
                OUString(paragraph.view().substr(error.start, error.length)).toStdUtf8());
        return words;
    }

    static inline std::optional<SpellingComponent> s_component;
};

bool suggests(FoundError const& error, std::string const& word)
{
    return std::find(error.suggestions.begin(), error.suggestions.end(), word) !=
           error.suggestions.end();
}
} // namespace

TEST_F(SpellingCheckerTest, TheUsersSentence_ThreeWordsFlaggedWithTheirCorrections)
{
    SpellingChecker checker = makeChecker();
    OUString const text = OUString::fromUtf8("Je suis trés contant de vous voire demin matinn.");
    auto const errors = checker.check(text, FRENCH);
    ASSERT_EQ(3u, errors.size());
    struct Expected
    {
        std::int32_t start;
        std::int32_t length;
        char const* message;
        char const* correction;
    } const aExpected[] = {
        {8, 4, "Mot inconnu : « trés ».", "très"},
        {35, 5, "Mot inconnu : « demin ».", "demain"},
        {41, 6, "Mot inconnu : « matinn ».", "matin"},
    };
    for (std::size_t i = 0; i < errors.size(); ++i)
    {
        SCOPED_TRACE(aExpected[i].message);
        FoundError const& error = errors[i];
        EXPECT_EQ(ErrorKind::Spelling, error.kind);
        EXPECT_EQ(aExpected[i].start, error.start);
        EXPECT_EQ(aExpected[i].length, error.length);
        EXPECT_EQ("spelling", error.rule);
        EXPECT_EQ(aExpected[i].message, error.message);
        EXPECT_TRUE(suggests(error, aExpected[i].correction));
        EXPECT_LE(error.suggestions.size(), 10u);
        EXPECT_EQ(0xFF0000, error.lineColor.value_or(0));
        EXPECT_TRUE(error.url.empty());
    }
}

// The first suggestion is what a quick fix applies: it must be the likeliest.
TEST_F(SpellingCheckerTest, MisspeltWords_TheCorrectionFirst)
{
    SpellingChecker checker = makeChecker();
    struct Case
    {
        char const* text;
        char const* wrong;
        char const* correction;
    } const aCases[] = {
        {"C'est trés bien.", "trés", "très"}, // the dictionary put «trais» first
        {"Il viendra demin.", "demin", "demain"},
        {"Ce matinn-là.", "matinn", "matin"},
        {"Une belle maisson.", "maisson", "maison"},
        {"Il fait baeu.", "baeu", "beau"},
        {"Nous sommes ensembel.", "ensembel", "ensemble"},
        {"Trés bien.", "Trés", "Très"},              // a capital at the start of a sentence
        {"L'écolle est fermée.", "écolle", "école"}, // the word after the elision
        {"jusqu’à aujourdhui", "aujourdhui", "aujourd’hui"},
        {"Peut-ètre demain.", "ètre", "être"},
        {"Un gouvernemant.", "gouvernemant", "gouvernement"},
        {"Le gouvernemnt décide.", "gouvernemnt", "gouvernement"},
        {"Une adition salée.", "adition", "addition"},
        {"Des exercises.", "exercises", "exercices"},
        {"Le temp passe.", "temp", "temps"},
        {"Un apartement.", "apartement", "appartement"},
        {"Il est aparu.", "aparu", "apparu"},
        {"Une pharmatie.", "pharmatie", "pharmacie"},
        {"La téléfonie.", "téléfonie", "téléphonie"},
        {"Un sandwitch.", "sandwitch", "sandwich"},
        {"Un travail exellent.", "exellent", "excellent"},
        {"Un examin.", "examin", "examen"},
        {"Il est maleureux.", "maleureux", "malheureux"},
        {"Un acident.", "acident", "accident"},
        {"Un travail exelent.", "exelent", "excellent"}, // not «exilent»
        {"Une fôte de frappe.", "fôte", "faute"},
        {"Une citasion.", "citasion", "citation"},
        {"Je ne sais conbien.", "conbien", "combien"},
        {"Un ascenceur.", "ascenceur", "ascenseur"},
        {"Une vieille abitude.", "abitude", "habitude"},
        {"La typo\u00ADgrafie.", "typo\u00ADgrafie", "typographie"}, // a soft hyphen inside
        {"La maisson.Puis le jardin.", "maisson", "maison"},         // a space left out
        {"BOnjour à tous.", "BOnjour", "Bonjour"},                   // a capital held too long
        {"Des bijous en or.", "bijous", "bijoux"},                   // a plural's x for s
        {"Les vitraus brillent.", "vitraus", "vitraux"},
        // An apostrophe or a space left out.
        {"Il reste jusqua demain.", "jusqua", "jusqu’à"},
        {"Viens lorsquil part.", "lorsquil", "lorsqu’il"},
        {"Voici lhomme.", "lhomme", "l’homme"},
        {"Il faut dabord partir.", "dabord", "d’abord"},
        {"Il part parceque.", "parceque", "parce que"},
        {"Bon, cest fini.", "cest", "c’est"}, // before "ces": the elision of a frequent word
        {"Alors jai faim.", "jai", "j’ai"},
        {"Je crois quil part.", "quil", "qu’il"},
        {"Il y a quelqun.", "quelqun", "quelqu’un"}, // the u of qu left out too
        // "a" for "à" inside a compound: each part is a word, the compound is the slip.
        {"C'est-a-dire demain.", "C'est-a-dire", "C’est-à-dire"},
        {"Il est vis-a-vis.", "vis-a-vis", "vis-à-vis"},
        // The reform's form before an inverted "je" is no word by itself.
        {"Il a mangè une pomme.", "mangè", "mangé"},
        {"Je l'ai trouvè-là.", "trouvè", "trouvé"},
    };
    for (Case const& c : aCases)
    {
        SCOPED_TRACE(c.text);
        OUString const text = OUString::fromUtf8(c.text);
        auto const errors = checker.check(text, FRENCH);
        ASSERT_EQ(1u, errors.size());
        EXPECT_EQ(c.wrong,
                  OUString(text.view().substr(errors[0].start, errors[0].length)).toStdUtf8());
        ASSERT_FALSE(errors[0].suggestions.empty());
        EXPECT_EQ(c.correction, errors[0].suggestions[0])
            << "suggestions: " << ::testing::PrintToString(errors[0].suggestions);
    }
}

// Two words for one only when both are words and the split is likely: never
// the misspelt word with a stray letter split off.
TEST_F(SpellingCheckerTest, SplitSuggestions_OnlyTwoRealWords)
{
    SpellingChecker checker = makeChecker();
    struct Case
    {
        char const* word;
        char const* split; // offered, or nullptr
        std::vector<std::string> neverOffered;
    } const aCases[] = {
        {"matinn", nullptr, {"matin n", "matin-n"}},
        {"embouteillagess", nullptr, {"embouteillages s", "embouteillages-s"}},
        {"malgrés", nullptr, {"malgré s"}},
        {"parceque", "parce que", {}},
        {"quelquechose", "quelque chose", {}},
        // The dictionary lists elisions without their apostrophe for the grammar's sake.
        {"quelqun", nullptr, {"quelqu"}},
        {"jusqua", nullptr, {"jusqu"}},
        // Never one the check itself would flag.
        {"tete-a-tete", nullptr, {"tète-a-tète", "tête-a-tête"}},
        {"balisse", nullptr, {"balisè"}}, // "balisè-je" only
    };
    for (Case const& c : aCases)
    {
        SCOPED_TRACE(c.word);
        auto const errors = checker.check(OUString::fromUtf8(c.word), FRENCH);
        ASSERT_EQ(1u, errors.size());
        std::vector<std::string> const& offered = errors[0].suggestions;
        for (std::string const& never : c.neverOffered)
            EXPECT_FALSE(suggests(errors[0], never)) << ::testing::PrintToString(offered);
        for (std::string const& suggestion : offered)
            EXPECT_NE(c.word, suggestion);
        if (c.split)
        {
            EXPECT_TRUE(suggests(errors[0], c.split)) << ::testing::PrintToString(offered);
        }
    }
}

TEST_F(SpellingCheckerTest, CorrectFrench_NothingFlagged)
{
    SpellingChecker checker = makeChecker();
    char const* const aTexts[] = {
        "Je suis très content de vous voir demain matin.",
        "Il contait des histoires ; il est contant.",
        "L'école, l’école, d'abord, d’abord, qu'il, qu’il, jusqu'à, jusqu’à, lorsqu'il, lorsqu’il.",
        "Aujourd'hui et aujourd’hui, presqu'île, quelqu'un, s'il, n'est-ce pas.",
        "Peut-être, c'est-à-dire, c’est-à-dire, arc-en-ciel, porte-monnaie.",
        "Viendra-t-il ? Y a-t-il du pain ? Dis-moi, vas-y, est-ce fini ?",
        "Le 1er mai, la 2e fois, le XIXe siècle, au XXIe siècle, Louis XIV, le 3e.",
        "En 2024, 1 500 personnes, 3,14 ou 42 %, le 12/05/2023 à 10h30.",
        "Paris, Marseille, Jean-Pierre, Marie et Victor Hugo en France.",
        "Voir https://www.exemple.fr/chemin/vers-la-page?id=3 et www.grammalecte.net.",
        "Écrivez à jean.dupont@exemple.fr ou à <contact@quillwork.org>.",
        "BONJOUR À TOUS ET BONNE ANNÉE.",
        "L'API, les API REST, le HTTPS, l’ONU et la SNCF, une URL.", // acronyms
        "Œuvre, cœur, naïf, Noël, ça, où, été, élève.",
        "Il faut connaitre et connaître, paraitre et entrainer, un maitre.", // both spellings
        "Le wi-fi, le week-end, un e-mail, un anti-virus, une ex-ministre.",
        // Soft hyphens from a web page, letters raised, a quote for an apostrophe.
        "La typo\u00ADgraphie, l’ortho\u00ADgraphe, le nº 5, le Nᵒ 5, Mᵐᵉ Dupont, l‘homme.",
        "Le XIIIe, le MCMXCe, au xixe siècle, le XIXème.",
        "Ouvrez config.toml, README.md et docs/index.md ; Node.js, exemple.fr, C:\\Users.",
        "Lancez --verbose, lisez $HOME, suivez #quillproof ; écrivez à mailto:x@exemple.fr.",
        "Y a-t-il un tête-à-tête ? A-t-il vu le vis-à-vis ? Qu’a-t-il dit, c’est-à-dire ?",
        // The reform's inversions, and words that end in è of their own.
        "Aimè-je cela ? Dussè-je en mourir, puissè-je le dire : la koinè, un burkinabè.",
        // A word broken at a line's end, the line break read as a space or kept.
        "Un travail remar-\nquable, une entre- prise, le pré- et le post-opératoire.",
    };
    for (char const* text : aTexts)
    {
        SCOPED_TRACE(text);
        EXPECT_EQ(std::vector<std::string>{}, flagged(checker, text));
    }
}

// A compound is flagged once when none of its parts is French, and by its
// misspelt part when the others are.
TEST_F(SpellingCheckerTest, Compounds_AWholeForeignTermOnce_AFrenchCompoundByItsPart)
{
    SpellingChecker checker = makeChecker();
    struct Case
    {
        char const* text;
        std::vector<std::string> flagged;
    } const aCases[] = {
        {"Lancez apt-get puis dpkg-deb.", {"apt-get", "dpkg-deb"}},
        {"Avec l'apt-get du système.", {"apt-get"}},
        {"Peut-ètre demain.", {"ètre"}},
        {"Un porte-monaie.", {"monaie"}},
        {"Une maisson- nette.", {"maisson"}}, // not one known word across the line
    };
    for (Case const& c : aCases)
    {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(c.flagged, flagged(checker, c.text));
    }
}

// A capital inside a sentence on a word no dictionary knows: a name, told
// as such and never made into another name; at a sentence's start, a word.
TEST_F(SpellingCheckerTest, ProbableNames_ToldAsSuch_NoOtherNameOffered)
{
    SpellingChecker checker = makeChecker();
    struct Case
    {
        char const* text;
        char const* word;
        bool probableName;
    } const aCases[] = {
        {"Il installe Knoppix sur le portable.", "Knoppix", true},
        {"Nous avons lu Murdock hier.", "Murdock", true},
        {"« Knoppix », dit-il.", "Knoppix", false}, // a quote starts a sentence
        {"Knoppix démarre vite.", "Knoppix", false},
        {"C'est fini. Murdock est parti.", "Murdock", false},
        {"Il est parti. Puis il a vu Trés.", "Trés", true},
        {"Le maire, M. Dufresne, a parlé.", "Dufresne", true}, // after a title, not a sentence
        {"Signé : J. Dufresne.", "Dufresne", true},            // an initial
        {"Il parla. Dufresne se tut.", "Dufresne", false},
        {"(Voir plus bas.) Maisson neuve.", "Maisson", false},
        {"« C’est fini. » Maisson neuve.", "Maisson", false},
        {"Il lit (Knoppix) et « Murdock ».", "Knoppix", true},
        // A list's items joined in one paragraph: a number or a bullet starts each.
        {"Étapes : 1) mélanger 2) Maisson au four.", "Maisson", false},
        {"Cas : a) le prêt ; b) Maisson.", "Maisson", false},
        {"Ingrédients • farine • Maisson", "Maisson", false},
        {"Il a vu H2) Murdock.", "Murdock", true},
        // Met inside a sentence of the paragraph, a name where it starts one too.
        {"Darmanin a parlé ; puis M. Darmanin est parti.", "Darmanin", true},
        {"Il a vu l’Etat et Elève.", "Etat", false}, // a capital without its accent: a word
        {"Je suis DÉsolé.", "DÉsolé", false},        // a capital held too long: a word
    };
    for (Case const& c : aCases)
    {
        SCOPED_TRACE(c.text);
        auto const errors = checker.check(OUString::fromUtf8(c.text), FRENCH);
        ASSERT_FALSE(errors.empty());
        FoundError const& error = errors[0];
        EXPECT_EQ(c.probableName, error.probableName);
        if (c.probableName)
        {
            EXPECT_EQ(std::string("Mot inconnu, sans doute un nom propre : « ") + c.word + " ».",
                      error.message);
            for (std::string const& suggestion : error.suggestions)
                EXPECT_EQ(OUString::fromUtf8(c.word).getLength(),
                          OUString::fromUtf8(suggestion).getLength())
                    << "only the accents may change: " << suggestion;
        }
        else
            EXPECT_EQ(std::string("Mot inconnu : « ") + c.word + " ».", error.message);
    }
}

// A name's only corrections are its French accents; a letter French does
// not write was meant, and no other letter is changed ("Jai" is no "Jay").
TEST_F(SpellingCheckerTest, ProbableNames_OnlyFrenchAccentsChanged)
{
    SpellingChecker checker = makeChecker();
    struct Case
    {
        char const* text;
        char const* offered; // or nullptr
        char const* neverOffered;
    } const aCases[] = {
        {"Il a vu Helene hier.", "Hélène", nullptr},
        {"Il lit Márquez hier.", nullptr, "Marquez"},
        {"Il écoute Dvořák hier.", nullptr, "Dvorák"},
        {"Hier, Jai est parti.", nullptr, "Jay"},
    };
    for (Case const& c : aCases)
    {
        SCOPED_TRACE(c.text);
        auto const errors = checker.check(OUString::fromUtf8(c.text), FRENCH);
        ASSERT_EQ(1u, errors.size());
        ASSERT_TRUE(errors[0].probableName);
        if (c.offered)
        {
            EXPECT_TRUE(suggests(errors[0], c.offered));
        }
        if (c.neverOffered)
        {
            EXPECT_FALSE(suggests(errors[0], c.neverOffered));
        }
    }
}

// Many unknown words that American English knows: counted once each, for
// the hint that the extra dictionary would let them pass; with it, they do.
TEST_F(SpellingCheckerTest, EnglishWords_CountedWithoutTheExtraDictionary_PassWithIt)
{
    char const text[] = "La branche testing est unstable, la release attend les users, the end; "
                        "testing encore, et un mot inconu.";
    {
        SpellingChecker checker = makeChecker();
        EXPECT_EQ((std::vector<std::string>{"testing", "unstable", "release", "users", "the", "end",
                                            "testing", "inconu"}),
                  flagged(checker, text));
        EXPECT_EQ(6u, checker.englishWords()) << "testing once; inconu is no English";
        EXPECT_EQ(7u, checker.suggestionsComputed());
    }
    korvel::configuration::Store::global()
        .batch()
        .set(quilltest::EXTRA_DICTIONARIES, korvel::model::Any(Sequence<OUString>{u"en_US"}))
        .commit();
    SpellingChecker checker = makeChecker();
    ASSERT_TRUE(checker.serves(FRENCH));
    EXPECT_EQ((std::vector<std::string>{"inconu"}), flagged(checker, text));
}

TEST_F(SpellingCheckerTest, Suggestions_ComputedOncePerDistinctWord)
{
    SpellingChecker checker = makeChecker();
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i)
        threads.emplace_back(
            [&]
            {
                for (int k = 0; k < 3; ++k)
                    EXPECT_EQ(3u, checker.check(u"trés trés demin", FRENCH).size());
            });
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(2u, checker.suggestionsComputed());
}

TEST_F(SpellingCheckerTest, IdentifiersAndOverlongWords_FlaggedWithoutSuggestions)
{
    SpellingChecker checker = makeChecker();
    std::u16string_view const text = u"Lancez libFuzzer sur GitHub avec IDs et "
                                     u"anticonstitutionnellementissimes et matinn.";
    auto const errors = checker.check(OUString(text), FRENCH);
    std::vector<std::string> words;
    for (FoundError const& error : errors)
        words.push_back(OUString(text.substr(error.start, error.length)).toStdUtf8());
    ASSERT_EQ((std::vector<std::string>{"libFuzzer", "GitHub", "IDs",
                                        "anticonstitutionnellementissimes", "matinn"}),
              words);
    for (std::size_t i = 0; i < 4; ++i)
        EXPECT_TRUE(errors[i].suggestions.empty()) << words[i];
    EXPECT_TRUE(suggests(errors[4], "matin"));
    EXPECT_EQ(1u, checker.suggestionsComputed()) << "only matinn's were asked for";
}

TEST_F(SpellingCheckerTest, PersonalDictionary_ItsWordsNeverFlagged)
{
    quilltest::TemporaryFolder const folder;
    std::filesystem::path const file = folder.path() / "dictionary.txt";
    std::ofstream(file) << "quillproof\nNuspell\n";
    auto const personal = std::make_shared<PersonalDictionary>(file);
    SpellingChecker checker = makeChecker(personal);
    EXPECT_EQ(
        (std::vector<std::string>{"nuspell", "grammalecte"}),
        flagged(checker, "Quillproof et nuspell : quillproof, NUSPELL, Nuspell et grammalecte."))
        << "a listed lower-case word passes capitalised; a capitalised one not in lower case";
}

TEST_F(SpellingCheckerTest, MissingDictionary_NoSpellingErrors)
{
    quilltest::TemporaryFolder const empty;
    quilltest::setDictionaryDirectory(empty.path());
    quilltest::CaughtWarnings const warnings;
    // A service of its own: the suite's one has loaded fr-FR already.
    SpellingComponent component = SpellingComponent::load(NUSPELL_LIBRARY);
    SpellingChecker checker(component.speller(), nullptr);
    EXPECT_FALSE(checker.serves(FRENCH));
    EXPECT_TRUE(checker.check(u"Je suis trés contant.", FRENCH).empty());
    EXPECT_TRUE(checker.check(u"demin matinn", FRENCH).empty());
    EXPECT_EQ(1u, warnings.texts().size());
}

TEST_F(SpellingCheckerTest, UnservedLocale_NoSpellingErrors)
{
    SpellingChecker checker = makeChecker();
    EXPECT_TRUE(
        checker.check(u"Rechtschreibfehlerr", korvel::lang::Locale{u"de", u"DE", u""}).empty());
}
