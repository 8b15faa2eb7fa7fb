// quillproof's settings: the user's settings file of the host configuration,
// with the command-line flags over it, put into the process store.
//
//   SettingsLayers layers;
//   layers.file = findSettingsFile(explicitPath);
//   layers.serverUrl = "http://127.0.0.1:8080";            // --server
//   applySettings(layers);                                  // throws SettingsError
//
// applySettings builds the wanted values in a scratch store (schema defaults,
// then the file, then the flags) and commits them to the process store as one
// batch, so a settings change reaches the component as one notification and
// a file that is refused changes nothing. Nothing is ever saved.
#pragma once

#include <korvel/configuration/Store.hxx>

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quillproof
{
// The server's 35 rule switches, in the order the checker sends them.
inline constexpr std::array<std::string_view, 35> aOptionNames{
    "typo",  "apos", "eepi", "esp",  "tab",     "nbsp",   "unit", "tu",   "maj",
    "minis", "num",  "nf",   "virg", "poncfin", "ocr",    "chim", "liga", "mapos",
    "conf",  "loc",  "gn",   "infi", "conj",    "ppas",   "imp",  "inte", "vmode",
    "bs",    "pleo", "eleu", "neg",  "redon1",  "redon2", "date", "mc"};

bool isOptionName(std::string_view name);

struct SettingsLayers
{
    std::optional<std::filesystem::path> file;
    std::optional<std::string> serverUrl;              // --server: BaseURL, and IsEnabled on
    bool noVerifyTls = false;                          // --no-verify-tls
    bool noSpelling = false;                           // --no-spelling
    std::vector<std::pair<std::string, bool>> options; // --option NAME=on|off, in order
    // The local server's URL, used only when neither file nor flags give a BaseURL.
    std::optional<std::string> embeddedUrl;
};

// The settings file to read: `explicitFile` when given (it must exist), else
// ./quillproof.toml, else $XDG_CONFIG_HOME/quillproof/quillproof.toml (by
// default ~/.config/quillproof/quillproof.toml); nothing when none exists.
std::optional<std::filesystem::path>
findSettingsFile(std::optional<std::filesystem::path> const& explicitFile);

// Puts the layers into the process store as one batch. Throws
// korvel::configuration::SettingsError (naming file, key and type) when the
// file cannot be taken; the store is then unchanged.
void applySettings(SettingsLayers const& layers);

// Current values of the process store.
std::string configuredBaseUrl(); // empty when nil
bool checkingEnabled();
std::optional<std::string> configuredServerProgram();
bool optionValue(std::string_view name);
} // namespace quillproof
