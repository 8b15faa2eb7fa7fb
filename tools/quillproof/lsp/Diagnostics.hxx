// From one error the checker found to what the editor shows: its diagnostic
// and its code actions.
//
//   Json diagnostic = toDiagnostic(error, range, settings.severity);
//   std::string tail = diagnosticTail(error, settings.severity);   // kept
//   appendDiagnostic(message, range, tail);                         // the same, as text
//   for (Json& action : codeActions(error, range, uri, word)) ...
//
// Severity goes by the error's class (checking/ErrorClass.hxx): spelling,
// typography or grammar.
//
// Code actions: one quick fix per suggestion (a WorkspaceEdit replacing the
// range), "ignore this rule" (the command IGNORE_RULE with the rule id) for
// grammar errors, "add to the dictionary" (ADD_WORD with the word) for
// spelling ones.
//
// Plain functions: thread-safe.
#pragma once

#include "EditorSettings.hxx"
#include "Positions.hxx"
#include "checking/CheckedParagraph.hxx"
#include "checking/ErrorClass.hxx"

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>
#include <vector>

namespace quillproof::lsp
{
inline constexpr char const* IGNORE_RULE = "quillproof.ignoreRule";
inline constexpr char const* ADD_WORD = "quillproof.addWord";
inline constexpr char const* DIAGNOSTIC_SOURCE = "quillproof";

using quillproof::classify;
using quillproof::ErrorClass;

Severity severityOf(FoundError const& error, Severities const& severities);

nlohmann::json toJson(LspRange const& range);
// Throws nlohmann::json exceptions when `json` is no range.
LspRange rangeFromJson(nlohmann::json const& json);

nlohmann::json toDiagnostic(FoundError const& error, LspRange const& range,
                            Severities const& severities);

// The same diagnostic as text, in two parts, so that the part that does not
// depend on where the error is can be made once and kept: the tail (every
// member after the range, from its leading comma), and appendDiagnostic,
// which writes the whole diagnostic object with its range in front.
std::string diagnosticTail(FoundError const& error, Severities const& severities);
void appendDiagnostic(std::string& out, LspRange const& range, std::string_view tail);

// The text of the paragraph an error spans, as it was checked: a spelling
// error's word without the markup, escapes or line break it has in the
// source (\'etudiantt, &eacute;tudiantt, remar-⏎quablle are étudiantt and
// remar-quablle). It is what the dictionary is asked and what it takes.
std::string checkedWord(Paragraph const& paragraph, FoundError const& error);

// `word`: the word a spelling error names, as checked (checkedWord).
std::vector<nlohmann::json> codeActions(FoundError const& error, LspRange const& range,
                                        std::string const& uri, std::string_view word);
} // namespace quillproof::lsp
