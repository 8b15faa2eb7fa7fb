/*
 * Declares the settings flags on a CLI11 command line and turns what was typed into values. Some
 * flags are bound straight to the caller's SettingsFlags, so parsing fills them; others land as
 * text in the reader's own members, and finish() converts or checks them afterwards. It must
 * therefore run after the parse, and once, since it appends the option switches.
 */
#include "SettingsFlags.hxx"

#include <CLI/CLI.hpp>

namespace quillproof
{
SettingsFlagsReader::SettingsFlagsReader(CLI::App& app, SettingsFlags& flags,
                                         SettingsFlagsHelp const& help)
    : m_flags(flags)
{
    // CLI11 keeps a reference to m_config and writes to it while parsing, so the reader has to
    // stay in place until then.
    app.add_option("--config", m_config, "Settings file (TOML)")->type_name("FILE");
    app.add_option("--server", m_server, "Grammalecte server base URL (sets BaseURL, enables)")
        ->type_name("URL");
    app.add_flag("--no-verify-tls", flags.noVerifyTls, "Do not check the server's certificate");
    app.add_flag("--no-cache", flags.noCache,
                 "Neither use nor keep the results remembered from earlier runs");
    // TakeAll keeps the value of each repetition. Without allow_extra_args(false), a vector option
    // would also swallow the arguments after its value, such as a file name following "--option
    // a=on".
    app.add_option("--option", m_optionSwitches, "Switch a server option (repeatable)")
        ->type_name("NAME=on|off")
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
        ->allow_extra_args(false);
    // The default shown in the help is read from flags.locale at this moment, so it has to be set
    // before the reader is made.
    app.add_option("--locale", flags.locale, help.locale)->type_name("TAG")->capture_default_str();
    app.add_option("--ignore-rule", flags.ignoredRules,
                   "Hide a rule's errors (repeatable; also IgnoredRules in the settings)")
        ->type_name("ID")
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
        ->allow_extra_args(false);
    // m_jobs already holds the default as text, so the option itself is kept to tell a given value
    // from the default.
    m_jobsOption =
        app.add_option("-j,--jobs", m_jobs,
                       "Paragraphs checked at once, 1 to " + std::to_string(MAX_JOBS) +
                           " (default: one more than the server's workers, else 2; at most 4 "
                           "requests at a time to another server without --server-workers)")
            ->type_name("N");
    app.add_option(
           "--server-workers", m_serverWorkers,
           "Worker processes of the local server (default: one a core), or those of a configured "
           "server, for the requests sent at once")
        ->type_name("N");
    app.add_flag("--no-spelling", flags.noSpelling, help.noSpelling);
    app.add_option("--spelling-variant", m_spellingVariant,
                   "Spellings of the 1990 reform that pass: both (default), classical, reformed")
        ->type_name("VARIANT");
    // The delimiter splits one value too: "en_US,en_GB" gives two names.
    app.add_option("--extra-dictionary", flags.extraDictionaries,
                   "A dictionary whose words pass too, e.g. en_US (repeatable)")
        ->type_name("NAME")
        ->delimiter(',')
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
        ->allow_extra_args(false);
    app.add_flag("-v,--verbose", flags.verbose, help.verbose);
}

void SettingsFlagsReader::finish()
{
    // Parsed even when the flag is absent, as m_jobs then holds the text of DEFAULT_JOBS.
    m_flags.jobs = parseJobs(m_jobs);
    m_flags.jobsGiven = m_jobsOption->count() > 0;
    // An empty text counts as not given and leaves the field as the caller set it; the same holds
    // for the three tests below.
    if (!m_serverWorkers.empty())
        m_flags.serverWorkers = parseServerWorkers(m_serverWorkers);
    for (std::string const& text : m_optionSwitches)
        m_flags.options.push_back(parseOptionSwitch(text));
    if (!m_config.empty())
        m_flags.config = m_config;
    if (!m_server.empty())
        m_flags.server = parseServerUrl(m_server);
    if (!m_spellingVariant.empty())
        m_flags.spellingVariant = parseSpellingVariant(m_spellingVariant);
    // CLI11 has stored these names already, so they are only checked here.
    for (std::string const& name : m_flags.extraDictionaries)
        checkDictionaryName(name);
}
} // namespace quillproof
