/*
 * Builds code actions that correct many errors of one document in a single edit. Both actions hand
 * corrections() a predicate; it walks the checked paragraphs, keeps the errors the predicate takes
 * and turns them into corrections, which workspaceEdit then converts from byte offsets to editor
 * positions. The paragraphs must have been placed against the same text as the DocumentText, since
 * their offsets are used on it directly.
 */
#include "FixActions.hxx"

#include <functional>

namespace quillproof::lsp
{
namespace
{
using Json = nlohmann::json;

using Takes = std::function<bool(FoundError const&, std::string_view word)>;

std::vector<Correction> corrections(DocumentText const& document,
                                    std::vector<CheckedParagraph> const& known, Takes const& takes)
{
    std::vector<Correction> found;
    for (CheckedParagraph const& checked : known)
        for (FoundError const& error : checked.errors)
        {
            // The span is a start and an exclusive end in bytes; `takes` sees the source text
            // between them. An error without an exact span is left out.
            auto const span = exactSourceSpan(document.text, checked.paragraph, error);
            if (!span ||
                !takes(error, document.text.substr(span->first, span->second - span->first)))
                continue;
            if (auto correction = correctionOf(document.text, checked.paragraph, error))
                found.push_back(std::move(*correction));
        }
    // LSP forbids overlapping edits in one document edit. Filtering here also makes the counts in
    // the titles match the edits sent.
    return withoutOverlaps(std::move(found));
}

Json action(std::string title, std::string const& kind, Json edit)
{
    return Json{{"title", std::move(title)}, {"kind", kind}, {"edit", std::move(edit)}};
}
} // namespace

// Positions all refer to the unchanged text, as LSP expects, so no edit is shifted for the length
// change of an earlier one.
Json workspaceEdit(DocumentText const& document, std::vector<Correction> const& corrections)
{
    Json edits = Json::array();
    for (Correction const& correction : corrections)
    {
        LspPosition const start = positionOf(document.text, document.lines, correction.start,
                                             document.encoding, document.units);
        LspPosition const end = positionOf(document.text, document.lines, correction.end,
                                           document.encoding, document.units);
        edits.push_back({{"range",
                          {{"start", {{"line", start.line}, {"character", start.character}}},
                           {"end", {{"line", end.line}, {"character", end.character}}}}},
                         {"newText", correction.replacement}});
    }
    return Json{{"changes", {{document.uri, std::move(edits)}}}};
}

std::optional<Json> fixAllAction(DocumentText const& document,
                                 std::vector<CheckedParagraph> const& known,
                                 FixChoice const& choice)
{
    std::vector<Correction> const found =
        corrections(document, known,
                    [&](FoundError const& error, std::string_view) { return choice.takes(error); });
    if (found.empty())
        return std::nullopt;
    return action("Corriger les erreurs sûres du document (" + std::to_string(found.size()) + ")",
                  FIX_ALL_KIND, workspaceEdit(document, found));
}

std::optional<Json> fixEverySuchAction(DocumentText const& document,
                                       std::vector<CheckedParagraph> const& known,
                                       FoundError const& like, std::string_view word)
{
    // With no suggestion there is nothing to insert, and with several the choice is the user's;
    // front() below relies on this test too.
    if (like.suggestions.size() != 1)
        return std::nullopt;
    bool const spelling = like.kind == ErrorKind::Spelling;
    std::vector<Correction> const found = corrections(
        document, known,
        [&](FoundError const& error, std::string_view text)
        {
            // Grammar errors need only share the rule, each keeping its own replacement; spelling
            // errors must also match in word and suggestion, because the title promises one
            // replacement.
            return error.kind == like.kind && error.rule == like.rule &&
                   error.suggestions.size() == 1 &&
                   (!spelling || (text == word && error.suggestions == like.suggestions));
        });
    // The count includes the error `like` itself when it could be corrected, so 1 adds nothing to
    // its own quick fix.
    if (found.size() < 2)
        return std::nullopt;
    std::string const count = " (" + std::to_string(found.size()) + ")";
    std::string title = spelling
                            ? "Remplacer partout « " + std::string(word) + " » par « " +
                                  like.suggestions.front() + " »" + count
                            : "Corriger toutes les erreurs " + like.rule + " du document" + count;
    return action(std::move(title), "quickfix", workspaceEdit(document, found));
}
} // namespace quillproof::lsp
