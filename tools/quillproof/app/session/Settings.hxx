// quillproof's settings: the user's settings file of the host configuration,
// with the command-line flags over it, put into the process store.
//
//   SettingsLayers layers;
//   layers.file = findSettingsFile(explicitPath);
//   layers.serverUrl = "http://127.0.0.1:8080";            // --server
//   for (auto const& warning : applySettings(layers))      // throws SettingsError
//       ... show it ...
//
// applySettings builds the wanted values in a scratch store (schema defaults,
// then the file, then the flags) and commits them to the process store as one
// batch, so a settings change reaches the component as one notification and
// a file that is refused changes nothing. Nothing is ever saved.
#pragma once

#include <korvel/configuration/Store.hxx>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quillproof
{
// The server's rule switches (35 of them), in the order the checker sends
// them: the children of the schema's Options node, read once.
std::vector<std::string> const& optionNames();
bool isOptionName(std::string_view name);

// Where a settings file was found. A file in the working directory may come
// with the directory (a cloned repository, someone else's change): it may set
// everything but the program to run.
enum class SettingsOrigin
{
    Named,            // --config FILE
    WorkingDirectory, // ./quillproof.toml
    User,             // the user's configuration directory
};

struct SettingsFile
{
    std::filesystem::path path;
    SettingsOrigin origin = SettingsOrigin::Named;
};

struct SettingsLayers
{
    std::optional<SettingsFile> file;
    std::optional<std::string> serverUrl;              // --server: BaseURL, and IsEnabled on
    bool noVerifyTls = false;                          // --no-verify-tls
    bool noSpelling = false;                           // --no-spelling
    std::optional<std::string> spellingVariant;        // --spelling-variant
    std::vector<std::string> extraDictionaries;        // --extra-dictionary, over the file's
    std::optional<unsigned> serverWorkers;             // --server-workers N
    bool noCache = false;                              // --no-cache: RememberResults off
    std::vector<std::pair<std::string, bool>> options; // --option NAME=on|off, in order
    // The local server's URL, used only when neither file nor flags give a BaseURL.
    std::optional<std::string> embeddedUrl;
};

// The user's own settings file, $XDG_CONFIG_HOME/quillproof/quillproof.toml
// (by default ~/.config/quillproof/quillproof.toml), whether it exists or not;
// nothing without a home.
std::optional<std::filesystem::path> userSettingsPath();

// The settings file to read: `explicitFile` when given (it must exist), else
// ./quillproof.toml, else the user's own; nothing when none exists.
std::optional<SettingsFile>
findSettingsFile(std::optional<std::filesystem::path> const& explicitFile);

// Puts the layers into the process store as one batch, and gives the warnings
// for the user (one line each). A ServerProgram in a working-directory file
// is ignored with a warning: the program then comes from the user's own file,
// else from PATH. Throws korvel::configuration::SettingsError (naming file,
// key and type) when a file cannot be taken; the store is then unchanged.
std::vector<std::string> applySettings(SettingsLayers const& layers);

// Current values of the process store.
std::string configuredBaseUrl(); // empty when nil
bool checkingEnabled();
bool configuredTlsVerify(); // SSLCertVerify
std::optional<std::string> configuredServerProgram();
// ServerWorkers, when set (applySettings warns about a value out of range
// and leaves it unset).
std::optional<unsigned> configuredServerWorkers();
std::vector<std::string> configuredIgnoredRules(); // IgnoredRules, in the file's order
std::vector<std::string> configuredSkipPatterns(); // SkipPatterns, in the file's order
bool optionValue(std::string_view name);
bool verifyTls();       // SSLCertVerify
bool rememberResults(); // RememberResults
} // namespace quillproof
