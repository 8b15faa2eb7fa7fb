// The settings pieces every front end shares: the option names read from the
// schema, keeping credentials out of the text a host shows, and the
// settings file's short names.
#include "session/Redact.hxx"
#include "session/Settings.hxx"
#include "support/TemporaryFolder.hxx"

#include <korvel/configuration/Store.hxx>

#include <gtest/gtest.h>

#include <fstream>

namespace
{
using namespace quillproof;

// Checks the option names, the masking of user info in URLs, and the route from a settings file to
// the global Store. The settings tests write TOML text to a file, hand it to applySettings() as a
// named layer, then read the Store back or catch the SettingsError. Short and long spellings are
// compared through the full list of stored values, so a side effect on an unrelated setting shows
// too. The Store is shared by the whole process, which is why tests that fill it end by applying
// empty settings.
TEST(OptionNames, ReadFromTheSchema_The35InTheCheckersOrder)
{
    std::vector<std::string> const& names = optionNames();
    // Fatal on purpose: front(), back() and names[13] below rely on the vector having its full
    // size.
    ASSERT_EQ(names.size(), 35u);
    EXPECT_EQ(names.front(), "typo");
    EXPECT_EQ(names[13], "poncfin");
    EXPECT_EQ(names.back(), "mc");
    EXPECT_TRUE(isOptionName("neg"));
    // Near misses: an unknown word, an empty name, and "Options", which is the name of the group
    // holding the options and not an option itself.
    EXPECT_FALSE(isOptionName("grammar"));
    EXPECT_FALSE(isOptionName(""));
    EXPECT_FALSE(isOptionName("Options"));
}

TEST(RedactUserInfo, UrlsInsideText_LoseUserInfoByTheHostsRule)
{
    struct Case
    {
        char const* text;
        char const* shown;
    };
    Case const cases[] = {
        {"cannot reach http://u:p@h1:8080/x", "cannot reach http://h1:8080/x"},
        {"BaseURL \"https://me:pw@host/gc\" refused", "BaseURL \"https://host/gc\" refused"},
        {"<http://u:p@h>, 'http://v:q@k'", "<http://h>, 'http://k'"},
        // libcurl reads one slash or three as two: the credentials go either way.
        {"see http:/u:p@h/x and http:///u:p@h", "see http:/h/x and http:///h"},
        {"at the end http://u:p@h", "at the end http://h"},
        {"two on a line: http://a@b/ http://c:d@e", "two on a line: http://b/ http://e"},
        {"a path :/x@y and a mail me@example.org", "a path :/x@y and a mail me@example.org"},
        {"", ""},
    };
    for (Case const& c : cases)
    {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(redactUserInfo(c.text), c.shown);
    }
}
} // namespace

