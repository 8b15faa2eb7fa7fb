#include "CommandLine.hxx"

#include "PersonalDictionary.hxx"
#include "Settings.hxx"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <iostream>
#include <stdexcept>

namespace quillproof
{
namespace
{
constexpr int USAGE_ERROR = 2;

// A command line that cannot be taken, said in the user's words (what() has
// no "quillproof: " in front).
class UsageError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

std::string inQuotes(std::string_view text)
{
    return "\"" + std::string(text) + "\"";
}

std::string optionList()
{
    std::string list;
    for (std::string_view name : optionNames())
    {
        if (!list.empty())
            list += ' ';
        list += name;
    }
    return list;
}

std::string lowerCase(std::string text)
{
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// The value of `flag` among `choices` (their names in the order said), any case.
template <typename T>
T choiceOf(std::string_view flag, std::string const& text,
           std::vector<std::pair<std::string_view, T>> const& choices)
{
    std::string const wanted = lowerCase(text);
    std::string names;
    for (std::size_t i = 0; i < choices.size(); ++i)
    {
        if (choices[i].first == wanted)
            return choices[i].second;
        names += i == 0 ? "" : i + 1 == choices.size() ? " or " : ", ";
        names += choices[i].first;
    }
    throw UsageError(std::string(flag) + " must be " + names + " (got " + inQuotes(text) + ")");
}

unsigned jobsOf(std::string const& text)
{
    unsigned jobs = 0;
    auto const [end, failure] = std::from_chars(text.data(), text.data() + text.size(), jobs);
    if (failure != std::errc{} || end != text.data() + text.size() || jobs < 1 || jobs > MAX_JOBS)
        throw UsageError("--jobs must be a whole number from 1 to " + std::to_string(MAX_JOBS) +
                         " (got " + inQuotes(text) + ")");
    return jobs;
}

// "NAME=on|off" -> (NAME, on).
std::pair<std::string, bool> parseOptionSwitch(std::string const& text)
{
    std::size_t const equals = text.find('=');
    std::string const name = text.substr(0, equals);
    if (equals != std::string::npos && !isOptionName(name))
        throw UsageError("unknown option name " + inQuotes(name) + " in --option " + text +
                         "; the names are: " + optionList());
    std::string const value = equals == std::string::npos ? "" : lowerCase(text.substr(equals + 1));
    if (value == "on")
        return {name, true};
    if (value == "off")
        return {name, false};
    throw UsageError("--option must be NAME=on or NAME=off (got " + inQuotes(text) + ")");
}

std::string unknownFlags(std::vector<std::string> const& remaining)
{
    std::string flags;
    std::size_t count = 0;
    for (std::string const& argument : remaining)
    {
        if (argument == "--")
            continue;
        flags += (count++ ? ", " : "") + argument;
    }
    return count == 0 ? "" : (count == 1 ? "unknown flag " : "unknown flags ") + flags;
}

// CLI11's own errors that remain: a flag's value left out, mostly.
std::string describe(CLI::ParseError const& error)
{
    std::string const text = error.what();
    if (dynamic_cast<CLI::ArgumentMismatch const*>(&error))
        if (std::size_t const colon = text.find(':');
            colon != std::string::npos && text.starts_with('-'))
            return text.substr(0, colon) + " needs a value";
    return text;
}

ParsedCommandLine usageFailure(std::string const& message)
{
    std::cerr << "quillproof: " << message << "\nsee quillproof --help\n";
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

Spelling is checked beside grammar with the Hunspell dictionaries of
hunspell-fr; the words of the personal dictionary
($XDG_CONFIG_HOME/quillproof/dictionary.txt, or PersonalDictionary in the
settings) are never flagged.

Environment: QUILLPROOF_COMPONENT and QUILLPROOF_SPELLING_COMPONENT (the
grammar and spelling libraries to load), NO_COLOR.)";
} // namespace

ParsedCommandLine parseCommandLine(int argc, char** argv)
{
    CommandLine result;
    std::vector<std::string> optionSwitches;
    std::string config;
    std::string server;
    std::string jobs = std::to_string(DEFAULT_JOBS);
    std::string format = "human";
    std::string color = "auto";
    std::string input;

    CLI::App app("Proofreads French text files with the Grammalecte checker.", "quillproof");
    app.footer(FOOTER);
    // Unknown flags are reported below, in words of our own.
    app.allow_extras();
    app.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
    app.set_version_flag("--version", std::string("quillproof ") + QUILLPROOF_VERSION);
    app.add_option("files", result.files, "Text files to check; - or none: standard input")
        ->type_name("FILE")
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    app.add_option("--config", config, "Settings file (TOML)")->type_name("FILE");
    app.add_option("--server", server, "Grammalecte server base URL (sets BaseURL, enables)")
        ->type_name("URL");
    app.add_flag("--no-verify-tls", result.noVerifyTls, "Do not check the server's certificate");
    app.add_option("--option", optionSwitches, "Switch a server option (repeatable)")
        ->type_name("NAME=on|off")
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
        ->allow_extra_args(false);
    app.add_option("--locale", result.locale, "Language of the text")
        ->type_name("TAG")
        ->capture_default_str();
    app.add_option("--ignore-rule", result.ignoredRules, "Hide a rule's errors (repeatable)")
        ->type_name("ID")
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
        ->allow_extra_args(false);
    app.add_flag("--keep-line-breaks", result.keepLineBreaks,
                 "Send line breaks inside a paragraph as line feeds, not spaces");
    app.add_option("--input", input,
                   "Read the inputs as markdown or text (default: markdown for .md and "
                   ".markdown files, else text)")
        ->type_name("FORMAT");
    app.add_option("-j,--jobs", jobs,
                   "Paragraphs checked at once, 1 to " + std::to_string(MAX_JOBS))
        ->type_name("N")
        ->capture_default_str();
    app.add_option("--format", format, "Output format: human (default), gnu or json")
        ->type_name("FORMAT");
    app.add_option("--color", color, "Colour of human output: auto (default), always or never")
        ->type_name("WHEN");
    app.add_flag("--no-spelling", result.noSpelling, "Check grammar only, not spelling");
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
    app.add_flag("-v,--verbose", result.verbose, "Say what quillproof does");

    try
    {
        app.parse(argc, argv);
        if (std::string const unknown = unknownFlags(app.remaining()); !unknown.empty())
            throw UsageError(unknown);
        result.jobs = jobsOf(jobs);
        result.format = choiceOf<Format>(
            "--format", format,
            {{"human", Format::Human}, {"gnu", Format::Gnu}, {"json", Format::Json}});
        result.color = choiceOf<ColorMode>("--color", color,
                                           {{"auto", ColorMode::Auto},
                                            {"always", ColorMode::Always},
                                            {"never", ColorMode::Never}});
        if (!input.empty())
            result.inputFormat = choiceOf<InputFormat>(
                "--input", input,
                {{"markdown", InputFormat::Markdown}, {"text", InputFormat::Text}});
        for (std::string const& text : optionSwitches)
            result.options.push_back(parseOptionSwitch(text));
        for (std::string const& word : result.addWords)
            if (std::string const why = PersonalDictionary::refusal(word); !why.empty())
                throw UsageError("--add-word takes one word: " + why + " (got " + inQuotes(word) +
                                 ")");
        if (!config.empty())
            result.config = config;
        if (!server.empty())
        {
            if (!server.starts_with("http://") && !server.starts_with("https://"))
                throw UsageError("--server must be a URL starting with http:// or https:// (got " +
                                 inQuotes(server) + ")");
            // The checker appends "/gc_text/fr" itself.
            while (server.ends_with('/'))
                server.pop_back();
            result.server = server;
        }
        bool const readsStdin =
            result.files.empty() ||
            std::find(result.files.begin(), result.files.end(), "-") != result.files.end();
        if (result.watch && readsStdin)
            throw UsageError("--watch needs files to watch, not standard input");
    }
    catch (CLI::ParseError const& error)
    {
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
