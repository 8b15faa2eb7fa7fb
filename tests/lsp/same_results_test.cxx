// The command line and the language server agree on every part of a result
// and on every word said about the settings: for plain text, LaTeX and
// Markdown, each
// error's whole record (start and end, rule, message, suggestions, link) is
// the same in `quillproof --format json` and in the editor's diagnostics and
// quick fixes, when the editor's settings (initializationOptions,
// didChangeConfiguration) say what the command line's flags say; and a
// settings file's doubtful values are warned about in the same words, once,
// by both; settings that switch checking off show nothing in either.
// Against the real Grammalecte server and the real dictionary.
#include "LspProcess.hxx"
#include "cli/RunProgram.hxx"
#include "realserver/GrammalecteServer.hxx"
#include "support/TemporaryFolder.hxx"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace
{
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using quilltest::LspProcess;
using Json = nlohmann::json;

// Grammar, typography, misspelt words with suggestions, a probable name, an
// error spanning a wide character.
std::string const PLAIN = "Les enfants sont aller à l'écolle ce matin. Ils était content.\n"
                          "\n"
                          "Il y a des chat noirs dans le jardin , et un chien qui aboie fort!\n"
                          "\n"
                          "Je suis trés contant de vous voire demin matinn. M. Darmanin a "
                          "parlé à Maisson 😀 hier.\n";

// A title, a footnote inside a paragraph, an accent command, a formula, a
// directive turning spelling off for one line.
std::string const LATEX = "\\documentclass{article}\n"
                          "\\begin{document}\n"
                          "\\section{Les enfant sont aller}\n"
                          "Les enfants sont aller à l'écolle\\footnote{Il était content de voir "
                          "leur amis.} ce matin.\n"
                          "Il y a des \\emph{chat noirs} dans le jardin , et $x$ aussi.\n"
                          "\n"
                          "Je suis tr\\`es contant de vous voire demin.\n"
                          "% quillproof: disable spelling\n"
                          "Un mot inconnut ici.\n"
                          "% quillproof: enable\n"
                          "\\end{document}\n";

// A title, emphasis, a link and inline code in a sentence, list items, a
// table's cells.
std::string const MARKDOWN = "# Les enfant sont aller\n"
                             "\n"
                             "Les enfants sont aller à l'écolle ce *matin*. Il y a des [chat "
                             "noirs](http://x.org) , et `les chat` aussi.\n"
                             "\n"
                             "- Je suis trés contant\n"
                             "- de vous voire demin matinn.\n"
                             "\n"
                             "| Nom | Valeur |\n"
                             "|---|---|\n"
                             "| les chat | trés |\n";

// One error as both front ends can tell it; positions 1-based, in code points.
struct Record
{
    std::int64_t line = 0, column = 0, endLine = 0, endColumn = 0;
    std::string rule, message, url;
    std::vector<std::string> suggestions;
    auto operator<=>(Record const&) const = default;
};

std::ostream& operator<<(std::ostream& out, Record const& r)
{
    out << r.line << ':' << r.column << '-' << r.endLine << ':' << r.endColumn << ' ' << r.rule
        << " \"" << r.message << "\" " << r.url << " [";
    for (std::string const& suggestion : r.suggestions)
        out << "«" << suggestion << "»";
    return out << ']';
}

// The language server offers ten quick fixes at most.
constexpr std::size_t MOST_FIXES = 10;

std::vector<Record> fromJsonLines(std::string const& out)
{
    std::vector<Record> records;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);)
    {
        Json const error = Json::parse(line, nullptr, false);
        if (error.is_discarded())
        {
            ADD_FAILURE() << "not JSON: " << line;
            continue;
        }
        Record record{error["line"],
                      error["column"],
                      error["endLine"],
                      error["endColumn"],
                      error["rule"],
                      error["message"],
                      error.value("url", std::string()),
                      {}};
        for (Json const& suggestion : error["suggestions"])
            if (record.suggestions.size() < MOST_FIXES)
                record.suggestions.push_back(suggestion);
        records.push_back(std::move(record));
    }
    std::sort(records.begin(), records.end());
    return records;
}

class SameResultsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (!quilltest::GrammalecteServer::available())
            GTEST_SKIP() << "grammalecte-server is not installed";
        std::ofstream(m_dir / "notes.txt") << PLAIN;
        std::ofstream(m_dir / "notes.tex") << LATEX;
        std::ofstream(m_dir / "notes.md") << MARKDOWN;
    }

    static std::string serverUrl() { return quilltest::GrammalecteServer::shared().baseUrl(); }

    quilltest::Invocation invocation(std::vector<std::string> arguments) const
    {
        quilltest::Invocation run =
            quilltest::userInvocation(QUILLPROOF_PROGRAM, m_dir.string(), std::move(arguments));
        run.timeout = 120s;
        return run;
    }

    std::vector<Record> commandLine(std::string const& file, std::vector<std::string> flags) const
    {
        flags.insert(flags.begin(), {"--format", "json"});
        flags.push_back(file);
        quilltest::Outcome const outcome = quilltest::runToEnd(invocation(flags));
        EXPECT_EQ(outcome.status, 1) << outcome.err;
        return fromJsonLines(outcome.out);
    }

    // The document's diagnostics once `expected` many are published (the
    // last published within the time else), each with the suggestions of
    // its quick fixes.
    std::vector<Record> languageServer(std::string const& file, std::vector<std::string> flags,
                                       Json const& initialization, Json const& change,
                                       std::size_t expected) const
    {
        flags.insert(flags.begin(), "lsp");
        LspProcess server(invocation(flags));
        EXPECT_TRUE(server.initialize(initialization)) << server.errors();
        if (!change.is_null())
            server.send({{"jsonrpc", "2.0"},
                         {"method", "workspace/didChangeConfiguration"},
                         {"params", {{"settings", change}}}});
        std::string const uri = "file://" + (m_dir / file).string();
        std::ifstream in(m_dir / file);
        server.open(uri, "", std::string(std::istreambuf_iterator<char>(in), {}));
        Json diagnostics = Json::array();
        server.readUntil(
            [&](Json const& message)
            {
                if (message.value("method", "") != "textDocument/publishDiagnostics")
                    return false;
                diagnostics = message["params"]["diagnostics"];
                return diagnostics.size() == expected;
            },
            30s);
        std::vector<Record> records;
        int id = 100;
        for (Json const& diagnostic : diagnostics)
        {
            Json const& range = diagnostic["range"];
            Record record{
                range["start"]["line"].get<std::int64_t>() + 1,
                range["start"]["character"].get<std::int64_t>() + 1,
                range["end"]["line"].get<std::int64_t>() + 1,
                range["end"]["character"].get<std::int64_t>() + 1,
                diagnostic.value("code", std::string()),
                diagnostic["message"],
                diagnostic.value("codeDescription", Json::object()).value("href", std::string()),
                {}};
            server.send({{"jsonrpc", "2.0"},
                         {"id", ++id},
                         {"method", "textDocument/codeAction"},
                         {"params",
                          {{"textDocument", {{"uri", uri}}},
                           {"range", range},
                           {"context",
                            {{"diagnostics", Json::array({diagnostic})},
                             {"only", Json::array({"quickfix"})}}}}}});
            auto const answer = server.readUntil(
                [&](Json const& message) { return message.value("id", 0) == id; }, 30s);
            if (answer && (*answer)["result"].is_array())
                for (Json const& action : (*answer)["result"])
                    if (action.contains("edit") && action.contains("diagnostics") &&
                        action["diagnostics"][0] == diagnostic)
                        record.suggestions.push_back(
                            action["edit"]["changes"][uri][0]["newText"].get<std::string>());
            records.push_back(std::move(record));
        }
        EXPECT_EQ(server.finish(30s), 0) << server.errors();
        std::sort(records.begin(), records.end());
        return records;
    }

    quilltest::TemporaryFolder const m_folder;
    fs::path const& m_dir = m_folder.path();
};

// What the editor's settings say as the flags would: the same records.
TEST_F(SameResultsTest, EditorSettingsAsTheirFlags_GiveTheSameRecords)
{
    std::string const other = serverUrl() + "/";
    // Nothing listens there: the server the flag or the editor names is used.
    std::string const nowhere = "http://127.0.0.1:9";
    struct Case
    {
        char const* name;
        std::vector<std::string> flags;   // the command line's
        Json initialization;              // the editor's, with the settings file only
        Json change = nullptr;            // then, the editor's change
        std::string server = serverUrl(); // the settings file's
    } const cases[]{
        {"the defaults", {}, Json::object()},
        {"an option switched off", {"--option", "apos=off"}, {{"options", {{"apos", false}}}}},
        {"options switched off by a change",
         {"--option", "typo=off", "--option", "esp=off"},
         Json::object(),
         {{"quillproof", {{"options", {{"typo", false}, {"esp", false}}}}}}},
        {"ignored rules, spelling among them",
         {"--ignore-rule", "esp_milieu_ligne", "--ignore-rule", "spelling"},
         {{"quillproof", {{"ignoredRules", {"esp_milieu_ligne", "spelling"}}}}}},
        {"spelling off by a change", {"--no-spelling"}, Json::object(), {{"spelling", false}}},
        {"the server named", {"--server", other}, {{"server", other}}, nullptr, nowhere},
    };
    for (Case const& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::ofstream(m_dir / "settings.toml") << "[grammar]\nserver = \"" << c.server << "\"\n";
        for (char const* file : {"notes.txt", "notes.tex", "notes.md"})
        {
            SCOPED_TRACE(file);
            std::vector<std::string> flags{"--config", "settings.toml"};
            std::vector<Record> const cli = [&]
            {
                std::vector<std::string> all = flags;
                all.insert(all.end(), c.flags.begin(), c.flags.end());
                return commandLine(file, all);
            }();
            // What is compared is there to compare.
            ASSERT_TRUE(std::any_of(cli.begin(), cli.end(),
                                    [](Record const& r) { return r.suggestions.size() > 1; }))
                << ::testing::PrintToString(cli);
            EXPECT_EQ(languageServer(file, flags, c.initialization, c.change, cli.size()), cli);
        }
    }
}

