/*
 * Turns the program's arguments into a ParsedCommandLine: either a filled CommandLine, or none and
 * the exit status to end with. CLI11 first stores the values in the result and a few local
 * strings; only after the parse are names turned into enum values and combinations of flags
 * checked. The first thing found wrong ends this with an exception, and the two catch blocks turn
 * it into one message on stderr and status 2. Help and version requests take the same way out, but
 * with status 0.
 */
#include "CommandLine.hxx"

#include "SettingsFlags.hxx"
#include "session/FlagValues.hxx"
#include "spelling/PersonalDictionary.hxx"
#include "text/TerminalSafe.hxx"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cctype>
#include <iostream>
#include <stdexcept>

namespace quillproof
{
namespace
{
// Has to agree with FAILURE in CheckCommand.hxx and with the exit status table in FOOTER.
constexpr int USAGE_ERROR = 2;

std::string lowerCase(std::string text)
{
    // std::tolower is undefined for negative values, which the bytes of a UTF-8 letter such as "é"
    // can be where char is signed; hence the cast.
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// The value of `flag` among `choices` (their names in the order said), any case.
template <typename T>
T choiceOf(std::string_view flag, std::string const& text,
           std::vector<std::pair<std::string_view, T>> const& choices)
{
    // Only the user's text is lowered, so the names in `choices` must be lower case: "JSON" finds
    // "json", but a choice named "Json" would never match.
    std::string const wanted = lowerCase(text);
    std::string names;
    for (std::size_t i = 0; i < choices.size(); ++i)
    {
        if (choices[i].first == wanted)
            return choices[i].second;
        // The separator goes before each name: nothing before the first, " or " before the last, a
        // comma otherwise. Three choices give "human, gnu or json".
        names += i == 0 ? "" : i + 1 == choices.size() ? " or " : ", ";
        names += choices[i].first;
    }
    throw UsageError(std::string(flag) + " must be " + names + " (got " + inQuotes(text) + ")");
}

// CLI11's own errors that remain: a flag's value left out, mostly.
std::string describe(CLI::ParseError const& error)
{
    // Casting a pointer gives null for other kinds of error instead of throwing, so the second
    // argument tells whether this is an ArgumentMismatch.
    return describeFlagError(error.what(), dynamic_cast<CLI::ArgumentMismatch const*>(&error));
}

ParsedCommandLine usageFailure(std::string const& message)
{
    // The message may quote what the user typed, so it goes through terminalSafe before it reaches
    // the terminal.
    std::cerr << "quillproof: " << terminalSafe(message) << "\nsee quillproof --help\n";
    return ParsedCommandLine{std::nullopt, USAGE_ERROR};
}

std::string const FOOTER = R"(Settings come from --config FILE, else ./quillproof.toml, else
$XDG_CONFIG_HOME/quillproof/quillproof.toml; the flags above override them.
Without a server address quillproof starts a private grammalecte-server.

Exit status:
  0    no error found
  1    errors found (with --check-server: the server is not reachable)
  2    usage, settings, input, library or server failure
  129  ended by SIGHUP
  130  ended by Ctrl-C (SIGINT)
  143  ended by SIGTERM
The local server is stopped before quillproof ends, however it ends.
With --fix, the errors are those left after fixing; with --diff, 1 means
there are corrections to make. A file is never written when it could not be
checked whole or changed while it was checked (exit status 2).

Spelling is checked beside grammar with the Hunspell dictionaries of
hunspell-fr; the words of the personal dictionary
($XDG_CONFIG_HOME/quillproof/dictionary.txt, or PersonalDictionary in the
settings) are never flagged.

Environment: QUILLPROOF_COMPONENT and QUILLPROOF_SPELLING_COMPONENT (the
grammar and spelling libraries to load), QUILLPROOF_SERVER_LAUNCHER (the
local server's launcher), NO_COLOR.

quillproof lsp runs the checker as a language server for editors; see
quillproof lsp --help.)";
} // namespace

ParsedCommandLine parseCommandLine(int argc, char** argv)
{
    // CLI11 keeps references to these variables and writes to them during the parse, so they must
    // live until it is done. A flag not given leaves its default here.
    CommandLine result;
    std::string format = "human";
    std::string color = "auto";
    std::string input;

    CLI::App app("Proofreads French text, Markdown and LaTeX files: grammar with the Grammalecte "
                 "checker, spelling with the Hunspell dictionaries.",
                 "quillproof");
    app.footer(FOOTER);
    // Unknown flags are reported below, in words of our own.
    app.allow_extras();
    // Options copy these defaults when they are added, so this has to come before them. With
    // "--format gnu --format json" the last one, json, counts; FILE and --add-word ask for TakeAll
    // to keep every value.
    app.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
    app.set_version_flag("--version", std::string("quillproof ") + QUILLPROOF_VERSION);
    app.add_option("files", result.files, "Text files to check; - or none: standard input")
        ->type_name("FILE")
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    SettingsFlagsReader settings(
        app, result.settings,
        {.locale = "Language of the text (fr: the first French variant served)",
         .noSpelling = "Check grammar only, not spelling",
         .verbose = "Say what quillproof does"});
    app.add_flag("--keep-line-breaks", result.keepLineBreaks,
                 "Send line breaks inside a paragraph as line feeds, not spaces");
    app.add_option("--input", input,
                   "Read the inputs as markdown, latex or text (default: markdown for .md, "
                   ".markdown, .mkd, .mdown, .Rmd and .qmd files, latex for .tex files, else "
                   "text)")
        ->type_name("FORMAT");
    app.add_option("--format", format, "Output format: human (default), gnu or json")
        ->type_name("FORMAT");
    app.add_option("--color", color, "Colour of human output: auto (default), always or never")
        ->type_name("WHEN");
    // Without allow_extra_args(false) a list option goes on taking arguments: in "--add-word mot
    // notes.txt" the file would become a second word.
    app.add_option("--add-word", result.addWords,
                   "Add a word to the personal dictionary (repeatable); without files, "
                   "check nothing")
        ->type_name("WORD")
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
        ->allow_extra_args(false);
    app.add_flag("--list-options", result.listOptions,
                 "List the 35 options and spelling with their labels and values");
    app.add_flag("--check-server", result.checkServer,
                 "Tell whether the server can be reached (exit 0 or 1)");
    app.add_flag("--watch", result.watch,
                 "Check, then check again when the files or the settings change");
    addFixFlags(app, result.fix);

    try
    {
        app.parse(argc, argv);
        // allow_extras() makes the parse leave unknown flags in remaining() instead of failing, so
        // they must be looked for here or they would be ignored.
        if (std::string const unknown = unknownFlags(app.remaining()); !unknown.empty())
            throw UsageError(unknown);
        settings.finish();
        result.format = choiceOf<Format>(
            "--format", format,
            {{"human", Format::Human}, {"gnu", Format::Gnu}, {"json", Format::Json}});
        result.color = choiceOf<ColorMode>("--color", color,
                                           {{"auto", ColorMode::Auto},
                                            {"always", ColorMode::Always},
                                            {"never", ColorMode::Never}});
        // Empty means no --input: inputFormat then stays unset and the format is chosen for each
        // file.
        if (!input.empty())
            result.inputFormat = choiceOf<InputFormat>("--input", input,
                                                       {{"markdown", InputFormat::Markdown},
                                                        {"latex", InputFormat::Latex},
                                                        {"text", InputFormat::Text}});
        // Each word is checked before any is added, so one refused word leaves the personal
        // dictionary as it was.
        for (std::string const& word : result.addWords)
            if (std::string const why = PersonalDictionary::refusal(word); !why.empty())
                throw UsageError("--add-word takes one word: " + why + " (got " + inQuotes(word) +
                                 ")");
        // "-" among other files counts too. With --watch, --add-word without files is therefore
        // refused as well.
        bool const readsStdin =
            result.files.empty() ||
            std::find(result.files.begin(), result.files.end(), "-") != result.files.end();
        if (result.watch && readsStdin)
            throw UsageError("--watch needs files to watch, not standard input");
        checkFixFlags(result.fix, result.watch);
    }
    catch (CLI::ParseError const& error)
    {
        // CLI11 reports --help and --version as exceptions with exit code 0; app.exit prints their
        // text and returns that 0. Real errors have other codes, which usageFailure replaces with
        // 2.
        if (error.get_exit_code() == 0)
            return ParsedCommandLine{std::nullopt, app.exit(error)};
        return usageFailure(describe(error));
    }
    catch (UsageError const& error)
    {
        return usageFailure(error.what());
    }
    return ParsedCommandLine{std::move(result), 0};
}
} // namespace quillproof
