// Spelling as a front end gets it from the application layer's Session: the
// spelling library loaded through ComponentLibrary, the switch and the word
// list from the settings, and adding a word.
#include "SpellingTesting.hxx"

#include "session/Session.hxx"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace
{
using quillproof::Session;
using quillproof::SessionCallbacks;
using quillproof::SettingsFile;
using quillproof::SettingsLayers;
using quilltest::FRENCH;

// Each test gets its own temporary folder holding a settings file and a word list. A test changes
// a setting by rewriting the file with writeSettings and then calling reapplySettings on its
// Session, which keeps the path it got from layers.
class SessionSpellingTest : public ::testing::Test
{
protected:
    SessionCallbacks callbacks()
    {
        SessionCallbacks made;
        // The lambda writes into the fixture, which outlives the Session local to each test body,
        // so the captured pointer stays valid.
        made.warning = [this](std::string const& text) { m_warnings.push_back(text); };
        return made;
    }
    // A settings file in the test's folder, its word list beside it.
    SettingsLayers layers(std::string const& spellingNode) const
    {
        writeSettings(spellingNode);
        SettingsLayers made;
        made.file = SettingsFile{settingsPath()};
        return made;
    }
    // Replaces the whole file, so a setting missing from spellingNode is gone after the call,
    // while the word list's path is written again each time.
    void writeSettings(std::string const& spellingNode) const
    {
        // The stream is a temporary, closed at the end of this statement: the text is in the file
        // before a session reads it.
        std::ofstream(settingsPath()) << "[\"org.quillwork.Office.Linguistic\".SpellChecking]\n"
                                      << "PersonalDictionary = \"" << wordList().string() << "\"\n"
                                      << spellingNode;
    }
    std::filesystem::path settingsPath() const { return m_folder.path() / "settings.toml"; }
    std::filesystem::path wordList() const { return m_folder.path() / "mots.txt"; }
    // Needs a loaded spelling, hence the ASSERT_NE before its calls. Offsets count UTF-16 units,
    // so words are cut out before conversion to UTF-8: in "demin matinn", start 6 and length 6
    // give "matinn".
    static std::vector<std::string> flagged(Session const& session, std::u16string_view text)
    {
        std::vector<std::string> words;
        for (auto const& error : session.spelling()->check(OUString(text), FRENCH))
            words.push_back(OUString(text.substr(error.start, error.length)).toStdUtf8());
        return words;
    }

    quilltest::TemporaryFolder const m_folder;
    std::vector<std::string> m_warnings;
};

TEST_F(SessionSpellingTest, AddWord_ToTheSettingsWordList_PassesFromTheNextCheckOn)
{
    Session session(callbacks());
    session.applySettings(layers(""));
    session.loadSpelling(NUSPELL_LIBRARY, FRENCH);
    ASSERT_NE(nullptr, session.spelling());
    EXPECT_EQ((std::vector<std::string>{"demin", "matinn"}), flagged(session, u"demin matinn"));

    EXPECT_EQ(wordList(), session.personalDictionaryPath());
    EXPECT_TRUE(session.addWord("demin"));
    EXPECT_FALSE(session.addWord("demin")) << "listed already";
    // No reapplySettings since the word was added: addWord alone must reach the checker already
    // loaded.
    EXPECT_EQ((std::vector<std::string>{"matinn"}), flagged(session, u"demin matinn"));
    std::ifstream in(wordList());
    std::stringstream content;
    content << in.rdbuf();
    EXPECT_EQ("demin\n", content.str());
    // A text with a space throws, unlike a duplicate, which only returns false.
    EXPECT_THROW(session.addWord("deux mots"), quillproof::PersonalDictionaryError);
    EXPECT_EQ(std::vector<std::string>{}, m_warnings);
}

TEST_F(SessionSpellingTest, SwitchedOffThenOn_SpellingFollowsTheSettings)
{
    Session session(callbacks());
    session.applySettings(layers("IsEnabled = false\n"));
    session.loadSpelling(NUSPELL_LIBRARY, FRENCH);
    EXPECT_EQ(nullptr, session.spelling());

    writeSettings("IsEnabled = true\n");
    // Takes neither library nor locale, so the session must have kept those given to loadSpelling
    // while spelling was off.
    session.reapplySettings();
    ASSERT_NE(nullptr, session.spelling()) << "loaded once switched on";
    EXPECT_EQ(std::vector<std::string>{"matinn"}, flagged(session, u"ce matinn"));

    writeSettings("IsEnabled = false\n");
    session.reapplySettings();
    EXPECT_EQ(nullptr, session.spelling());

    // The --no-spelling layer stays over the file.
    SettingsLayers flagged = layers("IsEnabled = true\n");
    // This local variable hides the fixture's flagged() for the rest of the test.
    flagged.noSpelling = true;
    session.applySettings(std::move(flagged));
    session.reapplySettings();
    EXPECT_EQ(nullptr, session.spelling());
    EXPECT_EQ(std::vector<std::string>{}, m_warnings);
}

// Another variant or extra dictionary in the settings (--watch, the editor's
// settings): the words are checked against the new dictionaries.
TEST_F(SessionSpellingTest, DictionarySettingsChanged_FollowedFromTheNextCheckOn)
{
    Session session(callbacks());
    session.applySettings(layers(""));
    session.loadSpelling(NUSPELL_LIBRARY, FRENCH);
    ASSERT_NE(nullptr, session.spelling());
    std::u16string_view const text = u"connaitre connaître testing";
    // By default both spellings of the verb pass, leaving only the English word.
    EXPECT_EQ(std::vector<std::string>{"testing"}, flagged(session, text));

    writeSettings("Variant = \"classical\"\nExtraDictionaries = [\"en_US\"]\n");
    session.reapplySettings();
    EXPECT_EQ(std::vector<std::string>{"connaitre"}, flagged(session, text));

    // ExtraDictionaries is left out this time, so "testing" must be flagged again along with the
    // classical spelling.
    writeSettings("Variant = \"reformed\"\n");
    session.reapplySettings();
    EXPECT_EQ((std::vector<std::string>{"connaître", "testing"}), flagged(session, text));
    EXPECT_EQ(std::vector<std::string>{}, m_warnings);
}

TEST_F(SessionSpellingTest, LibraryThatCannotLoad_OneWarningAndNoSpelling)
{
    Session session(callbacks());
    session.applySettings(layers(""));
    std::filesystem::path const missing = m_folder.path() / "missing.so";
    session.loadSpelling(missing, FRENCH);
    EXPECT_EQ(nullptr, session.spelling());
    session.reapplySettings();
    // Counted after both the load and the reapply: the second must not repeat the warning. It is
    // an ASSERT because the lines below index the first element.
    ASSERT_EQ(1u, m_warnings.size());
    EXPECT_TRUE(m_warnings[0].starts_with("cannot load the checker library " + missing.string()))
        << m_warnings[0];
    EXPECT_TRUE(m_warnings[0].ends_with("; spelling is not checked")) << m_warnings[0];
}
} // namespace
