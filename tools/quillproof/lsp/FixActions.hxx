// The editor's side of fixing (app/fixing/): "fix all" as a source.fixAll
// code action, and on a diagnostic "fix every such error in this document",
// each one WorkspaceEdit of the corrections that fixing/Corrections.hxx
// chooses, so that the editor fixes what `quillproof --fix` would.
//
//   DocumentText const text{version.text, version.lines, uri, encoding, &version.units};
//   std::vector<CheckedParagraph> known = ...;   // the document's paragraphs with their results
//   if (auto action = fixAllAction(text, known, settings.fix)) actions.push_back(*action);
//   if (auto action = fixEverySuchAction(text, known, error, word)) ...
//
// "Such" errors: those of the same rule with one suggestion each; for a
// spelling error, the same word with the same one suggestion. Nothing is
// offered when nothing would change, and "fix every such" only when there
// is more than the one error under the cursor.
//
// Plain functions: thread-safe.
#pragma once

#include "Positions.hxx"
#include "checking/CheckedParagraph.hxx"
#include "fixing/Corrections.hxx"
#include "fixing/FixChoice.hxx"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillproof::lsp
{
inline constexpr char const* FIX_ALL_KIND = "source.fixAll";

// The text the results were placed against, with what turns bytes into
// editor positions.
struct DocumentText
{
    std::string_view text;
    LineIndex const& lines;
    std::string const& uri;
    Encoding encoding;
    UnitIndex const* units = nullptr; // of `text`, for long lines
};

// The corrections as one WorkspaceEdit of the document ({"changes": {uri: [...]}}).
nlohmann::json workspaceEdit(DocumentText const& document,
                             std::vector<Correction> const& corrections);

std::optional<nlohmann::json> fixAllAction(DocumentText const& document,
                                           std::vector<CheckedParagraph> const& known,
                                           FixChoice const& choice);

// `word`: the word `like` is on, as checked (checkedWord).
std::optional<nlohmann::json> fixEverySuchAction(DocumentText const& document,
                                                 std::vector<CheckedParagraph> const& known,
                                                 FoundError const& like, std::string_view word);
} // namespace quillproof::lsp
