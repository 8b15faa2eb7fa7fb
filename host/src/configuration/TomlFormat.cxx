// The two TOML formats of the configuration: the schema (a value is an
// inline table whose member `type` is a string) and user settings (plain
// values). Both mirror configuration paths with nested tables.
#include "StoreCore.hxx"
#include "TomlNesting.hxx"

#include <toml++/toml.h>

#include <algorithm>
#include <string>
#include <tuple>

using korvel::model::Any;

namespace korvel::configuration::detail
{
namespace
{
// The key and node point into the parsed table, which must outlive the member.
struct Member
{
    toml::source_position position;
    std::string_view key;
    toml::node const* node;
};

// A table's members in the order of the text (toml::table keeps them sorted
// by key), so that schema order is file order and the first error reported is
// the first in the file.
std::vector<Member> membersInFileOrder(toml::table const& table)
{
    std::vector<Member> members;
    for (auto const& [key, node] : table)
        members.push_back(Member{node.source().begin, key.str(), &node});
    std::stable_sort(members.begin(), members.end(),
                     [](Member const& a, Member const& b)
                     {
                         return std::tie(a.position.line, a.position.column) <
                                std::tie(b.position.line, b.position.column);
                     });
    return members;
}

// The root is the empty string, so its child "a" becomes "/a" and the next level "/a/b", the form
// schema paths have.
std::string childPath(std::string_view parent, std::string_view key)
{
    std::string path(parent);
    path += '/';
    path += key;
    return path;
}

std::string lineOf(toml::node const& node)
{
    auto const line = node.source().begin.line;
    return line == 0 ? std::string() : " (line " + std::to_string(line) + ")";
}

// Far deeper than any schema path, far shallower than what would overflow the
// stack of the parser and of the readers below, which recurse per level.
constexpr std::size_t MAX_NESTING = 32;

toml::table parseToml(std::string_view text, std::string_view sourceName)
{
    // Must run before toml::parse, which itself recurses on nested input. It also bounds the
    // recursion of both readNode methods.
    if (auto const line = lineNestedDeeperThan(text, MAX_NESTING))
        throw SettingsError(std::string(sourceName) + ":" + std::to_string(*line) +
                            ": tables, keys and values nest deeper than " +
                            std::to_string(MAX_NESTING) + " levels");
    try
    {
        return toml::parse(text, sourceName);
    }
    catch (toml::parse_error const& error)
    {
        // Parser errors are turned into SettingsError, so callers handle one type for syntax and
        // content alike, with line and column in the message.
        auto const& begin = error.source().begin;
        throw SettingsError(std::string(sourceName) + ":" + std::to_string(begin.line) + ":" +
                            std::to_string(begin.column) + ": " + std::string(error.description()));
    }
}

// The value `node` gives for `type`, or an empty Any when it is of another type.
Any convert(toml::node const& node, ValueType type)
{
    // Nothing is coerced: 1 is not accepted as a boolean, nor 1.0 as an integer.
    switch (type)
    {
    case ValueType::Boolean:
        if (auto const* value = node.as_boolean())
            return Any(value->get());
        break;
    case ValueType::Integer:
        if (auto const* value = node.as_integer())
            return Any(static_cast<std::int64_t>(value->get()));
        break;
    case ValueType::String:
        if (auto const* value = node.as_string())
            return Any(OUString::fromUtf8(value->get()));
        break;
    case ValueType::StringList:
        if (auto const* array = node.as_array())
        {
            std::vector<OUString> items;
            for (toml::node const& item : *array)
            {
                auto const* text = item.as_string();
                // One item that is not a string rejects the whole list. An empty array passes and
                // gives an empty sequence, which differs from the empty Any that signals a
                // mismatch.
                if (!text)
                    return Any();
                items.push_back(OUString::fromUtf8(text->get()));
            }
            return Any(korvel::model::Sequence<OUString>(std::move(items)));
        }
        break;
    }
    return Any();
}

// Walks the schema tables depth first: readNode recurses through node tables and hands
// declarations to readValue, which appends an entry with its position so that parseSchema can sort
// them afterwards.
struct SchemaReader
{
    std::string_view sourceName;
    std::vector<std::pair<toml::source_position, SchemaEntry>> entries;

    [[noreturn]] void fail(std::string const& path, std::string const& problem,
                           toml::node const& node) const
    {
        throw SettingsError(std::string(sourceName) + ": \"" + path + "\" " + problem +
                            lineOf(node));
    }

    void readNode(toml::table const& table, std::string const& path)
    {
        for (Member const& member : membersInFileOrder(table))
        {
            std::string const memberPath = childPath(path, member.key);
            // A quoted key such as "a/b" would otherwise pass for two levels of the path.
            if (member.key.empty() || member.key.find('/') != std::string_view::npos)
                fail(memberPath, "is no valid name", *member.node);
            toml::table const* child = member.node->as_table();
            if (!child)
                fail(memberPath, "must be a node table or a value declaration", *member.node);
            // Only a string `type` marks a declaration. When `type` is itself a table, it is an
            // ordinary child with that name. With `type = 5` the table is read as a node, and the
            // number then fails the table check above.
            if (child->get_as<std::string>("type"))
                readValue(*child, memberPath);
            else
                readNode(*child, memberPath);
        }
    }