// A settings file's doubtful values are taken as the same defaults by both,
// and said once in the same words: the editor's settings committed over the
// same file (at initialize, at a change) tell nothing again.
TEST_F(SameResultsTest, SettingsWarnings_TheSameWordsOnceFromBoth)
{
    struct Case
    {
        char const* name;
        std::string lines; // of the settings file, after the server
        std::string warning;
    } const cases[]{
        {"workers out of range", "server-workers = 0\n",
         "ServerWorkers in settings.toml must be from 1 to 64; the local server gets one worker "
         "a core"},
        {"no regular expression", "skip-patterns = ['(']\n",
         "SkipPatterns: \"(\" is no regular expression"},
        {"an unknown spelling variant", "[spelling]\nvariant = \"moderne\"\n",
         "the spelling variant \"moderne\" is none of both, classical and reformed; both are "
         "accepted"},
        {"a missing extra dictionary", "[spelling]\nextra-dictionaries = [\"xx_XX\"]\n",
         "the extra dictionary xx_XX is missing"},
    };
    auto const count = [](std::string const& text, std::string const& what)
    {
        std::size_t n = 0;
        for (std::size_t at = text.find(what); at != std::string::npos;
             at = text.find(what, at + what.size()))
            ++n;
        return n;
    };
    for (Case const& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::ofstream(m_dir / "settings.toml") << "[grammar]\nserver = \"" << serverUrl() << "\"\n"
                                               << c.lines;
        quilltest::Outcome const cli =
            quilltest::runToEnd(invocation({"--config", "settings.toml", "notes.txt"}));
        EXPECT_EQ(cli.status, 1) << cli.err;
        EXPECT_EQ(count(cli.err, "quillproof: warning: " + c.warning), 1u) << cli.err;

        LspProcess server(invocation({"lsp", "--config", "settings.toml"}));
        ASSERT_TRUE(server.initialize({{"options", {{"typo", false}}}})) << server.errors();
        server.send({{"jsonrpc", "2.0"},
                     {"method", "workspace/didChangeConfiguration"},
                     {"params", {{"settings", {{"options", {{"typo", true}}}}}}}});
        server.open("file://" + (m_dir / "notes.txt").string(), "plaintext", PLAIN);
        EXPECT_TRUE(server.readUntil(
            [](Json const& message)
            {
                return message.value("method", "") == "textDocument/publishDiagnostics" &&
                       !message["params"]["diagnostics"].empty();
            },
            30s));
        EXPECT_EQ(server.finish(30s), 0) << server.errors();
        std::string told;
        for (Json const& message : server.received())
            if (message.value("method", "") == "window/logMessage")
                told += message["params"]["message"].get<std::string>() + "\n";
        EXPECT_EQ(count(told, c.warning), 1u) << told;
    }
}
} // namespace

// Checking switched off in the settings file: the command line checks
// nothing (exit 2) and the editor shows nothing, spelling included, both
// saying why in the same words; the editor's server switches it on, as
// --server does.
TEST_F(SameResultsTest, CheckingSwitchedOff_NothingShownByEither)
{
    std::ofstream(m_dir / "settings.toml") << "[grammar]\nenabled = false\n";
    std::string const why = "checking is switched off: IsEnabled is false in settings.toml";
    quilltest::Outcome const cli =
        quilltest::runToEnd(invocation({"--config", "settings.toml", "notes.txt"}));
    EXPECT_EQ(cli.status, 2);
    EXPECT_EQ(cli.out, "");
    EXPECT_NE(cli.err.find(why), std::string::npos) << cli.err;

    LspProcess server(invocation({"lsp", "--config", "settings.toml"}));
    ASSERT_TRUE(server.initialize(Json::object())) << server.errors();
    std::string const uri = "file://" + (m_dir / "notes.txt").string();
    server.open(uri, "plaintext", PLAIN);
    auto const isPublish = [](Json const& message)
    { return message.value("method", "") == "textDocument/publishDiagnostics"; };
    auto const off = server.readUntil(isPublish, 30s);
    ASSERT_TRUE(off.has_value()) << server.errors();
    EXPECT_EQ((*off)["params"]["diagnostics"], Json::array());
    bool told = false;
    for (Json const& message : server.received())
        told = told || (message.value("method", "") == "window/logMessage" &&
                        message["params"]["message"] == why);
    EXPECT_TRUE(told);

    server.send({{"jsonrpc", "2.0"},
                 {"method", "workspace/didChangeConfiguration"},
                 {"params", {{"settings", {{"server", serverUrl()}}}}}});
    std::vector<Record> const expected = commandLine("notes.txt", {"--server", serverUrl()});
    auto const on = server.readUntil(
        [&](Json const& message) {
            return isPublish(message) && message["params"]["diagnostics"].size() == expected.size();
        },
        30s);
    EXPECT_TRUE(on.has_value()) << expected.size();
    EXPECT_EQ(server.finish(30s), 0) << server.errors();
}
