// Spelling results remembered across runs: each "run" is a new spelling
// checker, store object and Proofreader over one real SQLite file, with the
// real nuspell library and French dictionaries; the grammar is a stand-in
// that finds nothing, so that only the spelling path is looked at, and counts
// what it is asked.
#include "SpellingTesting.hxx"

#include "checking/Proofreader.hxx"
#include "checking/ResultStore.hxx"
#include "components/SpellingComponent.hxx"
#include "spelling/PersonalDictionary.hxx"
#include "spelling/SpellingChecker.hxx"

#include <korvel/model/WeakImplHelper.hxx>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>

namespace
{
using korvel::lang::Locale;
using korvel::model::Any;
using korvel::model::Reference;
using korvel::model::Sequence;
using quillproof::CheckedParagraph;
using quillproof::FoundError;
using quillproof::PersonalDictionary;
using quillproof::Proofreader;
using quillproof::ProofreaderSettings;
using quillproof::ResultStore;
using quillproof::SpellingChecker;
using quillproof::SpellingComponent;
using quilltest::FRENCH;

// Finds nothing. Counts the requests, and can hold the answer for one text
// until the test lets it go.
class SilentGrammar final : public korvel::model::WeakImplHelper<korvel::linguistic2::XProofreader>
{
public:
    explicit SilentGrammar(OUString held = {}) : m_held(std::move(held)) {}
    std::size_t requests() const { return m_requests; }
    void letGo()
    {
        {
            std::lock_guard lock(m_mutex);
            m_released = true;
        }
        m_releasedChanged.notify_all();
    }

    Sequence<Locale> getLocales() override { return Sequence<Locale>{FRENCH}; }
    bool hasLocale(Locale const& locale) override { return locale == FRENCH; }
    bool isSpellChecker() override { return false; }
    korvel::linguistic2::ProofreadingResult
    doProofreading(OUString const&, OUString const& text, Locale const& locale, std::int32_t,
                   std::int32_t, Sequence<korvel::beans::PropertyValue> const&) override
    {
        ++m_requests;
        if (!m_held.isEmpty() && text == m_held)
        {
            std::unique_lock lock(m_mutex);
            EXPECT_TRUE(m_releasedChanged.wait_for(lock, std::chrono::seconds(10),
                                                   [&] { return m_released; }));
        }
        korvel::linguistic2::ProofreadingResult result;
        result.aText = text;
        result.aLocale = locale;
        return result;
    }
    void ignoreRule(OUString const&, Locale const&) override {}
    void resetIgnoreRules() override {}

private:
    OUString const m_held;
    std::atomic<std::size_t> m_requests{0};
    std::mutex m_mutex;
    std::condition_variable m_releasedChanged;
    bool m_released = false;
};

// What a user sees of an error, all of it.
std::string describe(FoundError const& error)
{
    std::string text = std::to_string(error.start) + "+" + std::to_string(error.length) + " " +
                       error.rule + " " + error.message + (error.probableName ? " name" : "") +
                       " [";
    for (std::string const& suggestion : error.suggestions)
        text += suggestion + "|";
    return text + "] " + std::to_string(error.lineColor.value_or(-1));
}

struct Outcome
{
    std::vector<std::string> errors; // describe(), paragraph after paragraph
    std::size_t suggestionsComputed = 0;
    std::size_t unknownWords = 0;
    std::size_t lookups = 0; // asked of the store, grammar and spelling
    std::size_t grammarRequests = 0;
};

// Trés and demin are flagged with suggestions, Knoppix as a name, the code
// span stands in for a word, and a directive switches spelling off in the
// last paragraph: what the store keeps must come out the same.
constexpr char const MARKDOWN[] =
    "Je suis trés contant de vous voire demin matinn avec Knoppix.\n\n"
    "Le code `fonctoin()` ne compte pas, mais ce fonctoin si.\n\n"
    "<!-- quillproof: disable spelling -->\n"
    "Rien de trés grave ici.\n";

class SpellingStoreTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { s_component.emplace(SpellingComponent::load(NUSPELL_LIBRARY)); }
    static void TearDownTestSuite() { s_component.reset(); }
    void TearDown() override { korvel::configuration::Store::global().resetToDefaults(); }

