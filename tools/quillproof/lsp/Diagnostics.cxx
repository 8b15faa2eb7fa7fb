/*
 * Turns found errors into the JSON an editor receives: diagnostics, and the quick fixes offered
 * for them. A diagnostic can be built as a JSON object, or written as text from a tail serialized
 * beforehand and a range added later; both ways take their members from diagnosticBody(), so they
 * agree on everything but the range. The quick fixes carry the diagnostic they answer, built the
 * first way.
 */
#include "Diagnostics.hxx"

#include "JsonRpc.hxx"

#include <algorithm>
#include <array>

namespace quillproof::lsp
{
namespace
{
using Json = nlohmann::json;

// The most quick fixes offered for one error: editors list them all in a menu.
constexpr std::size_t MAX_FIXES = 10;

Json toJson(LspPosition const& position)
{
    return Json{{"line", position.line}, {"character", position.character}};
}

LspPosition positionFromJson(Json const& json)
{
    return LspPosition{integerMember(json, "line"), integerMember(json, "character")};
}
} // namespace

Severity severityOf(FoundError const& error, Severities const& severities)
{
    switch (classify(error))
    {
    // The next higher number is the milder severity, and the minimum stops at Hint, so a spelling
    // severity that is already Hint stays there and the cast yields no value beyond it.
    case ErrorClass::Spelling:
        // A probable name: one step less severe than a misspelt word.
        if (error.probableName)
            return static_cast<Severity>(std::min(static_cast<int>(severities.spelling) + 1,
                                                  static_cast<int>(Severity::Hint)));
        return severities.spelling;
    case ErrorClass::Typography:
        return severities.typography;
    // Leaves the switch for the shared return below, which also gives a result for a value outside
    // the cases.
    case ErrorClass::Grammar:
        break;
    }
    return severities.grammar;
}

Json toJson(LspRange const& range)
{
    return Json{{"start", toJson(range.start)}, {"end", toJson(range.end)}};
}

LspRange rangeFromJson(Json const& json)
{
    // at() throws when "start" or "end" is missing, so an incomplete range is not read as a
    // default one.
    return LspRange{positionFromJson(json.at("start")), positionFromJson(json.at("end"))};
}

namespace
{
// Every member of a diagnostic but its range.
Json diagnosticBody(FoundError const& error, Severities const& severities)
{
    // An error without a message shows its rule instead. These three members are present whatever
    // the error holds; the two below are left out when empty.
    Json body{{"severity", static_cast<int>(severityOf(error, severities))},
              {"source", DIAGNOSTIC_SOURCE},
              {"message", error.message.empty() ? error.rule : error.message}};
    if (!error.rule.empty())
        body["code"] = error.rule;
    if (!error.url.empty())
        body["codeDescription"] = Json{{"href", error.url}};
    return body;
}
} // namespace

Json toDiagnostic(FoundError const& error, LspRange const& range, Severities const& severities)
{
    Json diagnostic = diagnosticBody(error, severities);
    diagnostic["range"] = toJson(range);
    return diagnostic;
}

std::string diagnosticTail(FoundError const& error, Severities const& severities)
{
    // The body has at least three members, so replacing its opening brace with a comma leaves
    // valid JSON after a range: {"message":"x"} becomes ,"message":"x" without a closing brace.
    std::string body = serialize(diagnosticBody(error, severities));
    // "{...}" -> ",..." : what follows the range inside the braces.
    body.front() = ',';
    body.pop_back();
    return body;
}

void appendDiagnostic(std::string& out, LspRange const& range, std::string_view tail)
{
    // The tail must come from diagnosticTail(), as it brings the comma after the range and leaves
    // the last brace to this function. The tail does not depend on the range, so one tail can
    // serve again when the error has moved.
    auto const number = [&out](std::int64_t value) { out += std::to_string(value); };
    out += R"({"range":{"start":{"line":)";
    number(range.start.line);
    out += R"(,"character":)";
    number(range.start.character);
    out += R"(},"end":{"line":)";
    number(range.end.line);
    out += R"(,"character":)";
    number(range.end.character);
    // Closes "end" and "range"; the diagnostic itself stays open for the tail.
    out += "}}";
    out += tail;
    out += '}';
}

std::string checkedWord(Paragraph const& paragraph, FoundError const& error)
{
    std::u16string_view const text = paragraph.text.view();
    // Start and length are UTF-16 units and are clamped to the text: in a text of 5 units, start 3
    // and length 10 give the last 2, and a start past the end gives an empty word.
    std::size_t const start = std::min<std::size_t>(std::max(error.start, 0), text.size());
    std::size_t const length =
        std::min<std::size_t>(std::max(error.length, 0), text.size() - start);
    return OUString(text.substr(start, length)).toStdUtf8();
}

std::vector<Json> codeActions(FoundError const& error, LspRange const& range,
                              std::string const& uri, std::string_view word)
{
    std::vector<Json> actions;
    Json const diagnostics = Json::array({toDiagnostic(error, range, Severities{})});
    for (std::size_t i = 0; i < error.suggestions.size() && i < MAX_FIXES; ++i)
    {
        std::string const& suggestion = error.suggestions[i];
        // A workspace edit maps each document's URI to a list of text edits; here one document
        // gets one edit, replacing the error's range.
        Json edit{{"changes",
                   {{uri, Json::array({{{"range", toJson(range)}, {"newText", suggestion}}})}}}};
        // Only the first suggestion is marked as preferred, the one an editor may apply without
        // showing the menu.
        actions.push_back(Json{{"title", "Remplacer par « " + suggestion + " »"},
                               {"kind", "quickfix"},
                               {"diagnostics", diagnostics},
                               {"isPreferred", i == 0},
                               {"edit", std::move(edit)}});
    }
    if (error.kind == ErrorKind::Spelling)
    {
        // With no word there is nothing to add, so no action is offered. The braces around this
        // test matter: without them the "else if" below would belong to it and not to the test of
        // the error's kind.
        if (!word.empty())
            actions.push_back(
                Json{{"title", "Ajouter « " + std::string(word) + " » au dictionnaire"},
                     {"kind", "quickfix"},
                     {"diagnostics", diagnostics},
                     {"command",
                      {{"title", "Ajouter au dictionnaire"},
                       {"command", ADD_WORD},
                       {"arguments", Json::array({std::string(word)})}}}});
    }
    else if (!error.rule.empty())
        actions.push_back(Json{{"title", "Ignorer la règle " + error.rule},
                               {"kind", "quickfix"},
                               {"diagnostics", diagnostics},
                               {"command",
                                {{"title", "Ignorer la règle"},
                                 {"command", IGNORE_RULE},
                                 {"arguments", Json::array({error.rule})}}}});
    return actions;
}
} // namespace quillproof::lsp
