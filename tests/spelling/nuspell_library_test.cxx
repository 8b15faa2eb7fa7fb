// The spelling library as the hosts load it: dlopen, the factory found by its
// C name, the service it makes, and a dynamic symbol table with nothing else.
#include "SpellingTesting.hxx"

#include "support/ComponentFactory.hxx"
#include "support/DynamicSymbols.hxx"

#include <korvel/linguistic2/SpellChecking.hxx>
#include <korvel/model/Reference.hxx>
#include <korvel/model/Sequence.hxx>
#include <korvel/model/Weak.hxx>
#include <korvel/model/WeakImplHelper.hxx>
#include <korvel/model/XComponentContext.hxx>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <thread>

using korvel::lang::Locale;
using korvel::lang::XServiceInfo;
using korvel::linguistic2::XSpellChecker;
using korvel::model::Any;
using korvel::model::Query;
using korvel::model::Reference;
using korvel::model::Sequence;
using korvel::model::XInterface;
using quilltest::FRENCH;

namespace
{
// Serves twice: as the name looked up when the library is loaded, and as the whole expected export
// list in the last test.
constexpr char const FACTORY[] = "lingucomponent_Nuspell_get_implementation";

class NuspellLibraryTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { ASSERT_NO_THROW(s_component.emplace(NUSPELL_LIBRARY, FACTORY)); }
    // The store outlives each test, so a dictionary folder, variant or locale list set in one
    // would otherwise carry over to the next.
    void TearDown() override { korvel::configuration::Store::global().resetToDefaults(); }

    // The query gives an empty reference if the instance lacks the interface, hence the is()
    // checks in several tests before the speller is used.
    static Reference<XSpellChecker> create()
    {
        return Reference<XSpellChecker>(s_component->create(), Query);
    }

    // Optional, so that the library is loaded in SetUpTestSuite, where a failure is reported as a
    // test failure, and not during static initialisation.
    static inline std::optional<quilltest::ComponentFactory> s_component;
};

// The names the library exports, version nodes left out.
std::vector<std::string> exportedNames(std::string const& library)
{
    std::vector<std::string> names;
    // Type A is an absolute symbol, the form in which the linker lists a version node; such an
    // entry is a label and not something a host could call.
    for (auto const& [type, name] : quilltest::definedDynamicSymbols(library))
        if (type != 'A')
            names.push_back(name);
    return names;
}
} // namespace

TEST_F(NuspellLibraryTest, Factory_GivesASpellCheckerNamedNuspell)
{
    Reference<XInterface> const instance = s_component->create();
    ASSERT_TRUE(instance.is());
    // Has to come before the two queries below, since each further Reference to the object adds to
    // the count. The static_cast is unchecked and relies on the implementation deriving from
    // OWeakObject.
    EXPECT_EQ(1, static_cast<korvel::model::OWeakObject*>(instance.get())->refCount())
        << "the factory's one reference, now ours";
    Reference<XSpellChecker> const speller(instance, Query);
    Reference<XServiceInfo> const info(instance, Query);
    ASSERT_TRUE(speller.is());
    ASSERT_TRUE(info.is());
    EXPECT_TRUE(info == speller) << "one identity behind every facet";
    EXPECT_EQ(OUString(u"zeq.lingu.Nuspell"), info->getImplementationName());
    EXPECT_TRUE(info->supportsService(u"korvel.linguistic2.SpellChecker"));
    EXPECT_FALSE(info->supportsService(u"korvel.linguistic2.Proofreader"));
}

TEST_F(NuspellLibraryTest, Locales_FromTheConfiguration)
{
    Reference<XSpellChecker> const speller = create();
    ASSERT_TRUE(speller.is());
    EXPECT_EQ(7, speller->getLocales().getLength())
        << "the six French locales by default, and American English (to tell English words)";
    for (char16_t const* country : {u"FR", u"BE", u"CA", u"CH", u"LU", u"MC"})
        EXPECT_TRUE(speller->hasLocale(Locale{u"fr", country, u""}))
            << OUString(country).toStdUtf8();
    EXPECT_FALSE(speller->hasLocale(Locale{u"de", u"DE", u""}));
    EXPECT_TRUE(speller->isValid(u"Rechtschreibfehlerr", Locale{u"de", u"DE", u""}))
        << "nothing to say about a locale it does not serve";

    // The speller made above is kept, so this shows that a live instance follows the
    // configuration. The new list replaces the default one as a whole: the count falls from 7 to
    // 1, American English going as well.
    korvel::configuration::Store::global()
        .batch()
        .set(quilltest::SPELL_CHECKERS, Any(Sequence<OUString>{OUString(u"fr-CA")}))
        .commit();
    EXPECT_EQ(1, speller->getLocales().getLength());
    EXPECT_FALSE(speller->hasLocale(FRENCH)) << "no longer configured";
    // A misspelling passes here because fr-FR is no longer served, not because the word is known;
    // the same word is refused under the default configuration.
    EXPECT_TRUE(speller->isValid(u"trés", FRENCH));
    EXPECT_TRUE(speller->hasLocale(Locale{u"fr", u"CA", u""}));
}