    // One run as a front end makes it; `remember` false: as with --no-cache.
    Outcome run(std::string const& text = MARKDOWN, bool remember = true, bool spelling = true)
    {
        auto personal = std::make_shared<PersonalDictionary>(wordList());
        SpellingChecker checker(s_component->speller(), personal);
        checker.prepare(FRENCH);
        ProofreaderSettings settings;
        settings.jobs = 4;
        settings.locale = FRENCH;
        settings.spelling = spelling ? &checker : nullptr;
        std::shared_ptr<ResultStore> const results = remember ? store() : nullptr;
        if (remember)
            settings.remembered = quillproof::RememberedResults{results, "grammar", {}};
        Outcome done;
        quillproof::ProofreaderCallbacks callbacks;
        callbacks.deliver = [&](CheckedParagraph const& checked)
        {
            for (FoundError const& error : checked.errors)
                done.errors.push_back(describe(error));
        };
        auto* const silent = new SilentGrammar;
        Reference<korvel::linguistic2::XProofreader> const grammar(silent);
        Proofreader(grammar, settings, callbacks).checkText(text, "doc.md");
        done.suggestionsComputed = checker.suggestionsComputed();
        done.unknownWords = checker.unknownWords();
        done.lookups = results ? results->lookups() : 0;
        done.grammarRequests = silent->requests();
        return done;
    }
    std::shared_ptr<ResultStore> store() const
    {
        return std::make_shared<ResultStore>(quillproof::ResultStoreOptions{
            storeFile(), quillproof::DEFAULT_STORE_BYTES, [](std::string const&) {}, {}});
    }
    std::filesystem::path storeFile() const { return m_folder.path() / "results.sqlite"; }
    std::filesystem::path wordList() const { return m_folder.path() / "mots.txt"; }
    static void set(char16_t const* path, Any const& value)
    {
        korvel::configuration::Store::global().batch().set(path, value).commit();
    }

    quilltest::TemporaryFolder const m_folder;
    static inline std::optional<SpellingComponent> s_component;
};
} // namespace

TEST_F(SpellingStoreTest, SecondRun_SameErrorsAsAFreshCheck_NoSuggestionComputed)
{
    Outcome const fresh = run(MARKDOWN, false);
    ASSERT_GE(fresh.errors.size(), 5u);
    EXPECT_NE(std::string::npos, fresh.errors[0].find("trés"));
    EXPECT_GT(fresh.suggestionsComputed, 0u);

    Outcome const first = run();
    EXPECT_EQ(fresh.errors, first.errors) << "stored as it was computed";
    Outcome const second = run();
    EXPECT_EQ(fresh.errors, second.errors);
    EXPECT_EQ(0u, second.suggestionsComputed) << "every paragraph from the store";
    EXPECT_EQ(fresh.unknownWords, second.unknownWords) << "the English hint counts them still";

    // The same text where the markup differs: what it hides is applied after the store.
    std::string const plain = "Rien de trés grave ici.\n";
    Outcome const unmarked = run(plain);
    ASSERT_EQ(1u, unmarked.errors.size()) << "the directive of the other document is not kept";
    EXPECT_EQ(0u, unmarked.suggestionsComputed) << "trés's paragraph was stored";
}

// Each part of a paragraph is asked of the store once, what was found goes
// with the paragraph to its job thread, and only what was not is computed.
TEST_F(SpellingStoreTest, EachPartLookedUpOnce_OnlyWhatWasNotFoundComputed)
{
    std::string const three = "Je suis trés content.\n\nIl faut le faire demin.\n\nTout va bien.\n";
    std::string const two = "Une autre phrase avec des fotes.\n\nEt un deuxième paragrafe.\n";
    struct Case
    {
        char const* name;
        std::string const& text;
        bool spelling;
        std::size_t lookups;
        std::size_t grammarRequests;
        bool suggestionsComputed;
    } const aCases[] = {
        {"first run", three, true, 2 * 3, 3, true},
        {"second run", three, true, 2 * 3, 0, false},
        {"grammar only", two, false, 2, 2, false},
        {"grammar stored, spelling not", two, true, 2 * 2, 0, true},
        {"both stored since", two, true, 2 * 2, 0, false},
    };
    for (Case const& c : aCases)
    {
        SCOPED_TRACE(c.name);
        Outcome const done = run(c.text, true, c.spelling);
        EXPECT_EQ(c.lookups, done.lookups);
        EXPECT_EQ(c.grammarRequests, done.grammarRequests);
        EXPECT_EQ(c.suggestionsComputed, done.suggestionsComputed > 0);
    }
}

// A paragraph whose copy is still on its way when it is read is asked for
// again on its job thread: by then the copy's answer is stored.
TEST_F(SpellingStoreTest, CopyOnItsWay_AskedForAgainNotSent)
{
    OUString const copied(u"Il mange une pomme.");
    auto* const silent = new SilentGrammar(copied);
    Reference<korvel::linguistic2::XProofreader> const grammar(silent);
    ProofreaderSettings settings;
    settings.jobs = 1; // the copy's job starts once the first is answered
    settings.locale = FRENCH;
    settings.remembered = quillproof::RememberedResults{store(), "grammar", {}};
    quillproof::ProofreaderCallbacks callbacks;
    std::size_t delivered = 0;
    callbacks.deliver = [&](CheckedParagraph const&) { ++delivered; };
    // Asked for the input, then for each paragraph read: by the fourth time
    // the copy has been looked up, found missing and sent.
    int asked = 0;
    callbacks.shouldStop = [&]
    {
        if (++asked == 4)
            silent->letGo();
        return false;
    };
    std::string const first = copied.toStdUtf8();
    Proofreader(grammar, settings, callbacks)
        .checkText(first + "\n\n" + first + "\n\nTout va bien.\n", "doc.md");
    EXPECT_EQ(3u, delivered);
    EXPECT_EQ(2u, silent->requests()) << "the copy was found";
}

