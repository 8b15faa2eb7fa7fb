// Spelling in quillproof as a user runs it: the built program against the
// real Grammalecte server, with the real nuspell library and dictionary.
#include "cli/RunProgram.hxx"
#include "realserver/GrammalecteServer.hxx"

#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <unistd.h>

namespace
{
namespace fs = std::filesystem;
using quilltest::Invocation;
using quilltest::Outcome;

constexpr char const SENTENCE[] = "Je suis trés contant de vous voire demin matinn.\n";

struct Record
{
    std::string kind;
    int start = 0;
    std::string rule;
    std::string message;
    std::vector<std::string> suggestions;
    int lineColor = 0;
};

std::vector<Record> parseRecords(std::string const& jsonLines)
{
    std::vector<Record> records;
    std::istringstream lines(jsonLines);
    for (std::string line; std::getline(lines, line);)
    {
        boost::property_tree::ptree tree;
        std::istringstream in(line);
        boost::property_tree::read_json(in, tree);
        Record record;
        record.kind = tree.get<std::string>("kind");
        record.start = tree.get<int>("start");
        record.rule = tree.get<std::string>("rule");
        record.message = tree.get<std::string>("message");
        for (auto const& [unused, suggestion] : tree.get_child("suggestions"))
            record.suggestions.push_back(suggestion.get_value<std::string>());
        record.lineColor = tree.get<int>("lineColor");
        records.push_back(record);
    }
    return records;
}

bool has(std::vector<std::string> const& list, std::string const& item)
{
    return std::find(list.begin(), list.end(), item) != list.end();
}

class QuillproofSpellingTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        std::string pattern = (fs::temp_directory_path() / "quillproof-spelling-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        m_dir = pattern;
        write("phrase.txt", SENTENCE);
    }
    void TearDown() override
    {
        std::error_code error;
        fs::remove_all(m_dir, error);
    }

    // quillproof in the test's folder, its user configuration folder inside it.
    Outcome run(std::vector<std::string> arguments, bool withServer = true) const
    {
        if (withServer)
            arguments.insert(arguments.begin(),
                             {"--server", quilltest::GrammalecteServer::shared().baseUrl()});
        Invocation run;
        run.program = QUILLPROOF_PROGRAM;
        run.arguments = std::move(arguments);
        run.directory = m_dir.string();
        run.environment = {{"XDG_CONFIG_HOME", (m_dir / "xdg").string()},
                           {"NO_COLOR", std::nullopt},
                           {"QUILL_LOG", std::nullopt},
                           {"QUILLPROOF_COMPONENT", std::nullopt},
                           {"QUILLPROOF_SPELLING_COMPONENT", std::nullopt}};
        return quilltest::runToEnd(run);
    }
    void write(std::string const& name, std::string const& content) const
    {
        std::ofstream(m_dir / name, std::ios::binary) << content;
    }

    fs::path m_dir;
};
} // namespace

TEST_F(QuillproofSpellingTest, TheUsersSentence_ThreeSpellingRecordsWithTheirCorrections)
{
    Outcome const outcome = run({"--format", "json", "phrase.txt"});
    EXPECT_EQ(1, outcome.status) << outcome.err;
    EXPECT_EQ("", outcome.err);
    std::vector<Record> const records = parseRecords(outcome.out);
    ASSERT_EQ(3u, records.size()) << outcome.out;
    char const* const aCorrections[] = {"très", "demain", "matin"};
    for (std::size_t i = 0; i < records.size(); ++i)
    {
        SCOPED_TRACE(records[i].message);
        EXPECT_EQ("spelling", records[i].kind);
        EXPECT_EQ("spelling", records[i].rule);
        EXPECT_EQ(0xFF0000, records[i].lineColor);
        EXPECT_TRUE(has(records[i].suggestions, aCorrections[i]));
    }
    EXPECT_EQ("Mot inconnu : « trés ».", records[0].message);

    Outcome const human = run({"phrase.txt"});
    EXPECT_EQ("quillproof: 3 errors found\n", human.err);
    EXPECT_NE(std::string::npos,
              human.out.find("phrase.txt:1:9: Mot inconnu : « trés ». [spelling]"))
        << human.out;
}

