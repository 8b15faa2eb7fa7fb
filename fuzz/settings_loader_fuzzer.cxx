// Fuzzes the settings-file loader, Store::loadText, on a private store with
// the shipped schema, reset to its defaults before each input.
//
// The loader must never crash, and either take the text whole or refuse it
// whole. An oracle reads the same text with toml++ and the mapping of the
// settings format (a table per node, a key per value, each value of its
// schema type) to say which of the two should happen:
// - refused: SettingsError naming the source, every value still its default;
// - taken: every value the text gives is stored, every other keeps its default.
#include "FuzzCheck.hxx"

#include <korvel/configuration/Store.hxx>

#include <toml++/toml.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

using korvel::configuration::SchemaEntry;
using korvel::configuration::SettingsError;
using korvel::configuration::Store;
using korvel::configuration::ValueType;
using korvel::model::Any;

namespace
{
constexpr std::string_view SOURCE_NAME = "fuzz-settings.toml";

struct Schema
{
    std::map<std::string, SchemaEntry const*> values; // UTF-8 path -> entry
    std::set<std::string> nodes;                      // every proper prefix of a value path

    Schema()
    {
        for (SchemaEntry const& entry : Store::defaultSchema())
        {
            std::string const path = entry.path.toStdUtf8();
            values.emplace(path, &entry);
            for (std::size_t slash = path.find('/', 1); slash != std::string::npos;
                 slash = path.find('/', slash + 1))
                nodes.insert(path.substr(0, slash));
        }
    }
};

Schema const& schema()
{
    static Schema const instance;
    return instance;
}

std::optional<Any> expectedValue(toml::node const& node, ValueType type)
{
    switch (type)
    {
    case ValueType::Boolean:
        if (auto const* value = node.as_boolean())
            return Any(value->get());
        return std::nullopt;
    case ValueType::Integer:
        if (auto const* value = node.as_integer())
            return Any(static_cast<std::int64_t>(value->get()));
        return std::nullopt;
    case ValueType::String:
        if (auto const* value = node.as_string())
            return Any(OUString::fromUtf8(value->get()));
        return std::nullopt;
    case ValueType::StringList:
    {
        auto const* array = node.as_array();
        if (!array)
            return std::nullopt;
        std::vector<OUString> items;
        for (toml::node const& item : *array)
        {
            auto const* text = item.as_string();
            if (!text)
                return std::nullopt;
            items.push_back(OUString::fromUtf8(text->get()));
        }
        return Any(korvel::model::Sequence<OUString>(std::move(items)));
    }
    }
    return std::nullopt;
}

// Collects the values a settings table gives; false when the text must be
// refused (unknown key, a value of the wrong type, a node given a value).
bool collect(toml::table const& table, std::string const& path,
             std::map<std::string, Any>& expected)
{
    for (auto const& [key, node] : table)
    {
        if (key.str().empty() || key.str().find('/') != std::string_view::npos)
            return false;
        std::string const childPath = path + "/" + std::string(key.str());
        if (auto const value = schema().values.find(childPath); value != schema().values.end())
        {
            auto converted = expectedValue(node, value->second->type);
            if (!converted)
                return false;
            expected.emplace(childPath, std::move(*converted));
        }
        else if (schema().nodes.contains(childPath))
        {
            auto const* child = node.as_table();
            if (!child || !collect(*child, childPath, expected))
                return false;
        }
        else
            return false;
    }
    return true;
}

// What the loader should store, or nothing when it should refuse the text.
std::optional<std::map<std::string, Any>> oracle(std::string_view text)
{
    try
    {
        toml::table const document = toml::parse(text, SOURCE_NAME);
        std::map<std::string, Any> expected;
        if (!collect(document, std::string(), expected))
            return std::nullopt;
        return expected;
    }
    catch (toml::parse_error const&)
    {
        return std::nullopt;
    }
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size)
{
    std::string_view const text(reinterpret_cast<char const*>(data), size);
    auto const expected = oracle(text);

    // One store for the whole run (building one costs more than a load); a
    // taken text is undone before the next input.
    static Store store(Store::defaultSchema());
    static bool changed = false;
    if (changed)
        store.resetToDefaults();
    bool refused = false;
    try
    {
        store.loadText(text, SOURCE_NAME);
    }
    catch (SettingsError const& error)
    {
        refused = true;
        FUZZ_CHECK(std::string_view(error.what()).find(SOURCE_NAME) != std::string_view::npos);
    }
    FUZZ_CHECK(refused == !expected);
    changed = !refused;

    for (auto const& [path, entry] : schema().values)
    {
        Any const* wanted = &entry->defaultValue;
        if (expected && expected->contains(path))
            wanted = &expected->at(path);
        FUZZ_CHECK(store.getValue(entry->path.view()) == *wanted);
    }
    return 0;
}
