/*
 * Applies the JSON an editor sends to an EditorSettings the caller already holds.
 * readEditorSettings picks the object to read, then takes the keys in a fixed order; Reader tests
 * presence and type for most of them, while "server" and the single severities do their own
 * lookup. Complaints gather in one list in reading order, and a bad key does not stop the ones
 * after it. Accepted values are written straight into the settings, so a call that returns
 * problems may still have changed them.
 */
#include "EditorSettings.hxx"

#include "session/FlagValues.hxx"
#include "session/Settings.hxx"

#include <algorithm>
#include <array>

namespace quillproof::lsp
{
namespace
{
using Json = nlohmann::json;

// Names are compared exactly, so "Warning" is refused where "warning" is taken.
constexpr std::array<std::pair<std::string_view, Severity>, 4> aSeverityNames{{
    {"error", Severity::Error},
    {"warning", Severity::Warning},
    {"information", Severity::Information},
    {"hint", Severity::Hint},
}};

// The longest debounce taken: beyond it an editor would seem not to check.
constexpr std::chrono::milliseconds MAX_DEBOUNCE{10000};

// Holds references only: the JSON object and the problem list must outlive it, and the pointers
// field() returns point into that JSON.
class Reader
{
public:
    Reader(Json const& object, std::vector<std::string>& problems)
        : m_object(object), m_problems(problems)
    {
    }

    // The value of `key` when present with the type `is` accepts.
    template <class Is> Json const* field(char const* key, Is is, char const* wanted)
    {
        // An absent key gives null silently, but a key present with the value null fails the type
        // test and is reported.
        auto const found = m_object.find(key);
        if (found == m_object.end())
            return nullptr;
        if (!is(*found))
        {
            m_problems.push_back(std::string("\"") + key + "\" must be " + wanted);
            return nullptr;
        }
        return &*found;
    }

    void problem(std::string text) { m_problems.push_back(std::move(text)); }

private:
    Json const& m_object;
    std::vector<std::string>& m_problems;
};

std::optional<Severity> severityNamed(std::string const& name)
{
    for (auto const& [text, severity] : aSeverityNames)
        if (text == name)
            return severity;
    return std::nullopt;
}

// `object` is the nested severity object, searched directly; the reader only collects problems.
// Given {"spelling": "hint"} alone, grammar and typography keep the severities they had.
void readSeverities(Json const& object, Severities& severities, Reader& reader)
{
    std::pair<char const*, Severity*> const kinds[]{{"grammar", &severities.grammar},
                                                    {"typography", &severities.typography},
                                                    {"spelling", &severities.spelling}};
    for (auto const& [key, target] : kinds)
    {
        auto const found = object.find(key);
        if (found == object.end())
            continue;
        // The type test comes first because get<std::string>() throws on anything but a string; a
        // number thus ends in the same problem as an unknown name.
        auto const severity =
            found->is_string() ? severityNamed(found->get<std::string>()) : std::nullopt;
        if (severity)
            *target = *severity;
        else
            reader.problem(std::string("\"severity\".\"") + key +
                           "\" must be error, warning, information or hint");
    }
}
} // namespace

std::vector<std::string> readEditorSettings(Json const& json, EditorSettings& settings)
{
    std::vector<std::string> problems;
    // A null document means nothing was sent and is no problem, whereas a null under "quillproof"
    // fails the object test below.
    if (json.is_null())
        return problems;
    Json const* object = &json;
    if (json.is_object() && json.contains("quillproof"))
        object = &json["quillproof"];
    if (!object->is_object())
    {
        problems.push_back("the settings must be a JSON object");
        return problems;
    }
    Reader reader(*object, problems);
    auto const isObject = [](Json const& v) { return v.is_object(); };
    auto const isArray = [](Json const& v) { return v.is_array(); };
    auto const isBool = [](Json const& v) { return v.is_boolean(); };

    // Looked up without Reader::field because two types are valid here: null or "" clears the
    // server, other strings are parsed.
    auto const server = object->find("server");
    if (server != object->end())
    {
        if (server->is_null() || (server->is_string() && server->get<std::string>().empty()))
            settings.server.reset();
        else
            try
            {
                // Taken as --server takes it.
                settings.server = parseServerUrl(server->is_string() ? server->get<std::string>()
                                                                     : std::string());
            }
            catch (UsageError const&)
            {
                reader.problem("\"server\" must be an http:// or https:// URL, or null");
            }
    }
    if (Json const* options = reader.field("options", isObject, "an object of true/false"))
    {
        // The object replaces the earlier switches as a whole: after {"apos": false}, sending
        // {"typo": true} leaves only typo, and {} leaves none. This happens only once the value is
        // known to be an object, so a wrong type keeps the old list.
        settings.options.clear();
        for (auto const& [name, value] : options->items())
        {
            // In the words of --option.
            if (!isOptionName(name))
                reader.problem("\"options\": unknown option name " + inQuotes(name) +
                               "; the names are: " + optionNameList());
            else if (!value.is_boolean())
                reader.problem("\"options\": " + inQuotes(name) + " must be true or false");
            else
                settings.options.emplace_back(name, value.get<bool>());
        }
    }
    if (Json const* spelling = reader.field("spelling", isBool, "true or false"))
        settings.spelling = spelling->get<bool>();
    if (Json const* rules = reader.field("ignoredRules", isArray, "an array of rule ids"))
    {
        // Replaced as a whole too, so [] shows all rules again; a bad entry is dropped alone.
        settings.ignoredRules.clear();
        for (Json const& rule : *rules)
            if (rule.is_string() && !rule.get<std::string>().empty())
                settings.ignoredRules.push_back(rule.get<std::string>());
            else
                reader.problem("\"ignoredRules\" must hold rule ids (strings)");
    }
    if (Json const* severity = reader.field("severity", isObject, "an object"))
        readSeverities(*severity, settings.severity, reader);
    if (Json const* rules = reader.field("fixRules", isArray, "an array of rule ids"))
    {
        settings.fix.rules.clear();
        for (Json const& rule : *rules)
            if (rule.is_string() && !rule.get<std::string>().empty())
                settings.fix.rules.insert(rule.get<std::string>());
            else
                reader.problem("\"fixRules\" must hold rule ids (strings)");
    }
    if (Json const* all = reader.field("fixAllSingle", isBool, "true or false"))
        settings.fix.allSingle = all->get<bool>();
    // Refuses negative numbers and fractions; 0 passes.
    auto const isCount = [](Json const& v) { return v.is_number_unsigned(); };
    // The limit is tested on the unsigned 64-bit value, before the cast to long, so a huge number
    // cannot turn negative: 300 stays 300, 20000 becomes 10000.
    if (Json const* debounce = reader.field("debounce", isCount, "a number of milliseconds"))
        settings.debounce = std::min(
            std::chrono::milliseconds(debounce->get<std::uint64_t>() > 10000u
                                          ? MAX_DEBOUNCE.count()
                                          : static_cast<long>(debounce->get<std::uint64_t>())),
            MAX_DEBOUNCE);
    return problems;
}
} // namespace quillproof::lsp