TEST_F(NuspellLibraryTest, Words_CheckedAndSuggestedByTheDictionary)
{
    Reference<XSpellChecker> const speller = create();
    ASSERT_TRUE(speller.is());
    EXPECT_TRUE(speller->isValid(u"très", FRENCH));
    EXPECT_TRUE(speller->isValid(u"l’école", FRENCH));
    EXPECT_TRUE(speller->isValid(u"", FRENCH));
    EXPECT_FALSE(speller->isValid(u"trés", FRENCH));
    Sequence<OUString> const suggestions = speller->suggest(u"trés", FRENCH);
    ASSERT_TRUE(suggestions.hasElements());
    EXPECT_LE(suggestions.getLength(), korvel::linguistic2::MAX_SPELLING_SUGGESTIONS);
    // Looks for the right word anywhere in the list, so the test does not depend on how the
    // dictionary ranks its suggestions.
    EXPECT_NE(suggestions.end(),
              std::find(suggestions.begin(), suggestions.end(), OUString(u"très")));
    EXPECT_FALSE(speller->suggest(OUString(std::u16string(300, u'x')), FRENCH).hasElements())
        << "no suggestions for a run of letters that is no word";
}

// The variants come from the program's own folder (scripts/bootstrap.sh
// unpacks them); the system's dictionary is the classical one.
TEST_F(NuspellLibraryTest, Reform_BothSpellingsByDefault_OneWithTheSetting)
{
    // Each row gives the expected answer under the three settings. "both" accepts what either
    // spelling accepts: "connaitre" is refused by classical and accepted by reformed, so it passes
    // under both, while "trés" fails in each column. "très" passes everywhere and shows that no
    // variant loses the common words.
    struct Case
    {
        char16_t const* word;
        bool both;
        bool classical;
        bool reformed;
    } const aCases[] = {
        {u"connaître", true, true, false}, {u"connaitre", true, false, true},
        {u"entraîner", true, true, false}, {u"entrainer", true, false, true},
        {u"paraitre", true, false, true},  {u"maitre", true, false, true},
        {u"événement", true, true, false}, {u"règlementaire", true, false, true},
        {u"très", true, true, true},       {u"trés", false, false, false},
    };
    for (char const* variant : {"both", "classical", "reformed"})
    {
        SCOPED_TRACE(variant);
        // Made anew in each round and destroyed at its end, so the sink is released before the
        // next round installs its own and warnings are counted per variant.
        quilltest::CaughtWarnings const warnings;
        korvel::configuration::Store::global()
            .batch()
            .set(quilltest::SPELLING_VARIANT, Any(OUString::fromUtf8(variant)))
            .commit();
        Reference<XSpellChecker> const speller = create();
        for (Case const& c : aCases)
        {
            // Compared as std::string because == on two char const* would compare addresses. The
            // last branch stands for "reformed", so a variant added to the loop needs its own
            // column and its own test here.
            bool const expected = std::string(variant) == "both"        ? c.both
                                  : std::string(variant) == "classical" ? c.classical
                                                                        : c.reformed;
            EXPECT_EQ(expected, speller->isValid(c.word, FRENCH)) << OUString(c.word).toStdUtf8();
        }
        EXPECT_TRUE(speller->isValid(u"connaitre", Locale{u"fr", u"BE", u""}) ==
                    (std::string(variant) != "classical"))
            << "every French locale";
        // An empty list also shows that the variant dictionaries were found; the next test shows
        // the warning given when they are not.
        EXPECT_EQ(std::vector<std::string>(), warnings.texts());
    }
}

TEST_F(NuspellLibraryTest, Reform_VariantsMissing_OneWarningAndTheSystemDictionaryAlone)
{
    quilltest::TemporaryFolder const empty;
    // Only the folder of the variants is redirected; the variant setting keeps its default. The
    // answers expected below are therefore those of the classical column above: "connaître"
    // passes, "connaitre" and "entrainer" do not.
    korvel::configuration::Store::global()
        .batch()
        .set(quilltest::VARIANT_DIRECTORY, Any(OUString::fromUtf8(empty.path().string())))
        .commit();
    quilltest::CaughtWarnings const warnings;
    Reference<XSpellChecker> const speller = create();
    EXPECT_FALSE(speller->isValid(u"connaitre", FRENCH));
    EXPECT_TRUE(speller->isValid(u"connaître", FRENCH));
    // A second reformed word, asked before the warnings are read, so that a warning repeated for
    // each word would show in the count.
    EXPECT_FALSE(speller->isValid(u"entrainer", FRENCH));
    auto const texts = warnings.texts();
    ASSERT_EQ(1u, texts.size());
    EXPECT_NE(std::string::npos, texts[0].find((empty.path() / "fr-reformed" / "fr.aff").string()))
        << texts[0];
    EXPECT_NE(std::string::npos, texts[0].find("(connaitre) are flagged")) << texts[0];
}

