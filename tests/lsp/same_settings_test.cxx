// The command line and the language server given the same settings show
// the same errors for the same document: one table of settings (a settings
// file: ignored rules, options, spelling, skip patterns, the word list;
// flags), each case run through both built front ends, `quillproof
// --format json` and `quillproof lsp` driven as an editor drives it, against
// the real Grammalecte server and the real French dictionary. One case runs
// the private server (a stand-in that passes the requests on to the real
// server and counts those it holds at once). A text with a NUL is said, not
// checked, by both.
#include "LspProcess.hxx"
#include "cli/RunProgram.hxx"
#include "realserver/GrammalecteServer.hxx"
#include "support/TemporaryFolder.hxx"
#include "support/TextFiles.hxx"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

namespace
{
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using quilltest::LspProcess;
using Json = nlohmann::json;

// A Markdown document: a grammar error, a straight apostrophe, a misspelt
// word, an error inside emphasis, one inside code (never checked in
// Markdown), and enough paragraphs to keep 8 threads busy.
std::string document()
{
    std::string text = "# Notes du jour\n"
                       "\n"
                       "Les enfants sont aller à l'écolle ce matin.\n"
                       "\n"
                       "Il y a des *chat noirs* dans le jardin.\n"
                       "\n"
                       "Tapez `les chat` pour voir.\n";
    for (int i = 1; i <= 12; ++i)
        text += "\nLe paragraphe " + std::to_string(i) + " est correct.\n";
    return text;
}

// "line:column:rule", 1-based, columns in code points.
using Found = std::multiset<std::string>;

std::string place(std::int64_t line, std::int64_t column, std::string const& rule)
{
    return std::to_string(line) + ":" + std::to_string(column) + ":" + rule;
}

Found fromJsonLines(std::string const& out)
{
    Found found;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);)
    {
        Json const error = Json::parse(line, nullptr, false);
        if (error.is_discarded())
        {
            ADD_FAILURE() << "not JSON: " << line;
            continue;
        }
        found.insert(place(error["line"], error["column"], error["rule"]));
    }
    return found;
}

Found fromDiagnostics(Json const& diagnostics)
{
    Found found;
    for (Json const& diagnostic : diagnostics)
    {
        Json const& start = diagnostic["range"]["start"];
        found.insert(place(start["line"].get<std::int64_t>() + 1,
                           start["character"].get<std::int64_t>() + 1,
                           diagnostic.value("code", std::string())));
    }
    return found;
}

Found without(Found found, std::set<std::string> const& rules)
{
    std::erase_if(found, [&](std::string const& entry)
                  { return rules.contains(entry.substr(entry.rfind(':') + 1)); });
    return found;
}

class SameSettingsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (!quilltest::GrammalecteServer::available())
            GTEST_SKIP() << "grammalecte-server is not installed";
        std::ofstream(m_dir / "notes.md") << document();
    }

    // The settings file: the server (the shared one, or the private
    // stand-in), then the case's lines of each table.
    void writeSettings(bool privateServer, std::string const& grammar,
                       std::string const& spelling) const
    {
        std::ofstream settings(m_dir / "settings.toml");
        settings << "[\"org.quillwork.Office.Linguistic\".GrammarChecking.Grammalecte]\n";
        if (privateServer)
            settings << "ServerProgram = \"" << COUNTING_SERVER << "\"\n";
        else
            settings << "BaseURL = \"" << quilltest::GrammalecteServer::shared().baseUrl()
                     << "\"\n";
        settings << grammar << "[\"org.quillwork.Office.Linguistic\".SpellChecking]\n" << spelling;
    }

    quilltest::Invocation invocation(std::vector<std::string> arguments) const
    {
        quilltest::Invocation run =
            quilltest::userInvocation(QUILLPROOF_PROGRAM, m_dir.string(), std::move(arguments));
        run.environment["QUILL_UPSTREAM"] = quilltest::GrammalecteServer::shared().baseUrl();
        run.environment["QUILL_MOST"] = most().string();
        return run;
    }
    fs::path most() const { return m_dir / "most.txt"; }
    int mostAtOnce() const
    {
        std::string const text = quilltest::readFile(most());
        return text.empty() ? 0 : std::stoi(text);
    }

    struct Run
    {
        Found found;
        std::string told; // stderr, or the log messages
    };

    Run commandLine(std::vector<std::string> const& flags) const
    {
        std::vector<std::string> arguments{"--config", "settings.toml", "--format", "json"};
        arguments.insert(arguments.end(), flags.begin(), flags.end());
        arguments.push_back("notes.md");
        quilltest::Invocation run = invocation(arguments);
        run.timeout = 120s;
        quilltest::Outcome const outcome = quilltest::runToEnd(run);
        EXPECT_EQ(outcome.status, 1) << outcome.err;
        return {fromJsonLines(outcome.out), outcome.err};
    }

    // The document's diagnostics once they are `expected`, else the last
    // ones published within the time (the first check of the document may
    // be published in parts).
    Run languageServer(std::vector<std::string> const& flags, std::string const& languageId,
                       Found const& expected) const
    {
        std::vector<std::string> arguments{"lsp", "--config", "settings.toml"};
        arguments.insert(arguments.end(), flags.begin(), flags.end());
        LspProcess server(invocation(arguments));
        EXPECT_TRUE(server.initialize(Json::object())) << server.errors();
        std::string const uri = "file://" + (m_dir / "notes.md").string();
        server.open(uri, languageId, document());
        Run run;
        server.readUntil(
            [&](Json const& message)
            {
                if (message.value("method", "") != "textDocument/publishDiagnostics" ||
                    message["params"]["uri"] != uri)
                    return false;
                run.found = fromDiagnostics(message["params"]["diagnostics"]);
                return run.found == expected;
            },
            30s);
        EXPECT_EQ(server.finish(30s), 0) << server.errors();
        for (Json const& message : server.received())
            if (message.value("method", "") == "window/logMessage")
                run.told += message["params"]["message"].get<std::string>() + "\n";
        return run;
    }

    quilltest::TemporaryFolder const m_folder;
    fs::path const& m_dir = m_folder.path();
};

