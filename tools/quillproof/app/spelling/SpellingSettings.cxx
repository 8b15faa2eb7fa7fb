/*
 * Reads the spelling settings from the configuration store, and the home and configuration folders
 * from the environment. Nothing is cached, so each call sees the values of that moment, and an
 * absent setting falls back to a default.
 */
#include "spelling/SpellingSettings.hxx"

#include <korvel/configuration/Store.hxx>
#include <korvel/model/Any.hxx>

#include <cstdlib>

using korvel::configuration::Store;

namespace quillproof
{
namespace
{
std::filesystem::path homeFolder()
{
    char const* home = std::getenv("HOME");
    return home && *home ? std::filesystem::path(home) : std::filesystem::path();
}
} // namespace

std::vector<std::string> extraDictionaries()
{
    std::vector<std::string> names;
    auto const set = Store::global()
                         .getValue(EXTRA_DICTIONARIES_PATH)
                         .tryGet<korvel::model::Sequence<OUString>>();
    if (set)
        for (OUString const& name : set->toVector())
            names.push_back(name.toStdUtf8());
    return names;
}

DictionarySettings dictionarySettings()
{
    auto const variant = Store::global().getValue(SPELLING_VARIANT_PATH).tryGet<OUString>();
    return {variant ? variant->toStdUtf8() : std::string(), extraDictionaries()};
}

bool spellingEnabled()
{
    // Without a stored boolean, spelling counts as enabled.
    return Store::global().getValue(SPELLING_ENABLED_PATH).tryGet<bool>().value_or(true);
}

std::filesystem::path personalDictionaryPath()
{
    auto const setting = Store::global().getValue(PERSONAL_DICTIONARY_PATH).tryGet<OUString>();
    if (setting && !setting->isEmpty())
    {
        std::string const path = setting->toStdUtf8();
        // With HOME=/home/u, "~/words.txt" gives /home/u/words.txt. Both characters are cut,
        // because appending "/words.txt" would replace the home folder. Without a home the tilde
        // stays as written.
        if (path.starts_with("~/") && !homeFolder().empty())
            return homeFolder() / path.substr(2);
        return path;
    }
    // An empty XDG_CONFIG_HOME counts as unset; with no home either, the result is an empty path.
    std::filesystem::path configHome;
    if (char const* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg)
        configHome = xdg;
    else if (!homeFolder().empty())
        configHome = homeFolder() / ".config";
    else
        return {};
    return configHome / "quillproof" / "dictionary.txt";
}
} // namespace quillproof
