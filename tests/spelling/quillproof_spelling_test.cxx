// Spelling in quillproof as a user runs it: the built program against the
// real Grammalecte server, with the real nuspell library and dictionary.
#include "cli/RunProgram.hxx"
#include "realserver/GrammalecteServer.hxx"

#include "support/TemporaryFolder.hxx"
#include "support/TextFiles.hxx"

#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <unistd.h>

using quilltest::countOf;

namespace
{
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using quilltest::Invocation;
using quilltest::Outcome;

// Runs the built program on small French texts and checks its exit status, its output and what it
// leaves on disk. Each test gets its own temporary folder with this sentence in phrase.txt, adds
// further texts or settings with write(), and mostly goes through run(), which puts the server's
// address in front of the arguments. JSON output is turned into records by parseRecords(), while
// the readable formats are compared as text. Throughout, status 0 means nothing to report, 1 that
// errors were found in a text, and 2 that the arguments or the word list could not be used.
constexpr char const SENTENCE[] = "Je suis trés contant de vous voire demin matinn.\n";

// Holds only the fields that several tests compare. A test that needs another one, such as
// probableName, reads the JSON itself.
struct Record
{
    std::string kind;
    int start = 0;
    std::string rule;
    std::string message;
    std::vector<std::string> suggestions;
    int lineColor = 0;
};

// Expects one JSON object a line and keeps the order of the output, which the tests rely on. Empty
// output gives no records. A line that is not JSON, or that lacks one of the keys, throws and so
// fails the test.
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
        // A JSON array becomes children with empty keys in a property tree, so only the values are
        // of use.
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
    void SetUp() override { write("phrase.txt", SENTENCE); }

    // quillproof in the test's folder, its user configuration folder inside it.
    Outcome run(std::vector<std::string> arguments, bool withServer = true) const
    {
        return quilltest::runToEnd(invocation(std::move(arguments), withServer));
    }
    // Separate from run() so that a test can change the environment before the start, or keep the
    // program running as the watch test does.
    Invocation invocation(std::vector<std::string> arguments, bool withServer = true) const
    {
        // The option goes in front, so a test's own arguments keep their order. Tests pass false
        // where the program is to finish without a server: adding words only, or refusing its
        // arguments.
        if (withServer)
            arguments.insert(arguments.begin(),
                             {"--server", quilltest::GrammalecteServer::shared().baseUrl()});
        return quilltest::userInvocation(QUILLPROOF_PROGRAM, m_dir.string(), std::move(arguments));
    }
    void write(std::string const& name, std::string const& content) const
    {
        // The stream is a temporary and closes at the end of the statement, so the whole content
        // is on disk before the program starts. Binary mode keeps the bytes as given.
        std::ofstream(m_dir / name, std::ios::binary) << content;
    }

    quilltest::TemporaryFolder const m_folder;
    // Refers to the path inside m_folder, so m_folder has to stay declared before it: members are
    // initialized in the order of declaration.
    fs::path const& m_dir = m_folder.path();
};
} // namespace

TEST_F(QuillproofSpellingTest, TheUsersSentence_ThreeSpellingRecordsWithTheirCorrections)
{
    Outcome const outcome = run({"--format", "json", "phrase.txt"});
    EXPECT_EQ(1, outcome.status) << outcome.err;
    EXPECT_EQ("", outcome.err);
    std::vector<Record> const records = parseRecords(outcome.out);
    // Must stop the test on another count, because the loop below uses the record's index for
    // aCorrections, which has three entries. The words "contant" and "voire" are wrong here but
    // exist in French, so spelling passes them.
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

    // Without a format the findings go to standard output and the summary to standard error; the
    // JSON run above left standard error empty. Columns count from 1: "Je suis " takes eight
    // characters, so the word starts at 9.
    Outcome const human = run({"phrase.txt"});
    EXPECT_EQ("quillproof: 3 errors found\n", human.err);
    EXPECT_NE(std::string::npos,
              human.out.find("phrase.txt:1:9: Mot inconnu : « trés ». [spelling]"))
        << human.out;
}