TEST_F(QuillproofSpellingTest, GrammarAndSpelling_OneListInTextOrder)
{
    write("mixed.txt", "Les enfants sont aller à l’écolle ce matin.\n\nIl est trés content.\n");
    Outcome const outcome = run({"--format", "json", "mixed.txt"});
    EXPECT_EQ(1, outcome.status) << outcome.err;
    std::vector<Record> const records = parseRecords(outcome.out);
    std::vector<std::string> kinds;
    for (Record const& record : records)
        kinds.push_back(record.kind);
    // "aller" (grammar) before "écolle" (spelling); then "trés" (spelling).
    EXPECT_EQ((std::vector<std::string>{"grammar", "spelling", "spelling"}), kinds) << outcome.out;
    ASSERT_EQ(3u, records.size());
    EXPECT_LT(records[0].start, records[1].start);
}

TEST_F(QuillproofSpellingTest, NoSpelling_FlagOrSetting_GrammarOnly)
{
    write("mixed.txt", "Les enfants sont aller à l’écolle ce matin.\n");
    write("settings.toml",
          "[\"org.quillwork.Office.Linguistic\".SpellChecking]\nIsEnabled = false\n");
    Outcome const flag = run({"--no-spelling", "--format", "json", "mixed.txt"});
    Outcome const setting = run({"--config", "settings.toml", "--format", "json", "mixed.txt"});
    EXPECT_EQ(1, flag.status) << flag.err;
    EXPECT_EQ(flag.out, setting.out);
    std::vector<Record> const records = parseRecords(flag.out);
    ASSERT_EQ(1u, records.size()) << flag.out;
    EXPECT_EQ("grammar", records[0].kind);

    Outcome const sentence = run({"--no-spelling", "phrase.txt"});
    EXPECT_EQ(0, sentence.status);
    EXPECT_EQ("quillproof: no errors found\n", sentence.err);
}

TEST_F(QuillproofSpellingTest, AddWord_WritesTheUsersListAndTheWordPasses)
{
    Outcome const added = run({"--add-word", "matinn"}, false);
    EXPECT_EQ(0, added.status) << added.err;
    fs::path const list = m_dir / "xdg" / "quillproof" / "dictionary.txt";
    EXPECT_NE(std::string::npos, added.out.find(list.string())) << added.out;
    std::ifstream in(list);
    std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ("matinn\n", content);

    Outcome const again = run({"--add-word", "matinn"}, false);
    EXPECT_EQ(0, again.status);
    EXPECT_NE(std::string::npos, again.out.find("already listed")) << again.out;

    std::vector<Record> const records = parseRecords(run({"--format", "json", "phrase.txt"}).out);
    EXPECT_EQ(2u, records.size()) << "trés and demin only";

    Outcome const bad = run({"--add-word", "deux mots"}, false);
    EXPECT_EQ(2, bad.status);
    EXPECT_NE(std::string::npos, bad.err.find("no spaces")) << bad.err;
}

TEST_F(QuillproofSpellingTest, PersonalDictionarySetting_NamesAnotherList)
{
    write("mots.txt", "demin\ntrés\n");
    write("settings.toml", "[\"org.quillwork.Office.Linguistic\".SpellChecking]\n"
                           "PersonalDictionary = \"" +
                               (m_dir / "mots.txt").string() + "\"\n");
    std::vector<Record> const records =
        parseRecords(run({"--config", "settings.toml", "--format", "json", "phrase.txt"}).out);
    ASSERT_EQ(1u, records.size());
    EXPECT_EQ("Mot inconnu : « matinn ».", records[0].message);
}

TEST_F(QuillproofSpellingTest, MissingDictionary_OneWarningNamingThePackage_GrammarStillChecked)
{
    fs::create_directory(m_dir / "empty");
    write("settings.toml", "[\"org.quillwork.Office.Linguistic\".SpellChecking.Nuspell]\n"
                           "DictionaryDirectory = \"" +
                               (m_dir / "empty").string() + "\"\n");
    write("mixed.txt", "Les enfants sont aller à l’écolle ce matin.\n\nIl est trés content.\n");
    Outcome const outcome = run({"--config", "settings.toml", "--format", "json", "mixed.txt"});
    EXPECT_EQ(1, outcome.status) << outcome.err;
    std::vector<Record> const records = parseRecords(outcome.out);
    ASSERT_EQ(1u, records.size()) << outcome.out;
    EXPECT_EQ("grammar", records[0].kind);
    std::size_t const warning = outcome.err.find("no spelling dictionary for fr-FR");
    EXPECT_NE(std::string::npos, warning) << outcome.err;
    EXPECT_EQ(std::string::npos, outcome.err.find("no spelling dictionary", warning + 1)) << "once";
    EXPECT_NE(std::string::npos, outcome.err.find("apt-get install hunspell-fr")) << outcome.err;
}
