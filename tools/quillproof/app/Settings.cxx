#include "Settings.hxx"

#include "SpellingSettings.hxx"

#include <korvel/model/Any.hxx>

#include <algorithm>
#include <cstdlib>

using korvel::configuration::SettingsError;
using korvel::configuration::Store;
using korvel::model::Any;

namespace quillproof
{
namespace
{
constexpr char16_t const NODE[] = u"/org.quillwork.Office.Linguistic/GrammarChecking/Grammalecte";

OUString pathOf(std::u16string_view key)
{
    return OUString(NODE) + u"/" + key;
}

OUString optionPath(std::string_view name)
{
    return OUString(NODE) + u"/Options/" + OUString::createFromAscii(name).view();
}

std::string readString(Store const& store, std::u16string_view key)
{
    Any const value = store.getValue(pathOf(key).view());
    if (auto const text = value.tryGet<OUString>())
        return text->toStdUtf8();
    return {};
}
} // namespace

bool isOptionName(std::string_view name)
{
    return std::find(aOptionNames.begin(), aOptionNames.end(), name) != aOptionNames.end();
}

std::optional<std::filesystem::path>
findSettingsFile(std::optional<std::filesystem::path> const& explicitFile)
{
    if (explicitFile)
        return explicitFile;
    std::error_code error;
    std::filesystem::path const local = "quillproof.toml";
    if (std::filesystem::is_regular_file(local, error))
        return local;
    std::filesystem::path configHome;
    if (char const* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg)
        configHome = xdg;
    else if (char const* home = std::getenv("HOME"); home && *home)
        configHome = std::filesystem::path(home) / ".config";
    else
        return std::nullopt;
    std::filesystem::path const user = configHome / "quillproof" / "quillproof.toml";
    if (std::filesystem::is_regular_file(user, error))
        return user;
    return std::nullopt;
}

void applySettings(SettingsLayers const& layers)
{
    Store scratch(Store::defaultSchema());
    if (layers.file)
        scratch.loadFile(*layers.file);

    auto flags = scratch.batch();
    if (layers.serverUrl)
    {
        flags.set(pathOf(u"BaseURL").view(), Any(OUString::fromUtf8(*layers.serverUrl)));
        flags.set(pathOf(u"IsEnabled").view(), Any(true));
    }
    if (layers.noVerifyTls)
        flags.set(pathOf(u"SSLCertVerify").view(), Any(false));
    if (layers.noSpelling)
        flags.set(SPELLING_ENABLED_PATH, Any(false));
    for (auto const& [name, on] : layers.options)
        flags.set(optionPath(name).view(), Any(on));
    flags.commit();

    if (layers.embeddedUrl && readString(scratch, u"BaseURL").empty())
    {
        scratch.batch()
            .set(pathOf(u"BaseURL").view(), Any(OUString::fromUtf8(*layers.embeddedUrl)))
            .set(pathOf(u"IsEnabled").view(), Any(true))
            .commit();
    }

    // Every value, also those the layers leave at their defaults: a value
    // removed from the file goes back to its default.
    auto batch = Store::global().batch();
    for (auto const& entry : Store::defaultSchema())
        batch.set(entry.path.view(), scratch.getValue(entry.path.view()));
    batch.commit();
}

std::string configuredBaseUrl()
{
    return readString(Store::global(), u"BaseURL");
}

bool checkingEnabled()
{
    return Store::global().getValue(pathOf(u"IsEnabled").view()).tryGet<bool>().value_or(false);
}

std::optional<std::string> configuredServerProgram()
{
    std::string program = readString(Store::global(), u"ServerProgram");
    if (program.empty())
        return std::nullopt;
    return program;
}

bool optionValue(std::string_view name)
{
    return Store::global().getValue(optionPath(name).view()).tryGet<bool>().value_or(false);
}
} // namespace quillproof
