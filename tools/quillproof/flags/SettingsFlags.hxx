// The settings flags every front end takes (--config, --server,
// --no-verify-tls, --no-cache, --option, --locale, --ignore-rule, --jobs,
// --server-workers, --no-spelling, --spelling-variant, --extra-dictionary,
// --verbose), declared once on a CLI11 command line and read into
// SettingsFlags (session/SettingsFlags.hxx) in the same words for
// `quillproof` and `quillproof lsp`.
//
//   SettingsFlags settings;
//   CLI::App app(...);
//   SettingsFlagsReader reader(app, settings, {.locale = "Language of the text", ...});
//   ... the front end's own flags ...
//   app.parse(argc, argv);
//   reader.finish();   // throws UsageError; fills the values given as text:
//                      // .jobs, .serverWorkers, .options, .config, .server, .spellingVariant
//
// The flags take the App's option defaults: set them before the reader.
// The reader refers to the App and the flags: keep both alive until finish().
// Not thread-safe; one command line on one thread.
#pragma once

#include "session/FlagValues.hxx"
#include "session/SettingsFlags.hxx"

#include <string>
#include <vector>

namespace CLI
{
class App;
class Option;
} // namespace CLI

namespace quillproof
{
// The help of the flags that each front end words its own way.
struct SettingsFlagsHelp
{
    std::string locale;
    std::string noSpelling;
    std::string verbose;
};

class SettingsFlagsReader
{
public:
    // Adds the settings flags to `app`, in this order, after what it has.
    SettingsFlagsReader(CLI::App& app, SettingsFlags& flags, SettingsFlagsHelp const& help);
    SettingsFlagsReader(SettingsFlagsReader const&) = delete;
    SettingsFlagsReader& operator=(SettingsFlagsReader const&) = delete;

    // After parsing: checks the values given as text and stores them.
    void finish();

private:
    SettingsFlags& m_flags;
    // What CLI11 takes as text, checked by finish() in our own words.
    std::vector<std::string> m_optionSwitches;
    std::string m_config;
    std::string m_server;
    std::string m_spellingVariant;
    std::string m_jobs = std::to_string(DEFAULT_JOBS);
    CLI::Option* m_jobsOption = nullptr;
    std::string m_serverWorkers;
};
} // namespace quillproof
