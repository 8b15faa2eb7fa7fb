/*
 * Turns the arguments of "quillproof lsp" into either filled settings or an exit status with
 * nothing to run. CLI11 parses first and sets aside what it does not recognise; those leftovers
 * are then judged here, and the settings reader finishes last. A parse or usage error thrown on
 * the way becomes a message on stderr with status 2, while help and version requests end with
 * status 0.
 */
#include "LspCommandLine.hxx"

#include "text/TerminalSafe.hxx"

#include <CLI/CLI.hpp>

#include <iostream>

namespace quillproof::lsp
{
namespace
{
constexpr int USAGE_ERROR = 2;

// A check's flags that mean nothing here, with the reason given.
constexpr std::pair<std::string_view, std::string_view> aCheckOnlyFlags[]{
    {"--format", "the editor shows the results"},
    {"--color", "the editor shows the results"},
    {"--watch", "the editor sends every change"},
    {"--list-options", "run quillproof --list-options"},
    {"--check-server", "run quillproof --check-server"},
    {"--input", "the editor names each document's language"},
    {"--keep-line-breaks", "the editor's positions need the text as it is"},
};

ParsedLspCommandLine usageFailure(std::string const& message)
{
    // The message can quote an argument as it was typed, hence terminalSafe. It goes to stderr
    // because standard output carries the protocol.
    std::cerr << "quillproof lsp: " << terminalSafe(message) << "\nsee quillproof lsp --help\n";
    return ParsedLspCommandLine{std::nullopt, USAGE_ERROR};
}

// The first argument that is a check's flag or a file, told in words.
std::string irrelevantArgument(std::vector<std::string> const& remaining)
{
    // The first match in command-line order wins, so "--format json" is explained as a flag before
    // "json" could be taken for a file.
    for (std::string const& argument : remaining)
    {
        // "--format=json" is compared as "--format"; without a "=", find gives npos and substr
        // keeps the whole argument.
        std::string_view const flag = std::string_view(argument).substr(0, argument.find('='));
        for (auto const& [name, reason] : aCheckOnlyFlags)
            if (flag == name)
                return std::string(name) + " is for checking files, not for the language server (" +
                       std::string(reason) + ")";
        if (argument != "--" && !argument.starts_with('-'))
            return "takes no files (got " + inQuotes(argument) +
                   "); the editor sends the documents";
    }
    // The caller takes an empty string as no problem, so this must be empty when nothing was left
    // over.
    return unknownFlags(remaining);
}

std::string const FOOTER =
    R"(The editor starts it and speaks the Language Server Protocol with it over
standard input and output; it checks the plaintext, markdown and latex
documents the editor opens (others by their file name's extension) and shows
the mistakes as diagnostics, with quick fixes and "fix all".

Settings come from --config FILE, else ./quillproof.toml, else
$XDG_CONFIG_HOME/quillproof/quillproof.toml; the flags above override them,
and the editor's settings ("quillproof": server, options, spelling,
ignoredRules, severity, debounce, fixRules, fixAllSingle) override both.
Without a server address it starts a private grammalecte-server, stopped
when the editor goes away.

Exit status: 0 after the editor's shutdown and exit, 1 when the editor went
away without them, 2 for a usage, settings or library failure.)";
} // namespace

ParsedLspCommandLine parseLspCommandLine(int argc, char** argv)
{
    LspCommandLine result;

    CLI::App app("Checks French in your editor: a language server over the Grammalecte checker.",
                 "quillproof lsp");
    app.footer(FOOTER);
    // Unknown and irrelevant arguments are reported below, in words of our own.
    app.allow_extras();
    // Must come before the flags are added, since CLI11 copies these defaults into each option as
    // it is created. A repeated option then takes its last value instead of failing.
    app.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
    app.set_version_flag("--version", std::string("quillproof ") + QUILLPROOF_VERSION);
    SettingsFlagsReader settings(
        app, result.settings,
        {.locale = "Language of the documents (fr: the first French variant served)",
         .noSpelling = "Report grammar only, not spelling",
         .verbose = "Say what the server does (on stderr and in the editor's log)"});

    try
    {
        app.parse(argc, argv);
        if (std::string const problem = irrelevantArgument(app.remaining()); !problem.empty())
            throw UsageError(problem);
        settings.finish();
    }
    catch (CLI::ParseError const& error)
    {
        // CLI11 also throws for --help and --version, with exit code 0; app.exit prints their
        // text.
        if (error.get_exit_code() == 0)
            return ParsedLspCommandLine{std::nullopt, app.exit(error)};
        // The cast gives null for every parse error but a wrong number of arguments.
        return usageFailure(
            describeFlagError(error.what(), dynamic_cast<CLI::ArgumentMismatch const*>(&error)));
    }
    catch (UsageError const& error)
    {
        return usageFailure(error.what());
    }
    return ParsedLspCommandLine{std::move(result), 0};
}
} // namespace quillproof::lsp