    void readValue(toml::table const& declaration, std::string const& path)
    {
        SchemaEntry entry;
        entry.path = OUString::fromUtf8(path);
        // The pointer is not tested because readNode calls this only after finding a string
        // `type`.
        std::string_view const typeName = declaration.get_as<std::string>("type")->get();
        if (typeName == "boolean")
            entry.type = ValueType::Boolean;
        else if (typeName == "integer")
            entry.type = ValueType::Integer;
        else if (typeName == "string")
            entry.type = ValueType::String;
        else if (typeName == "string-list")
            entry.type = ValueType::StringList;
        else
            fail(path,
                 "has an unknown type \"" + std::string(typeName) +
                     "\" (boolean, integer, string or string-list)",
                 declaration);
        // The type had to be settled before this loop: the table iterates by key, so `default`
        // arrives before `type` and could not be converted yet.
        for (auto const& [key, node] : declaration)
        {
            if (key == "type")
                continue;
            if (key == "nillable")
            {
                auto const* nillable = node.as_boolean();
                if (!nillable)
                    fail(path, "has a nillable that is not a boolean", node);
                entry.nillable = nillable->get();
            }
            else if (key == "default")
            {
                entry.defaultValue = convert(node, entry.type);
                // An empty result means the default has the wrong type, because a TOML value is
                // present here.
                if (!entry.defaultValue.hasValue())
                    fail(path, "must have a default that is " + std::string(describe(entry.type)),
                         node);
            }
            else
                fail(path, "has an unknown attribute \"" + std::string(key.str()) + "\"", node);
        }
        // Checked after the loop because `default` is visited before `nillable`. An entry may have
        // both, and then starts with its default.
        if (!entry.nillable && !entry.defaultValue.hasValue())
            fail(path, "needs a default or nillable = true", declaration);
        entries.emplace_back(declaration.source().begin, std::move(entry));
    }
};

// Walks a settings text along the schema and collects index and value pairs without touching the
// store. The first problem throws, so a partly read text yields nothing.
struct SettingsReader
{
    StoreCore const& core;
    std::string_view sourceName;
    ShortNames const& names;
    std::vector<std::pair<std::size_t, Any>> values;
    // The initialiser reads core, so core must stay declared above it.
    std::vector<bool> set = std::vector<bool>(core.schema().size());

    [[noreturn]] void fail(std::string const& message, toml::node const& node) const
    {
        throw SettingsError(std::string(sourceName) + ": " + message + lineOf(node));
    }

    // `path` is the node's configuration path, `written` the same path as the
    // file names it (messages name what the user wrote).
    void readNode(toml::table const& table, std::string const& path, std::string const& written)
    {
        for (Member const& member : membersInFileOrder(table))
        {
            std::string const writtenPath = childPath(written, member.key);
            std::string memberPath = childPath(path, member.key);
            // The lookup uses the full path so far, and levels below go on from the replacement.
            // If "/p" maps to "/a/b", then `c` inside table `p` is written as "/p/c" but resolves
            // to "/a/b/c".
            if (auto const name = names.find(memberPath); name != names.end())
                memberPath = name->second;
            std::u16string memberPath16;
            korvel::appendUtf16(memberPath16, memberPath);
            // A key holding "/" would reach into a deeper node; no name holds one.
            bool const plainKey =
                !member.key.empty() && member.key.find('/') == std::string_view::npos;
            // The test is on the key as written, not on the mapped path, so a short name may stand
            // for a path several levels deep.
            auto const index = plainKey ? core.valueIndex(memberPath16) : std::nullopt;
            bool const isNode = plainKey && core.nodeChildren(memberPath16);
            if (index)
            {
                ValueType const type = core.schema()[*index].type;
                Any value = convert(*member.node, type);
                // TOML has no nil, so an empty result can only mean a wrong type; a settings text
                // cannot empty a nillable value.
                if (!value.hasValue())
                    fail("\"" + writtenPath + "\" must be " + std::string(describe(type)),
                         *member.node);
                // The parser already refuses a repeated key, but a short name and the full path
                // can both lead to the same value.
                if (set[*index])
                    fail("\"" + writtenPath + "\" sets \"" + memberPath + "\" a second time",
                         *member.node);
                set[*index] = true;
                values.emplace_back(*index, std::move(value));
            }
            else if (isNode)
            {
                toml::table const* child = member.node->as_table();
                if (!child)
                    fail("\"" + writtenPath + "\" must be a table", *member.node);
                // Both paths go down together: one finds schema entries, the other appears in
                // messages.
                readNode(*child, memberPath, writtenPath);
            }
            else
                fail("unknown key \"" + writtenPath + "\"", *member.node);
        }
    }
};
} // namespace

std::vector<SchemaEntry> parseSchema(std::string_view text, std::string_view sourceName)
{
    toml::table const document = parseToml(text, sourceName);
    SchemaReader reader{sourceName, {}};
    reader.readNode(document, std::string());
    std::stable_sort(reader.entries.begin(), reader.entries.end(),
                     [](auto const& a, auto const& b) {
                         return std::tie(a.first.line, a.first.column) <
                                std::tie(b.first.line, b.first.column);
                     });
    std::vector<SchemaEntry> schema;
    schema.reserve(reader.entries.size());
    for (auto& [position, entry] : reader.entries)
        schema.push_back(std::move(entry));
    return schema;
}

std::vector<std::pair<std::size_t, Any>> parseSettings(StoreCore const& core, std::string_view text,
                                                       std::string_view sourceName,
                                                       ShortNames const& names)
{
    toml::table const document = parseToml(text, sourceName);
    SettingsReader reader{core, sourceName, names, {}};
    reader.readNode(document, std::string(), std::string());
    // The explicit move is needed because a member of a local object is not moved from implicitly
    // on return.
    return std::move(reader.values);
}
} // namespace korvel::configuration::detail
