// The values of the settings flags every front end takes (--config,
// --server, --no-verify-tls, --no-cache, --option, --locale, --ignore-rule, --jobs,
// --server-workers, --no-spelling, --spelling-variant, --extra-dictionary, --verbose), as
// Session::open takes them. The flags are read into it on a command line by
// flags/SettingsFlags.hxx.
#pragma once

#include "session/FlagValues.hxx"

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace quillproof
{
struct SettingsFlags
{
    std::optional<std::filesystem::path> config;
    std::optional<std::string> server;
    bool noVerifyTls = false;
    bool noCache = false; // RememberResults off
    std::vector<std::pair<std::string, bool>> options;
    std::string locale = "fr-FR";
    std::vector<std::string> ignoredRules;
    unsigned jobs = DEFAULT_JOBS;
    bool jobsGiven = false;                     // else the server's number (RequestLimit.hxx)
    std::optional<unsigned> serverWorkers;      // --server-workers N
    bool noSpelling = false;                    // grammar only
    std::optional<std::string> spellingVariant; // --spelling-variant: both, classical, reformed
    std::vector<std::string> extraDictionaries; // --extra-dictionary NAME, in order
    bool verbose = false;
};
} // namespace quillproof
