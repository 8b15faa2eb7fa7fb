// The settings an editor sends to the language server: one typed structure
// with its defaults, read from `initializationOptions` and from
// `workspace/didChangeConfiguration`.
//
//   {"quillproof": {
//       "server": "http://127.0.0.1:8080",     // Grammalecte server; "" or null: the local one
//       "options": {"typo": true, "apos": false},   // rule switches by name
//       "spelling": true,                      // report spelling mistakes
//       "ignoredRules": ["esp_milieu_ligne"],  // rules whose errors are hidden
//       "severity": {"grammar": "warning", "typography": "information",
//                    "spelling": "error"},     // error | warning | information | hint
//       "debounce": 300,                       // ms of quiet typing before a check
//       "fixRules": ["g3__gn_les_1m__b3_a1_1"], // "fix all" fixes these too
//       "fixAllSingle": false                  // "fix all": every error with one suggestion
//   }}
//
//   EditorSettings settings;
//   std::vector<std::string> problems = readEditorSettings(json, settings);
//
// The outer "quillproof" object may be left out. A key that is absent keeps
// the value it had; a key of the wrong type, an unknown option name or
// severity is skipped and named in the problems (the rest is still taken).
// Unknown keys are ignored, so newer editors' settings do not break older
// servers.
#pragma once

#include "fixing/FixChoice.hxx"

#include <nlohmann/json.hpp>

#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace quillproof::lsp
{
// LSP's DiagnosticSeverity values.
enum class Severity
{
    Error = 1,
    Warning = 2,
    Information = 3,
    Hint = 4
};

struct Severities
{
    Severity grammar = Severity::Warning;
    Severity typography = Severity::Information;
    Severity spelling = Severity::Error;
    friend bool operator==(Severities const&, Severities const&) = default;
};

struct EditorSettings
{
    std::optional<std::string> server; // nothing: as the settings file and flags say
    std::vector<std::pair<std::string, bool>> options;
    bool spelling = true;
    std::vector<std::string> ignoredRules;
    Severities severity;
    std::chrono::milliseconds debounce{300};
    FixChoice fix; // what "fix all" takes: the typography rules, and these

    // What reaches the configuration store (not severity, rules, debounce).
    bool sameStoreValues(EditorSettings const& other) const
    {
        return server == other.server && options == other.options && spelling == other.spelling;
    }
};

std::vector<std::string> readEditorSettings(nlohmann::json const& json, EditorSettings& settings);
} // namespace quillproof::lsp