TEST_F(NuspellLibraryTest, ExtraDictionaries_TheirWordsPass_SuggestionsStayFrench)
{
    Reference<XSpellChecker> const speller = create();
    // The control: "testing" is refused before the setting changes, so its passing later is due to
    // the extra dictionary.
    EXPECT_FALSE(speller->isValid(u"testing", FRENCH));
    quilltest::CaughtWarnings const warnings;
    // One dictionary that exists and one that does not, set together: the missing one must cost a
    // warning without keeping en_US from being used.
    korvel::configuration::Store::global()
        .batch()
        .set(quilltest::EXTRA_DICTIONARIES,
             Any(Sequence<OUString>{OUString(u"en_US"), OUString(u"xx_XX")}))
        .commit();
    ASSERT_TRUE(speller->hasLocale(FRENCH)) << "the changed setting read";
    for (char16_t const* word : {u"testing", u"unstable", u"the", u"très", u"connaitre"})
        EXPECT_TRUE(speller->isValid(word, FRENCH)) << OUString(word).toStdUtf8();
    // The extra words widen what passes but do not switch the French check off.
    EXPECT_FALSE(speller->isValid(u"trés", FRENCH));
    Sequence<OUString> const suggestions = speller->suggest(u"trés", FRENCH);
    EXPECT_NE(suggestions.end(),
              std::find(suggestions.begin(), suggestions.end(), OUString(u"très")));
    auto const texts = warnings.texts();
    ASSERT_EQ(1u, texts.size()) << "the missing one, once";
    EXPECT_NE(std::string::npos, texts[0].find("xx_XX")) << texts[0];
}

TEST_F(NuspellLibraryTest, MissingDictionary_OneWarningNamingThePackage_LocaleNotServed)
{
    quilltest::TemporaryFolder const empty;
    quilltest::setDictionaryDirectory(empty.path());
    // Installed before the speller is created, so that a warning given during creation would be
    // counted too.
    quilltest::CaughtWarnings const warnings;
    Reference<XSpellChecker> const speller = create();
    ASSERT_TRUE(speller.is());
    EXPECT_FALSE(speller->hasLocale(FRENCH));
    EXPECT_TRUE(speller->isValid(u"trés", FRENCH)) << "nothing flagged without a dictionary";
    EXPECT_FALSE(speller->suggest(u"trés", FRENCH).hasElements());
    // The fourth question about the same locale, after hasLocale, isValid and suggest; together
    // they must leave the single warning checked below.
    EXPECT_FALSE(speller->hasLocale(FRENCH));

    auto const texts = warnings.texts();
    ASSERT_EQ(1u, texts.size()) << "once, however often the locale is asked for";
    EXPECT_NE(std::string::npos,
              texts[0].find("lingucomponent.spell: no spelling dictionary for fr-FR"))
        << texts[0];
    EXPECT_NE(std::string::npos, texts[0].find("apt-get install hunspell-fr")) << texts[0];
    EXPECT_NE(std::string::npos, texts[0].find(empty.path().string())) << texts[0];
}

TEST_F(NuspellLibraryTest, UnreadableDictionary_WarnsAndServesNothing)
{
    quilltest::TemporaryFolder const folder;
    // Both files exist under the expected names, so the dictionary is found and then fails to
    // parse, unlike the empty folder of the test before. Each temporary stream closes at the end
    // of its statement, so the contents are on disk before the folder is configured.
    std::ofstream(folder.path() / "fr_FR.aff") << "SET NO-SUCH-ENCODING\n";
    std::ofstream(folder.path() / "fr_FR.dic") << "not a count\n";
    quilltest::setDictionaryDirectory(folder.path());
    quilltest::CaughtWarnings const warnings;
    Reference<XSpellChecker> const speller = create();
    ASSERT_TRUE(speller.is());
    EXPECT_FALSE(speller->hasLocale(FRENCH));
    EXPECT_TRUE(speller->isValid(u"trés", FRENCH));
    auto const texts = warnings.texts();
    ASSERT_EQ(1u, texts.size());
    EXPECT_NE(std::string::npos, texts[0].find("could not be read")) << texts[0];
}

TEST_F(NuspellLibraryTest, ManyThreads_FirstUseLoadsOnceAndAllAgree)
{
    Reference<XSpellChecker> const speller = create();
    ASSERT_TRUE(speller.is());
    std::vector<std::thread> threads;
    // The threads only count, and the one expectation is checked after the join. A round adds at
    // most one, since || stops at the first wrong answer, so 6 threads of 50 rounds give 300 at
    // most.
    std::atomic<int> wrong{0};
    // No word has been asked for yet, so the threads' first calls compete for the first use of the
    // dictionary.
    for (int i = 0; i < 6; ++i)
        threads.emplace_back(
            [&]
            {
                for (int k = 0; k < 50; ++k)
                    if (!speller->isValid(u"demain", FRENCH) || speller->isValid(u"demin", FRENCH))
                        ++wrong;
            });
    // Must finish before the test returns: the lambdas hold references to speller and wrong, which
    // are locals.
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(0, wrong.load());
}

TEST_F(NuspellLibraryTest, DynamicSymbols_OnlyTheFactory)
{
    // Comparing whole lists fails in both directions, when the factory is not exported and when
    // any other name is.
    EXPECT_EQ(std::vector<std::string>{FACTORY}, exportedNames(NUSPELL_LIBRARY));
}
