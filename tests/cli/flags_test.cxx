// The built quillproof's answers to command lines it cannot take, its
// --help, and the manual page beside it: none of them needs a server.
#include "cli/RunProgram.hxx"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>

namespace
{
using quilltest::Invocation;
using quilltest::Outcome;

Outcome run(std::vector<std::string> arguments)
{
    Invocation invocation;
    invocation.program = QUILLPROOF_PROGRAM;
    invocation.arguments = std::move(arguments);
    invocation.directory = std::filesystem::temp_directory_path().string();
    invocation.environment = {{"XDG_CONFIG_HOME", "/nonexistent"},
                              {"QUILL_LOG", std::nullopt},
                              {"QUILLPROOF_COMPONENT", std::nullopt}};
    return quilltest::runToEnd(invocation);
}

TEST(Flags, BadValues_OneLineInTheUsersWordsAndExit2)
{
    struct Case
    {
        std::vector<std::string> arguments;
        std::string message;
    };
    Case const cases[] = {
        {{"--format", "xml"}, "--format must be human, gnu or json (got \"xml\")"},
        {{"--jobs", "0"}, "--jobs must be a whole number from 1 to 32 (got \"0\")"},
        {{"-j", "33"}, "--jobs must be a whole number from 1 to 32 (got \"33\")"},
        {{"--jobs", "2x"}, "--jobs must be a whole number from 1 to 32 (got \"2x\")"},
        {{"--color", "maybe"}, "--color must be auto, always or never (got \"maybe\")"},
        {{"--option", "typo=maybe"}, "--option must be NAME=on or NAME=off (got \"typo=maybe\")"},
        {{"--option", "typo"}, "--option must be NAME=on or NAME=off (got \"typo\")"},
        {{"--no-such-flag", "a.txt"}, "unknown flag --no-such-flag"},
        {{"-x", "--nope"}, "unknown flags -x, --nope"},
        {{"a.txt", "--format"}, "--format needs a value"},
        {{"--server", "127.0.0.1:8080"},
         "--server must be a URL starting with http:// or https:// (got \"127.0.0.1:8080\")"},
        {{"--server", "http://"},
         "--server must name a host after http:// or https:// (got \"http://\")"},
        {{"--server", "https:///gc"},
         "--server must name a host after http:// or https:// (got \"https:///gc\")"},
        {{"--watch"}, "--watch needs files to watch, not standard input"},
        {{"--fix-rule", "typo_x", "a.txt"}, "--fix-rule needs --fix or --diff"},
        {{"--fix-all-single", "a.txt"}, "--fix-all-single needs --fix or --diff"},
        {{"--fix", "--watch", "a.txt"}, "--fix and --watch cannot go together"},
    };
    for (Case const& c : cases)
    {
        SCOPED_TRACE(c.arguments.front());
        Outcome const outcome = run(c.arguments);
        EXPECT_EQ(outcome.status, 2);
        EXPECT_EQ(outcome.err, "quillproof: " + c.message + "\nsee quillproof --help\n");
        EXPECT_EQ(outcome.out, "");
    }
}

TEST(Flags, UnknownOptionName_ListsTheNames)
{
    Outcome const outcome = run({"--option", "grammar=off"});
    EXPECT_EQ(outcome.status, 2);
    EXPECT_TRUE(outcome.err.starts_with(
        "quillproof: unknown option name \"grammar\" in --option grammar=off; the names are: "
        "typo apos eepi "))
        << outcome.err;
    EXPECT_TRUE(outcome.err.ends_with(" date mc\nsee quillproof --help\n")) << outcome.err;
}

TEST(Flags, ValuesInAnyCaseAndRepeatedFlags_Accepted)
{
    // An unreachable server: the program got as far as asking it.
    Outcome const outcome =
        run({"--format", "JSON", "--format", "gnu", "--color", "Never", "--jobs", "1", "--jobs",
             "4", "--check-server", "--server", "http://127.0.0.1:9"});
    EXPECT_EQ(outcome.status, 1) << outcome.err;
    EXPECT_EQ(outcome.out, "http://127.0.0.1:9: not reachable\n");
}

TEST(Flags, Help_ListsEveryExitStatus)
{
    Outcome const outcome = run({"--help"});
    EXPECT_EQ(outcome.status, 0);
    for (char const* line : {"\n  0    no error found\n", "\n  1    errors found",
                             "\n  2    usage, settings", "\n  129  ended by SIGHUP\n",
                             "\n  130  ended by Ctrl-C (SIGINT)\n", "\n  143  ended by SIGTERM\n"})
        EXPECT_NE(outcome.out.find(line), std::string::npos) << line;
}

// The flags a text names: long ones (--fix-rule) and, with `shortToo`, one
// letter after a lone dash at the start of a word (-j).
std::set<std::string> flagsIn(std::string const& text, bool shortToo)
{
    std::regex const flag(shortToo ? R"((^|[\s,\[(])(--[a-z][a-z-]*[a-z]|-[a-zA-Z])\b)"
                                   : R"((^|[\s,\[(])(--[a-z][a-z-]*[a-z])\b)");
    std::set<std::string> found;
    for (std::sregex_iterator it(text.begin(), text.end(), flag), end; it != end; ++it)
        found.insert((*it)[2]);
    return found;
}

// The manual page's source as its reader sees the words: "\-" is a dash.
std::string manualText()
{
    std::ifstream in(QUILL_MANUAL);
    std::ostringstream source;
    source << in.rdbuf();
    std::string text = std::regex_replace(source.str(), std::regex(R"(\\-)"), "-");
    // Font changes glue words to what is around them: ".BR \-\-x ," and "\fB\-\-x\fR".
    text = std::regex_replace(text, std::regex(R"(\\f[BIRP])"), " ");
    return std::regex_replace(text, std::regex("\""), " ");
}

TEST(Flags, Manual_NamesEveryFlagOfBothHelpsAndNoOther)
{
    std::string const manual = manualText();
    ASSERT_FALSE(manual.empty()) << QUILL_MANUAL;
    std::set<std::string> const described = flagsIn(manual, true);

    std::set<std::string> helped;
    for (auto const& arguments :
         {std::vector<std::string>{"--help"}, std::vector<std::string>{"lsp", "--help"}})
    {
        Outcome const outcome = run(arguments);
        ASSERT_EQ(outcome.status, 0) << outcome.err;
        std::set<std::string> const flags = flagsIn(outcome.out, true);
        EXPECT_TRUE(flags.contains("--config")) << outcome.out; // the help was read
        for (std::string const& flag : flags)
            EXPECT_TRUE(described.contains(flag))
                << flag << " (" << arguments.front() << ") is not in the manual page";
        helped.insert(flags.begin(), flags.end());
    }
    // A long flag the manual names that neither help knows is stale, but for
    // the arguments it quotes of the server program it runs.
    for (std::string const& flag : flagsIn(manual, false))
        EXPECT_TRUE(helped.contains(flag)) << flag << " is in the manual page but in no --help";
}
} // namespace