TEST_F(SpellingStoreTest, WordAdded_AFreshCheckAndTheWordPasses)
{
    run();
    ASSERT_TRUE(PersonalDictionary(wordList()).add("demin"));
    Outcome const after = run();
    EXPECT_GT(after.suggestionsComputed, 0u) << "another word list, another context";
    for (std::string const& error : after.errors)
        EXPECT_EQ(std::string::npos, error.find("« demin »")) << error;
    EXPECT_EQ(0u, run().suggestionsComputed) << "stored under the new list";
}

TEST_F(SpellingStoreTest, VariantOrExtraDictionaryChanged_AFreshCheck)
{
    std::string const text = "Il faut connaitre le testing.\n";
    auto const flagged = [](Outcome const& done, char const* word)
    {
        return std::any_of(done.errors.begin(), done.errors.end(),
                           [&](std::string const& error)
                           { return error.find(std::string("« ") + word + " »") != error.npos; });
    };
    Outcome const both = run(text);
    EXPECT_FALSE(flagged(both, "connaitre"));
    EXPECT_TRUE(flagged(both, "testing"));

    struct Case
    {
        char const* name;
        std::function<void()> change;
        bool connaitre;
        bool testing;
    } const aCases[] = {
        {"classical", [] { set(quilltest::SPELLING_VARIANT, Any(OUString(u"classical"))); }, true,
         true},
        {"extra en_US",
         [] { set(quilltest::EXTRA_DICTIONARIES, Any(Sequence<OUString>{OUString(u"en_US")})); },
         true, false},
        {"back to both", [] { set(quilltest::SPELLING_VARIANT, Any(OUString(u"both"))); }, false,
         false},
    };
    for (Case const& c : aCases)
    {
        SCOPED_TRACE(c.name);
        c.change();
        Outcome const changed = run(text);
        EXPECT_EQ(c.connaitre, flagged(changed, "connaitre"));
        EXPECT_EQ(c.testing, flagged(changed, "testing"));
        EXPECT_EQ(changed.errors, run(text).errors) << "and stored so";
    }
    korvel::configuration::Store::global().resetToDefaults();
    EXPECT_EQ(both.errors, run(text).errors);
    EXPECT_EQ(0u, run(text).suggestionsComputed) << "the first settings' records still there";
}

// An upgraded or edited dictionary: the records made with the old one are not found.
TEST_F(SpellingStoreTest, DictionaryFileChanged_AFreshCheck)
{
    quilltest::TemporaryFolder const dictionaries;
    for (char const* name : {"fr_FR.aff", "fr_FR.dic"})
        std::filesystem::copy_file(std::filesystem::path("/usr/share/hunspell") / name,
                                   dictionaries.path() / name);
    quilltest::setDictionaryDirectory(dictionaries.path());
    Outcome const first = run();
    ASSERT_GT(first.suggestionsComputed, 0u);
    EXPECT_EQ(0u, run().suggestionsComputed);

    std::filesystem::path const words = dictionaries.path() / "fr_FR.dic";
    std::filesystem::last_write_time(words, std::filesystem::last_write_time(words) -
                                                std::chrono::hours(24));
    Outcome const changed = run();
    EXPECT_GT(changed.suggestionsComputed, 0u);
    EXPECT_EQ(first.errors, changed.errors);
}

TEST_F(SpellingStoreTest, SpellingOffOrNoCache_NothingStored)
{
    run(MARKDOWN, true, false);
    run(MARKDOWN, false, true);
    EXPECT_GT(run().suggestionsComputed, 0u) << "no spelling record was left by either";
}

// A run whose paragraphs are all stored loads no dictionary, yet a missing
// one is told as before: found missing without loading anything.
TEST_F(SpellingStoreTest, RememberedRun_MissingExtraDictionaryStillTold)
{
    set(quilltest::EXTRA_DICTIONARIES, Any(Sequence<OUString>{OUString(u"xx_XX")}));
    Outcome const first = run();
    quilltest::CaughtWarnings const warnings;
    SpellingComponent component = SpellingComponent::load(NUSPELL_LIBRARY); // a new process's
    SpellingChecker checker(component.speller(), {});
    checker.prepare(FRENCH);
    auto const texts = warnings.texts();
    ASSERT_EQ(1u, texts.size());
    EXPECT_NE(std::string::npos, texts[0].find("xx_XX")) << texts[0];
    EXPECT_FALSE(checker.storeContext(FRENCH).empty());
    EXPECT_EQ(first.errors, run().errors);
}
