// `quillproof lsp`'s flags: its own help, the settings flags of a check taken,
// a check's other flags and files refused in the command line's words.
#include "LspCommandLine.hxx"

#include <gtest/gtest.h>

#include <iostream>
#include <sstream>
#include <string>
#include <vector>

using namespace quillproof::lsp;

namespace
{
// What one run of the parser gave: its result, and what it wrote to standard output and standard
// error meanwhile.
struct Parsed
{
    ParsedLspCommandLine result;
    std::string out;
    std::string err;
};

// Runs the parser in this process on `arguments`, with std::cout and std::cerr redirected to
// strings. The vector is taken by value because argv needs writable characters that outlive the
// call.
Parsed parse(std::vector<std::string> arguments)
{
    // Takes the place of argv[0], so {"--help"} becomes argc 2 with the flag at argv[1]. It must
    // come before the pointers are collected, since inserting moves the strings.
    arguments.insert(arguments.begin(), "lsp");
    std::vector<char*> argv;
    for (std::string& argument : arguments)
        argv.push_back(argument.data());
    std::ostringstream out;
    std::ostringstream err;
    // The streams are global to the process: the old buffers must be back before `out` and `err`
    // are destroyed, or later output would go through dangling pointers.
    std::streambuf* const oldOut = std::cout.rdbuf(out.rdbuf());
    std::streambuf* const oldErr = std::cerr.rdbuf(err.rdbuf());
    Parsed parsed{parseLspCommandLine(static_cast<int>(argv.size()), argv.data()), {}, {}};
    std::cout.rdbuf(oldOut);
    std::cerr.rdbuf(oldErr);
    parsed.out = out.str();
    parsed.err = err.str();
    return parsed;
}
} // namespace

TEST(LspCommandLine, Help_SaysWhatItIsAndListsOnlyItsFlags)
{
    Parsed const parsed = parse({"--help"});
    // No command line means there is nothing to run, and exitCode says how to end: 0 after help, 2
    // after a refusal.
    EXPECT_FALSE(parsed.result.commandLine);
    EXPECT_EQ(parsed.result.exitCode, 0);
    for (char const* text :
         {"quillproof lsp", "language server", "--config", "--server", "--option", "--ignore-rule",
          "--locale", "--jobs", "--no-spelling", "--verbose", "Language Server Protocol"})
        EXPECT_NE(parsed.out.find(text), std::string::npos) << text;
    for (char const* text : {"--format", "--watch", "--color", "FILE..."})
        EXPECT_EQ(parsed.out.find(text), std::string::npos) << text;
}

TEST(LspCommandLine, SettingsFlags_AreTaken)
{
    Parsed const parsed =
        parse({"--server", "http://127.0.0.1:1/", "--option", "typo=off", "--ignore-rule",
               "esp_milieu_ligne", "-j", "3", "--no-spelling", "-v"});
    // Fatal on failure, because the next line dereferences the command line.
    ASSERT_TRUE(parsed.result.commandLine) << parsed.err;
    LspCommandLine const& line = *parsed.result.commandLine;
    // The trailing slash of the given URL is dropped.
    EXPECT_EQ(line.settings.server, "http://127.0.0.1:1");
    // "typo=off" is split at the equals sign into the name and false.
    EXPECT_EQ(line.settings.options, (std::vector<std::pair<std::string, bool>>{{"typo", false}}));
    EXPECT_EQ(line.settings.ignoredRules, std::vector<std::string>{"esp_milieu_ligne"});
    EXPECT_EQ(line.settings.jobs, 3u);
    EXPECT_TRUE(line.settings.noSpelling);
    EXPECT_TRUE(line.settings.verbose);
}

TEST(LspCommandLine, OtherFlagsAndFiles_AreRefusedWithTheReason)
{
    struct Case
    {
        std::vector<std::string> arguments;
        // A fragment looked for anywhere in stderr, so the text around it may vary.
        std::string message;
    } const cases[]{
        {{"--format", "json"}, "--format is for checking files, not for the language server"},
        {{"--watch"}, "--watch is for checking files"},
        {{"--input=markdown"}, "--input is for checking files"},
        {{"notes.md"}, "takes no files (got \"notes.md\")"},
        {{"--frobnicate"}, "unknown flag --frobnicate"},
        {{"--jobs", "0"}, "--jobs must be a whole number from 1 to 32 (got \"0\")"},
        {{"--server", "127.0.0.1"}, "--server must be a URL starting with http:// or https://"},
        {{"--option", "nope=on"}, "unknown option name \"nope\""},
        {{"--config"}, "--config needs a value"},
    };
    for (Case const& c : cases)
    {
        Parsed const parsed = parse(c.arguments);
        EXPECT_FALSE(parsed.result.commandLine) << c.message;
        EXPECT_EQ(parsed.result.exitCode, 2) << c.message;
        // Whatever the reason, a refusal opens with the command's name and points to its help.
        EXPECT_TRUE(parsed.err.starts_with("quillproof lsp: ")) << parsed.err;
        EXPECT_NE(parsed.err.find(c.message), std::string::npos) << parsed.err;
        EXPECT_NE(parsed.err.find("see quillproof lsp --help"), std::string::npos) << parsed.err;
    }
}