TEST_F(SameSettingsTest, CommandLineAndLanguageServer_ShowTheSameErrors)
{
    writeSettings(false, "", "");
    Found const everything = commandLine({}).found;
    // What the cases hide is there to hide; the code span is not checked.
    ASSERT_EQ(everything.size(), without(everything, {"apostrophe_typographique"}).size() + 1)
        << ::testing::PrintToString(everything);
    ASSERT_EQ(everything.size(), without(everything, {"spelling"}).size() + 1);
    for (std::string const& entry : everything)
        EXPECT_FALSE(entry.starts_with("7:")) << entry;

    std::ofstream(m_dir / "mots.txt") << "écolle\n";
    struct Case
    {
        char const* name;
        std::string grammar;  // lines of the Grammalecte table
        std::string spelling; // lines of the SpellChecking table
        std::vector<std::string> flags;
        char const* languageId; // the editor's
        std::set<std::string> hidden;
        bool privateServer = false;
    } const cases[]{
        {"the defaults", "", "", {}, "markdown", {}},
        {"IgnoredRules in the file",
         "IgnoredRules = [\"apostrophe_typographique\", \"pas_dans_ce_texte\"]\n",
         "",
         {},
         "markdown",
         {"apostrophe_typographique"}},
        {"--ignore-rule",
         "",
         "",
         {"--ignore-rule", "apostrophe_typographique"},
         "markdown",
         {"apostrophe_typographique"}},
        {"a bare fr locale", "", "", {"--locale", "fr"}, "markdown", {}},
        {"spelling off in the file", "", "IsEnabled = false\n", {}, "markdown", {"spelling"}},
        {"--no-spelling", "", "", {"--no-spelling"}, "markdown", {"spelling"}},
        {"the rule spelling in the file",
         "IgnoredRules = [\"spelling\"]\n",
         "",
         {},
         "markdown",
         {"spelling"}},
        {"--ignore-rule spelling", "", "", {"--ignore-rule", "spelling"}, "", {"spelling"}},
        {"an option off in the file",
         "[\"org.quillwork.Office.Linguistic\".GrammarChecking.Grammalecte.Options]\n"
         "apos = false\n",
         "",
         {},
         "markdown",
         {"apostrophe_typographique"}},
        {"a skip pattern in the file",
         "SkipPatterns = ['é[c]olle']\n",
         "",
         {},
         "markdown",
         {"spelling"}},
        {"the word list named in the file",
         "",
         "PersonalDictionary = \"" + (m_dir / "mots.txt").string() + "\"\n",
         {},
         "markdown",
         {"spelling"}},
        {"no languageId: by the extension", "", "", {}, "", {}},
        {"an unknown languageId: by the extension", "", "", {}, "vimwiki", {}},
        {"-j 8 with the private server", "", "", {"-j", "8"}, "markdown", {}, true},
    };
    for (Case const& c : cases)
    {
        SCOPED_TRACE(c.name);
        writeSettings(c.privateServer, c.grammar, c.spelling);
        Found const expected = without(everything, c.hidden);

        fs::remove(most());
        Run const cli = commandLine(c.flags);
        EXPECT_EQ(cli.found, expected);
        int const cliMost = mostAtOnce();

        fs::remove(most());
        Run const lsp = languageServer(c.flags, c.languageId, expected);
        EXPECT_EQ(lsp.found, expected) << lsp.told;
        if (c.privateServer)
        {
            // The stand-in is a ServerProgram of the user's own: one worker.
            std::string const lowered = "--jobs 8 lowered to 2: the local server has 1 worker";
            EXPECT_NE(cli.told.find(lowered), std::string::npos) << cli.told;
            EXPECT_NE(lsp.told.find(lowered), std::string::npos) << lsp.told;
            EXPECT_TRUE(cliMost >= 1 && cliMost <= 2) << cliMost;
            EXPECT_TRUE(mostAtOnce() >= 1 && mostAtOnce() <= 2) << mostAtOnce();
        }
    }
}
} // namespace

