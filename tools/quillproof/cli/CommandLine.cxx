#include "CommandLine.hxx"

#include "Settings.hxx"

#include <CLI/CLI.hpp>

#include <iostream>
#include <map>

namespace quillproof
{
namespace
{
constexpr int USAGE_ERROR = 2;

std::string optionList()
{
    std::string list;
    for (std::string_view name : aOptionNames)
    {
        if (!list.empty())
            list += ' ';
        list += name;
    }
    return list;
}

// "NAME=on|off" -> (NAME, on); a usage error names what is wrong.
std::pair<std::string, bool> parseOptionSwitch(std::string const& text)
{
    std::size_t const equals = text.find('=');
    std::string const name = text.substr(0, equals);
    if (!isOptionName(name))
        throw CLI::ValidationError("--option", "unknown option name \"" + name + "\" in \"" + text +
                                                   "\"; the option names are: " + optionList());
    std::string const value = equals == std::string::npos ? "" : text.substr(equals + 1);
    if (value == "on")
        return {name, true};
    if (value == "off")
        return {name, false};
    throw CLI::ValidationError("--option", "\"" + text + "\" must be NAME=on or NAME=off");
}

std::string const FOOTER = R"(Settings come from --config FILE, else ./quillproof.toml, else
$XDG_CONFIG_HOME/quillproof/quillproof.toml; the flags above override them.
Without a server address quillproof starts a private grammalecte-server.

Exit status: 0 no error found, 1 errors found, 2 usage, settings, input or
server failure (130/143 when interrupted).

Environment: QUILLPROOF_COMPONENT (the checker library to load), NO_COLOR.)";
} // namespace

ParsedCommandLine parseCommandLine(int argc, char** argv)
{
    CommandLine result;
    std::vector<std::string> optionSwitches;
    std::string config;
    std::string server;

    CLI::App app("Proofreads French text files with the Grammalecte checker.", "quillproof");
    app.footer(FOOTER);
    app.set_version_flag("--version", std::string("quillproof ") + QUILLPROOF_VERSION);
    app.add_option("files", result.files, "Text files to check; - or none: standard input")
        ->type_name("FILE");
    app.add_option("--config", config, "Settings file (TOML)")->type_name("FILE");
    app.add_option("--server", server, "Grammalecte server base URL (sets BaseURL, enables)")
        ->type_name("URL");
    app.add_flag("--no-verify-tls", result.noVerifyTls, "Do not check the server's certificate");
    app.add_option("--option", optionSwitches, "Switch a server option (repeatable)")
        ->type_name("NAME=on|off")
        ->allow_extra_args(false);
    app.add_option("--locale", result.locale, "Language of the text")
        ->type_name("TAG")
        ->capture_default_str();
    app.add_option("--ignore-rule", result.ignoredRules, "Hide a rule's errors (repeatable)")
        ->type_name("ID")
        ->allow_extra_args(false);
    app.add_flag("--keep-line-breaks", result.keepLineBreaks,
                 "Send line breaks inside a paragraph as line feeds, not spaces");
    app.add_option("-j,--jobs", result.jobs,
                   "Paragraphs checked at once, 1 to " + std::to_string(MAX_JOBS))
        ->type_name("N")
        ->capture_default_str()
        ->check(CLI::Range(1u, MAX_JOBS).description(""));
    std::map<std::string, Format> const formats{
        {"human", Format::Human}, {"gnu", Format::Gnu}, {"json", Format::Json}};
    app.add_option("--format", result.format, "Output format: human (default), gnu or json")
        ->type_name("FORMAT")
        ->transform(CLI::CheckedTransformer(formats, CLI::ignore_case).description(""));
    std::map<std::string, ColorMode> const colors{
        {"auto", ColorMode::Auto}, {"always", ColorMode::Always}, {"never", ColorMode::Never}};
    app.add_option("--color", result.color,
                   "Colour of human output: auto (default), always or never")
        ->type_name("WHEN")
        ->transform(CLI::CheckedTransformer(colors, CLI::ignore_case).description(""));
    app.add_flag("--no-spelling", result.noSpelling, "Check grammar only, not spelling");
    app.add_option("--add-word", result.addWord, "Add a word to the personal dictionary, then stop")
        ->type_name("WORD");
    app.add_flag("--list-options", result.listOptions,
                 "List the 35 options and spelling, with their values");
    app.add_flag("--check-server", result.checkServer,
                 "Tell whether the server can be reached (exit 0 or 1)");
    app.add_flag("--watch", result.watch,
                 "Check, then check again when the files or the settings change");
    app.add_flag("-v,--verbose", result.verbose, "Say what quillproof does");

    try
    {
        app.parse(argc, argv);
        for (std::string const& text : optionSwitches)
            result.options.push_back(parseOptionSwitch(text));
        if (!config.empty())
            result.config = config;
        if (!server.empty())
        {
            if (!server.starts_with("http://") && !server.starts_with("https://"))
                throw CLI::ValidationError("--server",
                                           "the URL must start with http:// or https://");
            // The checker appends "/gc_text/fr" itself.
            while (server.ends_with('/'))
                server.pop_back();
            result.server = server;
        }
        bool const readsStdin =
            result.files.empty() ||
            std::find(result.files.begin(), result.files.end(), "-") != result.files.end();
        if (result.watch && readsStdin)
            throw CLI::ValidationError("--watch", "needs files to watch, not standard input");
    }
    catch (CLI::ParseError const& error)
    {
        if (error.get_exit_code() == 0)
            return ParsedCommandLine{std::nullopt, app.exit(error)};
        std::cerr << "quillproof: " << error.what() << "\n"
                  << "Run 'quillproof --help' for the options.\n";
        return ParsedCommandLine{std::nullopt, USAGE_ERROR};
    }
    return ParsedCommandLine{std::move(result), 0};
}
} // namespace quillproof
