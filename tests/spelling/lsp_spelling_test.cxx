// Spelling in the language server's checker (lsp/Checking.hxx), the Session
// behind it, against the real Grammalecte server and the real dictionary:
// merged with grammar, "add to the dictionary" kept in the word list, the
// editor's switch.
#include "SpellingTesting.hxx"

#include "Checking.hxx"
#include "realserver/GrammalecteServer.hxx"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace
{
using namespace quillproof;

class LspSpellingTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The user's word list in the test's folder, through the settings file.
        std::ofstream(settings()) << "[\"org.quillwork.Office.Linguistic\".SpellChecking]\n"
                                  << "PersonalDictionary = \"" << wordList().string() << "\"\n";
    }
    lsp::LspCommandLine commandLine() const
    {
        lsp::LspCommandLine made;
        made.settings.config = settings();
        made.settings.server = quilltest::GrammalecteServer::shared().baseUrl();
        return made;
    }
    std::filesystem::path settings() const { return m_folder.path() / "settings.toml"; }
    std::filesystem::path wordList() const { return m_folder.path() / "mots.txt"; }
    // What `checker` finds in `text`, as "kind:word".
    static std::vector<std::string> found(lsp::Checker& checker, std::string const& text)
    {
        std::vector<Paragraph> const paragraphs = lsp::splitParagraphs(text, "plaintext", "a.txt");
        std::vector<std::string> result;
        for (Paragraph const& paragraph : paragraphs)
            for (FoundError const& error : checker.check(paragraph))
                result.push_back(
                    std::string(error.kind == ErrorKind::Spelling ? "spelling:" : "grammar:") +
                    OUString(paragraph.text.view().substr(error.start, error.length)).toStdUtf8());
        return result;
    }

    quilltest::TemporaryFolder const m_folder;
    std::vector<std::string> m_log;
};

TEST_F(LspSpellingTest, Paragraph_SpellingMergedWithGrammar_AddedWordKept_EditorSwitch)
{
    lsp::ComponentChecker checker(commandLine(),
                                  [this](std::string const& text) { m_log.push_back(text); });
    checker.applySettings(lsp::EditorSettings{});
    std::string const text = "Les enfants sont aller à l’écolle demin.\n";
    EXPECT_EQ((std::vector<std::string>{"grammar:aller", "spelling:écolle", "spelling:demin"}),
              found(checker, text));

    checker.addWord("demin");
    std::ifstream in(wordList());
    std::stringstream listed;
    listed << in.rdbuf();
    EXPECT_EQ("demin\n", listed.str());
    EXPECT_EQ((std::vector<std::string>{"grammar:aller", "spelling:écolle"}), found(checker, text));

    lsp::EditorSettings off;
    off.spelling = false;
    checker.applySettings(off);
    EXPECT_EQ(std::vector<std::string>{"grammar:aller"}, found(checker, text));
    ASSERT_EQ(1u, m_log.size()) << "the word added, nothing else";
    EXPECT_EQ("added \"demin\" to " + wordList().string(), m_log[0]);
}

// English in a French text: the log says once, as the command line's
// summary does, that the extra dictionary would let it pass.
TEST_F(LspSpellingTest, EnglishText_HintedOnceInTheLog)
{
    lsp::ComponentChecker checker(commandLine(),
                                  [this](std::string const& text) { m_log.push_back(text); });
    checker.applySettings(lsp::EditorSettings{});
    std::string const text =
        "La branche testing reste unstable ; la release stable attend les users.\n\n"
        "Lisez the manual et la mailing list avant de poster.\n";
    found(checker, "Les enfants sont aller à l’écolle demin.\n");
    EXPECT_TRUE(m_log.empty()) << "two unknown words, neither English";
    found(checker, text);
    found(checker, text);
    EXPECT_EQ((std::vector<std::string>{
                  "7 unknown words are English; --extra-dictionary en_US (or extra-dictionaries = "
                  "[\"en_US\"] under [spelling] in the settings) lets them pass"}),
              m_log);
}
} // namespace