// What the start-up refuses, each front end refuses in the same words,
// before it reads a file or a message.
TEST_F(SameSettingsTest, Refusals_TheSameMessageFromBothFrontEnds)
{
    struct Case
    {
        char const* name;
        std::string grammar;
        std::vector<std::string> flags;
        std::string message;
    } const cases[]{
        {"a locale not served",
         "",
         {"--locale", "de"},
         "the checker does not serve the locale \"de\"; it serves: fr-FR, fr-BE"},
        {"a settings value of the wrong type",
         "IgnoredRules = \"apostrophe_typographique\"\n",
         {},
         "IgnoredRules"},
        {"an unknown key",
         "Sever = \"http://127.0.0.1:1\"\n",
         {},
         "settings.toml: unknown key "
         "\"/org.quillwork.Office.Linguistic/GrammarChecking/Grammalecte/Sever\" (line 3)"},
        {"an unknown option name in the file",
         "[\"org.quillwork.Office.Linguistic\".GrammarChecking.Grammalecte.Options]\n"
         "typoo = false\n",
         {},
         "settings.toml: unknown key "
         "\"/org.quillwork.Office.Linguistic/GrammarChecking/Grammalecte/Options/typoo\" (line "
         "4)"},
        {"an option of the wrong type",
         "[\"org.quillwork.Office.Linguistic\".GrammarChecking.Grammalecte.Options]\n"
         "typo = \"off\"\n",
         {},
         "\"/org.quillwork.Office.Linguistic/GrammarChecking/Grammalecte/Options/typo\" must be "
         "a boolean (line 4)"},
        {"an unknown option name in --option",
         "",
         {"--option", "typoo=on"},
         "unknown option name \"typoo\" in --option typoo=on; the names are: "},
    };
    for (Case const& c : cases)
    {
        SCOPED_TRACE(c.name);
        writeSettings(false, c.grammar, "");
        for (std::vector<std::string> arguments :
             {std::vector<std::string>{"notes.md"}, std::vector<std::string>{"lsp"}})
        {
            arguments.insert(arguments.end(), {"--config", "settings.toml"});
            arguments.insert(arguments.end(), c.flags.begin(), c.flags.end());
            quilltest::Outcome const outcome = quilltest::runToEnd(invocation(arguments));
            EXPECT_EQ(outcome.status, 2) << arguments[0];
            EXPECT_EQ(outcome.out, "") << arguments[0];
            EXPECT_NE(outcome.err.find(c.message), std::string::npos) << outcome.err;
        }
    }
}

// A text the readers refuse is said by both, never shown as clean: the
// command line on stderr, the editor in one diagnostic on the NUL.
TEST_F(SameSettingsTest, DocumentWithANul_IsSaidNotCheckedByBoth)
{
    writeSettings(false, "", "");
    std::string const text = std::string("Les enfants sont aller.\n\nUn \0mot.\n", 35);
    std::ofstream(m_dir / "nul.txt", std::ios::binary) << text;
    std::string const why = "not a text file (a NUL byte at byte offset 28)";

    quilltest::Invocation run = invocation({"--config", "settings.toml", "nul.txt"});
    run.timeout = 60s;
    quilltest::Outcome const cli = quilltest::runToEnd(run);
    EXPECT_EQ(cli.status, 2) << cli.err;
    EXPECT_NE(cli.err.find("nul.txt: " + why), std::string::npos) << cli.err;

    LspProcess server(invocation({"lsp", "--config", "settings.toml"}));
    ASSERT_TRUE(server.initialize(Json::object())) << server.errors();
    std::string const uri = "file://" + (m_dir / "nul.txt").string();
    server.open(uri, "plaintext", text);
    auto const published = server.readUntil(
        [&](Json const& message)
        { return message.value("method", "") == "textDocument/publishDiagnostics"; },
        30s);
    ASSERT_TRUE(published.has_value()) << server.errors();
    Json const& diagnostics = (*published)["params"]["diagnostics"];
    ASSERT_EQ(diagnostics.size(), 1u) << diagnostics.dump();
    EXPECT_EQ(diagnostics[0]["message"], "this document is not checked: " + why);
    EXPECT_EQ(diagnostics[0]["range"]["start"]["line"], 2);
    EXPECT_EQ(server.finish(30s), 0) << server.errors();
}