TEST_F(QuillproofSpellingTest, GrammarAndSpelling_OneListInTextOrder)
{
    // The two checkers find their errors separately, so the order of the kinds shows that their
    // results are merged by place and not listed one checker after the other.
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

// A word the grammar reports as it is ("Accentuez les majuscules") is not
// reported again as unknown; one it does not report is, and is no name.
TEST_F(QuillproofSpellingTest, WordTheGrammarReports_NotReportedTwice)
{
    // Starts count characters from 0, not bytes: "Ecole" is at 0, "Etat" at 24, just after the
    // apostrophe, and "Elève" at 32. In bytes the accent and the curly apostrophe before "Etat"
    // would move it further on.
    write("majuscules.txt", "Ecole fermée. Il a vu l’Etat et Elève.\n");
    Outcome const outcome = run({"--format", "json", "majuscules.txt"});
    std::vector<Record> const records = parseRecords(outcome.out);
    std::vector<std::pair<std::string, int>> reported;
    for (Record const& record : records)
        reported.emplace_back(record.kind, record.start);
    EXPECT_EQ((std::vector<std::pair<std::string, int>>{
                  {"grammar", 0}, {"grammar", 24}, {"spelling", 32}}),
              reported)
        << outcome.out;
    EXPECT_EQ(std::string::npos, outcome.out.find("nom propre")) << outcome.out;
}

TEST_F(QuillproofSpellingTest, NoSpelling_FlagOrSetting_GrammarOnly)
{
    write("mixed.txt", "Les enfants sont aller à l’écolle ce matin.\n");
    // The quotes in the table's name make the dotted part one key; without them TOML would read
    // four nested tables.
    write("settings.toml",
          "[\"org.quillwork.Office.Linguistic\".SpellChecking]\nIsEnabled = false\n");
    Outcome const flag = run({"--no-spelling", "--format", "json", "mixed.txt"});
    Outcome const setting = run({"--config", "settings.toml", "--format", "json", "mixed.txt"});
    EXPECT_EQ(1, flag.status) << flag.err;
    // The flag and the setting must give the same bytes, so it is enough to look into the records
    // of one of them below.
    EXPECT_EQ(flag.out, setting.out);
    std::vector<Record> const records = parseRecords(flag.out);
    ASSERT_EQ(1u, records.size()) << flag.out;
    EXPECT_EQ("grammar", records[0].kind);

    // All that is reported in this sentence comes from spelling, so with spelling off the run ends
    // with status 0.
    Outcome const sentence = run({"--no-spelling", "phrase.txt"});
    EXPECT_EQ(0, sentence.status);
    EXPECT_EQ("quillproof: no errors found\n", sentence.err);
}

TEST_F(QuillproofSpellingTest, AddWord_WritesTheUsersListAndTheWordPasses)
{
    Outcome const added = run({"--add-word", "matinn"}, false);
    EXPECT_EQ(0, added.status) << added.err;
    // The test's configuration folder is "xdg" inside its own folder, so the list of whoever runs
    // the tests is not touched.
    fs::path const list = m_dir / "xdg" / "quillproof" / "dictionary.txt";
    EXPECT_EQ("added \"matinn\" to " + list.string() + "\n", added.out);
    EXPECT_EQ("", added.err);
    std::ifstream in(list);
    std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ("matinn\n", content);

    // Adding a listed word is no error: the status stays 0 and only the message differs. The final
    // comparison of the file shows that no second line was written.
    Outcome const again = run({"--add-word", "matinn"}, false);
    EXPECT_EQ(0, again.status);
    EXPECT_EQ("\"matinn\" is already in " + list.string() + "\n", again.out);

    std::vector<Record> const records = parseRecords(run({"--format", "json", "phrase.txt"}).out);
    EXPECT_EQ(2u, records.size()) << "trés and demin only";

    // Words first, then the files named with them are checked.
    Outcome const andCheck = run({"--add-word", "demin", "--format", "json", "phrase.txt"});
    EXPECT_EQ(1, andCheck.status) << andCheck.err;
    EXPECT_TRUE(andCheck.out.starts_with("added \"demin\" to ")) << andCheck.out;
    // Counted in the raw text, because the "added" line comes before the JSON and parseRecords()
    // would throw on it. By now both "matinn" and "demin" are listed, which leaves one unknown
    // word.
    EXPECT_EQ(1u, countOf(andCheck.out, "\"kind\":\"spelling\"")) << "trés only";

    struct Refused
    {
        char const* word;
        char const* reason;
    };
    // The reasons are matched as parts of the message, so each word has to be refused for its own
    // fault. The last one ends in a Latin-1 é, a byte that cannot end a UTF-8 text.
    for (Refused const c : {Refused{"deux mots", "a space"}, Refused{"", "it is empty"},
                            Refused{"#mot", "starts with #"}, Refused{"caf\xE9", "not UTF-8"}})
    {
        SCOPED_TRACE(c.word);
        Outcome const bad = run({"--add-word", c.word}, false);
        EXPECT_EQ(2, bad.status);
        EXPECT_TRUE(bad.err.starts_with("quillproof: --add-word takes one word: ")) << bad.err;
        EXPECT_NE(std::string::npos, bad.err.find(c.reason)) << bad.err;
    }
    // Read again after the refusals: the list must still hold just the two words that were
    // accepted.
    std::ifstream after(list);
    std::string kept((std::istreambuf_iterator<char>(after)), std::istreambuf_iterator<char>());
    EXPECT_EQ("matinn\ndemin\n", kept);
}

TEST_F(QuillproofSpellingTest, AddWord_FileThatCannotBeWritten_Exits2NamingIt)
{
    // A folder in the file's place stops the write for every user; file permissions would not stop
    // root.
    fs::create_directories(m_dir / "xdg" / "quillproof" / "dictionary.txt");
    Outcome const outcome = run({"--add-word", "matinn"}, false);
    EXPECT_EQ(2, outcome.status);
    EXPECT_EQ("", outcome.out);
    EXPECT_NE(std::string::npos, outcome.err.find("dictionary.txt")) << outcome.err;
}

TEST_F(QuillproofSpellingTest, PersonalDictionarySetting_NamesAnotherList)
{
    // Two of the sentence's three unknown words are in this list, so exactly "matinn" remains if
    // the setting is followed.
    write("mots.txt", "demin\ntrés\n");
    write("settings.toml", "[\"org.quillwork.Office.Linguistic\".SpellChecking]\n"
                           "PersonalDictionary = \"" +
                               (m_dir / "mots.txt").string() + "\"\n");
    std::vector<Record> const records =
        parseRecords(run({"--config", "settings.toml", "--format", "json", "phrase.txt"}).out);
    ASSERT_EQ(1u, records.size());
    EXPECT_EQ("Mot inconnu : « matinn ».", records[0].message);
}

// The reform's spellings: both pass by default; the flag or the setting asks
// for one; a variant that is none of the three is a usage error.
TEST_F(QuillproofSpellingTest, SpellingVariant_BothByDefault_OneWithTheFlagOrTheSetting)
{
    write("reforme.txt", "Il faut connaitre le maitre et connaître le maître.\n");
    write("classical.toml", "[\"org.quillwork.Office.Linguistic\".SpellChecking]\n"
                            "Variant = \"classical\"\n");
    // Each row gives the arguments and the words they should leave flagged, in text order. The
    // text has both spellings of two words, so asking for one variant flags the other's pair.
    // "Reformed" shows that capitals do not matter, and the last row that the flag wins over the
    // setting.
    struct Case
    {
        std::vector<std::string> arguments;
        std::vector<std::string> flagged;
    } const aCases[] = {
        {{}, {}},
        {{"--spelling-variant", "classical"}, {"connaitre", "maitre"}},
        {{"--spelling-variant", "Reformed"}, {"connaître", "maître"}},
        {{"--config", "classical.toml"}, {"connaitre", "maitre"}},
        {{"--config", "classical.toml", "--spelling-variant", "both"}, {}},
    };
    for (Case const& c : aCases)
    {
        SCOPED_TRACE(::testing::PrintToString(c.arguments));
        std::vector<std::string> arguments = c.arguments;
        arguments.insert(arguments.end(), {"--format", "json", "reforme.txt"});
        Outcome const outcome = run(arguments);
        EXPECT_EQ("", outcome.err);
        std::vector<std::string> flagged;
        // Cuts the fixed beginning and end off the message, so "Mot inconnu : « maitre »." gives
        // "maitre". The sizes and substr all count bytes, so the characters longer than one byte
        // do no harm.
        for (Record const& record : parseRecords(outcome.out))
            if (record.kind == "spelling")
                flagged.push_back(record.message.substr(std::string("Mot inconnu : « ").size(),
                                                        record.message.size() -
                                                            std::string("Mot inconnu : « ").size() -
                                                            std::string(" ».").size()));
        EXPECT_EQ(c.flagged, flagged);
    }
    // The message has to repeat the refused value, so that the user sees which argument was meant.
    Outcome const bad = run({"--spelling-variant", "1990", "reforme.txt"}, false);
    EXPECT_EQ(2, bad.status);
    EXPECT_NE(std::string::npos,
              bad.err.find("--spelling-variant must be both, classical or reformed (got \"1990\")"))
        << bad.err;
}

// A name inside a sentence is told as one, with nothing to correct it into;
// a foreign compound is one record; a known one none.
TEST_F(QuillproofSpellingTest, NamesAndCompounds_AsAWriterReadsThem)
{
    // The capital of "Murdock" proves nothing at the start of a sentence, so it is an ordinary
    // unknown word; "Knoppix" stands inside and is told as a name. "apt-get" must come as one
    // record, not as "apt" and "get".
    write("noms.txt", "Murdock a installé Knoppix avec apt-get et le wi-fi.\n");
    Outcome const outcome = run({"--format", "json", "noms.txt"});
    std::vector<std::string> messages;
    std::size_t names = 0;
    std::istringstream lines(outcome.out);
    for (std::string line; std::getline(lines, line);)
    {
        boost::property_tree::ptree tree;
        std::istringstream in(line);
        boost::property_tree::read_json(in, tree);
        if (tree.get<std::string>("kind") != "spelling")
            continue;
        messages.push_back(tree.get<std::string>("message"));
        // The key may be absent, which counts as false; the count after the loop then makes sure
        // that it was set exactly once.
        if (tree.get<bool>("probableName", false))
        {
            ++names;
            EXPECT_TRUE(tree.get_child("suggestions").empty()) << line;
        }
    }
    EXPECT_EQ((std::vector<std::string>{"Mot inconnu : « Murdock ».",
                                        "Mot inconnu, sans doute un nom propre : « Knoppix ».",
                                        "Mot inconnu : « apt-get »."}),
              messages)
        << outcome.out;
    EXPECT_EQ(1u, names) << "Murdock starts the sentence";
}

// English in a French text: flagged, with a hint in the summary, once; the
// extra dictionary, by flag or setting, lets it pass.
TEST_F(QuillproofSpellingTest, ExtraDictionary_EnglishPasses_HintedWhenItWouldHelp)
{
    write("faq.txt", "La branche testing reste unstable ; la release stable attend les users.\n\n"
                     "Lisez the manual et la mailing list avant de poster.\n");
    write("english.toml", "[spelling]\nextra-dictionaries = [\"en_US\"]\n");
    Outcome const without = run({"faq.txt"});
    EXPECT_EQ(1, without.status);
    // Compared with the end of standard error, so the hint has to be the last line, after the
    // summary. The line end in front shows that it starts a line of its own.
    EXPECT_TRUE(without.err.ends_with(
        "\nquillproof: 7 unknown words are English; --extra-dictionary en_US (or "
        "extra-dictionaries = [\"en_US\"] under [spelling] in the settings) lets them pass\n"))
        << without.err;

    for (std::vector<std::string> const& arguments :
         {std::vector<std::string>{"--extra-dictionary", "en_US"},
          std::vector<std::string>{"--config", "english.toml"}})
    {
        SCOPED_TRACE(arguments[0]);
        std::vector<std::string> all = arguments;
        all.insert(all.end(), {"--format", "json", "faq.txt"});
        Outcome const with = run(all);
        // None at all may remain: the English words pass and the French ones still do, so the
        // extra dictionary works beside the French one and does not replace it.
        EXPECT_EQ(0u, countOf(with.out, "\"kind\":\"spelling\"")) << with.out;
        EXPECT_EQ("", with.err);
    }

    Outcome const few = run({"phrase.txt"});
    EXPECT_EQ(std::string::npos, few.err.find("English")) << "no English here: no hint";
    // The option takes a name, not a path, so a value with folders in it is refused as a usage
    // error.
    Outcome const bad = run({"--extra-dictionary", "../en_US", "faq.txt"}, false);
    EXPECT_EQ(2, bad.status);
    EXPECT_NE(std::string::npos, bad.err.find("--extra-dictionary takes a dictionary's name"))
        << bad.err;
}

TEST_F(QuillproofSpellingTest, MissingDictionary_OneWarningNamingThePackage_GrammarStillChecked)
{
    // Pointing the setting at an empty folder hides any dictionary installed on the machine, so
    // the result does not depend on it.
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
    // Both paragraphs have a misspelling, yet the warning may come only once. The search goes on
    // one character after the first hit; if there was none, npos + 1 wraps to 0 and the whole text
    // is searched.
    EXPECT_EQ(std::string::npos, outcome.err.find("no spelling dictionary", warning + 1)) << "once";
    EXPECT_NE(std::string::npos, outcome.err.find("apt-get install hunspell-fr")) << outcome.err;
}

TEST_F(QuillproofSpellingTest, SpellingLibraryThatCannotLoad_OneWarning_GrammarStillChecked)
{
    write("mixed.txt", "Les enfants sont aller à l’écolle ce matin.\n");
    Invocation broken = invocation({"--format", "json", "mixed.txt"});
    // Names a library file that does not exist, so loading fails while the grammar server stays
    // reachable.
    broken.environment["QUILLPROOF_SPELLING_COMPONENT"] = (m_dir / "missing.so").string();
    Outcome const outcome = quilltest::runToEnd(broken);
    EXPECT_EQ(1, outcome.status) << outcome.err;
    std::vector<Record> const records = parseRecords(outcome.out);
    ASSERT_EQ(1u, records.size()) << outcome.out;
    EXPECT_EQ("grammar", records[0].kind);
    // One line end in all of standard error means that the warning is the only thing written
    // there.
    EXPECT_EQ(1u, countOf(outcome.err, "\n")) << outcome.err;
    EXPECT_TRUE(outcome.err.starts_with("quillproof: warning: cannot load the checker library " +
                                        (m_dir / "missing.so").string()))
        << outcome.err;
    EXPECT_NE(std::string::npos, outcome.err.find("; spelling is not checked\n")) << outcome.err;
}

// The Markdown reader leaves out code, HTML and URLs; only the prose's
// misspelling is told, at its place in the source.
TEST_F(QuillproofSpellingTest, Markdown_CodeHtmlAndUrlsNotChecked_ProseAtItsSourcePlace)
{
    write("notes.md", "# Notes de version\n"
                      "\n"
                      "Le mot `matinn` est du code, comme <span title=\"demin\">ceci</span>.\n"
                      "<!-- demin -->\n"
                      "\n"
                      "```sh\n"
                      "demin --matinn\n"
                      "```\n"
                      "\n"
                      "    demin matinn\n"
                      "\n"
                      "<div class=\"demin\">\n"
                      "matinn\n"
                      "</div>\n"
                      "\n"
                      "Voir <https://exemple.fr/matinn> ou [le site](https://exemple.fr/demin).\n"
                      "\n"
                      "Il est **trés** content.\n");
    Outcome const outcome = run({"--format", "gnu", "notes.md"});
    EXPECT_EQ(1, outcome.status) << outcome.err;
    // The whole output is compared, which proves at once the place of this error and the absence
    // of others.
    EXPECT_EQ("notes.md:18:10: Mot inconnu : « trés ». [spelling]\n", outcome.out);
}

TEST_F(QuillproofSpellingTest, Watch_SpellingSwitchedInTheSettings_ChecksAgain)
{
    auto const settings = [&](bool spelling)
    {
        // Written to a new file and renamed over the old one, as editors save.
        write("settings.toml.new", "[\"org.quillwork.Office.Linguistic\".SpellChecking]\n"
                                   "IsEnabled = " +
                                       std::string(spelling ? "true" : "false") + "\n");
        // The rename replaces the file in one step, so the watching program cannot read
        // half-written settings.
        fs::rename(m_dir / "settings.toml.new", m_dir / "settings.toml");
    };
    // Has to come before the start, so that the first round already runs with spelling off.
    settings(false);
    quilltest::RunningProgram watch(
        invocation({"--watch", "--config", "settings.toml", "--format", "gnu", "phrase.txt"}));
    // This text ends a round of checking. Each change of the settings waits for it, as otherwise
    // two changes could fall into one round.
    ASSERT_TRUE(watch.readUntil("watching for changes", 20s)) << watch.allOutput();
    EXPECT_EQ(0u, countOf(watch.takeOutput(), "[spelling]"));

    settings(true);
    ASSERT_TRUE(watch.readUntil("watching for changes", 20s)) << watch.allOutput();
    // Taking the output after each round keeps the counts apart: three spelling lines here and
    // none in the next round, not a running total.
    std::string const on = watch.takeOutput();
    EXPECT_NE(std::string::npos, on.find("the settings changed; checking again")) << on;
    EXPECT_EQ(3u, countOf(on, "[spelling]")) << on;

    settings(false);
    ASSERT_TRUE(watch.readUntil("watching for changes", 20s)) << watch.allOutput();
    std::string const off = watch.takeOutput();
    EXPECT_NE(std::string::npos, off.find("the settings changed; checking again")) << off;
    EXPECT_EQ(0u, countOf(off, "[spelling]")) << off;

    watch.signal(SIGTERM);
    // 143 is 128 + 15, the usual status for a program ended by SIGTERM.
    EXPECT_EQ(143, watch.wait(10s));
}

// A second run takes its spelling from the result store: the same records,
// the same English hint, as the first run computed them.
TEST_F(QuillproofSpellingTest, SecondRun_SpellingFromTheStore_SameOutput)
{
    // Holds English words and a French misspelling, so the stored results have to bring back both
    // the records and what the hint is counted from.
    write("faq.txt",
          "La branche testing reste unstable ; la release stable attend les users.\n\n"
          "Lisez the manual et la mailing list avant de poster. Je suis trés contant.\n");
    Outcome const first = run({"--format", "json", "faq.txt"});
    ASSERT_EQ(1, first.status) << first.err;
    // Without a store on disk, equal outputs would only show that the program computes the same
    // thing twice.
    ASSERT_TRUE(fs::exists(m_dir / "cache" / "quillproof" / "results.sqlite"));
    Outcome const second = run({"--format", "json", "faq.txt"});
    EXPECT_EQ(first.out, second.out);
    EXPECT_EQ(first.err, second.err);
    EXPECT_NE(std::string::npos, second.err.find("unknown words are English")) << second.err;
    // A run that bypasses the store must agree too, so what was stored is what a new check finds.
    Outcome const fresh = run({"--no-cache", "--format", "json", "faq.txt"});
    EXPECT_EQ(fresh.out, second.out);
}