namespace
{
using korvel::configuration::SettingsError;
using korvel::configuration::Store;

// Applies `text` as the settings file and gives every value of the store.
std::vector<korvel::model::Any> applied(std::string const& text)
{
    // Lives until the function returns, so the file is still there while applySettings() reads it.
    quilltest::TemporaryFolder folder;
    std::filesystem::path const file = folder.path() / "quillproof.toml";
    // The stream is a temporary: it is flushed and closed at the end of this statement, before
    // applySettings() opens the file. A named stream could still hold the text in its buffer.
    std::ofstream(file) << text;
    SettingsLayers layers;
    layers.file = SettingsFile{file, SettingsOrigin::Named};
    applySettings(layers);
    std::vector<korvel::model::Any> values;
    // Walking the schema gives the values in a fixed order, so two results can be compared with ==
    // position by position, defaults included.
    for (auto const& entry : Store::defaultSchema())
        values.push_back(Store::global().getValue(entry.path.view()));
    return values;
}

// Gives the error text that applying `text` raises, or "accepted" when nothing is thrown, so that
// a wrongly accepted file shows up as a plain string mismatch.
std::string refusal(std::string const& text)
{
    try
    {
        applied(text);
    }
    catch (SettingsError const& error)
    {
        std::string const message = error.what();
        return message.substr(message.find(": ") + 2); // without the temporary file's name
    }
    return "accepted";
}

// The long form's table header with its line end, ready to have keys appended. The quotes keep the
// dotted first part as one key; without them TOML would split it at each dot.
std::string const GRAMMAR = "[\"org.quillwork.Office.Linguistic\".GrammarChecking.Grammalecte]\n";

// People write the short tables; each one must set exactly what its long
// form sets, every other value staying at its default.
TEST(SettingsFile, ShortNames_SetWhatTheLongFormSets)
{
    struct Case
    {
        char const* name;
        std::string shortForm;
        std::string longForm;
    };
    Case const cases[] = {
        {"grammar",
         "[grammar]\nserver = \"http://127.0.0.1:1\"\nenabled = false\nverify-tls = false\n"
         "server-program = \"/bin/gs\"\nignored-rules = [\"a\", \"b\"]\n",
         GRAMMAR + "BaseURL = \"http://127.0.0.1:1\"\nIsEnabled = false\nSSLCertVerify = false\n"
                   "ServerProgram = \"/bin/gs\"\nIgnoredRules = [\"a\", \"b\"]\n"},
        {"options as a table", "[grammar.options]\ntypo = false\nneg = true\n",
         GRAMMAR + "Options = { typo = false, neg = true }\n"},
        {"options inline, long names inside a short table",
         "[grammar]\noptions = { mc = true }\nBaseURL = \"http://h\"\n",
         "[\"org.quillwork.Office.Linguistic\".GrammarChecking.Grammalecte.Options]\nmc = true\n" +
             GRAMMAR + "BaseURL = \"http://h\"\n"},
        {"spelling",
         "[spelling]\nenabled = false\npersonal-dictionary = \"/w.txt\"\n"
         "dictionary-directory = \"/d\"\n",
         "[\"org.quillwork.Office.Linguistic\".SpellChecking]\nIsEnabled = false\n"
         "PersonalDictionary = \"/w.txt\"\nNuspell = { DictionaryDirectory = \"/d\" }\n"},
        {"locales", "[locales]\ngrammar = [\"fr-FR\"]\nspelling = [\"fr-CA\"]\n",
         "[\"org.quillwork.Office.Linguistic\".ServiceManager]\n"
         "GrammarCheckers = { \"zeq.lingu.Grammalecte\" = [\"fr-FR\"] }\n"
         "SpellCheckers = { \"zeq.lingu.Nuspell\" = [\"fr-CA\"] }\n"},
        {"dotted keys at the top", "grammar.options.apos = false\nspelling.enabled = false\n",
         GRAMMAR + "Options.apos = false\n[\"org.quillwork.Office.Linguistic\".SpellChecking]\n"
                   "IsEnabled = false\n"},
    };
    // Taken before the loop as the baseline for the inequality check below.
    std::vector<korvel::model::Any> const defaults = applied("");
    for (Case const& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::vector<korvel::model::Any> const fromShort = applied(c.shortForm);
        EXPECT_EQ(fromShort, applied(c.longForm));
        // Without this, a short form and a long form that were both ignored would compare equal
        // and the case would pass.
        EXPECT_NE(fromShort, defaults);
    }
    // Puts the global Store back to its defaults for the tests that run after this one.
    applied("");
}

TEST(SettingsFile, ShortNames_MistakesNameWhatWasWrittenAndItsLine)
{
    struct Case
    {
        std::string text;
        std::string message;
    };
    Case const cases[] = {
        {"[grammar]\nenabled = true\ncolour = 1\n", "unknown key \"/grammar/colour\" (line 3)"},
        {"[grammar.options]\nnope = true\n", "unknown key \"/grammar/options/nope\" (line 2)"},
        {"[spelling]\nenabled = \"yes\"\n", "\"/spelling/enabled\" must be a boolean (line 2)"},
        {"[grammar]\nserver = \"http://a\"\nBaseURL = \"http://b\"\n",
         "\"/grammar/BaseURL\" sets "
         "\"/org.quillwork.Office.Linguistic/GrammarChecking/Grammalecte/BaseURL\" a second time "
         "(line 3)"},
        {"[Grammar]\nserver = \"http://a\"\n", "unknown key \"/Grammar\" (line 1)"},
    };
    for (Case const& c : cases)
    {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(refusal(c.text), c.message);
    }
}

TEST(SettingsFile, Example_IsAcceptedAndSetsWhatItShows)
{
    SettingsLayers layers;
    // The path is a macro that has to be defined when this file is compiled.
    layers.file = SettingsFile{QUILL_EXAMPLE_SETTINGS, SettingsOrigin::Named};
    applySettings(layers);
    EXPECT_EQ(configuredBaseUrl(), "");
    EXPECT_TRUE(checkingEnabled());
    // One option expected off and one on, so a lookup that gave the same answer for both would
    // fail.
    EXPECT_FALSE(optionValue("poncfin"));
    EXPECT_TRUE(optionValue("apos"));
    EXPECT_EQ(Store::global().getValue(u"/org.quillwork.Office.Linguistic/ServiceManager/"
                                       u"GrammarCheckers/zeq.lingu.Grammalecte"),
              korvel::model::Any(korvel::model::Sequence<OUString>{u"fr-FR", u"fr-BE", u"fr-CA",
                                                                   u"fr-CH", u"fr-LU", u"fr-MC"}));
    // Default layers name no file, which takes the example's values out of the global Store again.
    applySettings(SettingsLayers{});
}
} // namespace
