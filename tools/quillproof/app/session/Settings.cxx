/*
 * Layers the settings of a settings file and the command line into the process-wide store, and
 * reads typed values back out of it. findSettingsFile picks at most one file, and applySettings
 * loads it into a scratch store, puts the flags over it and copies the result to Store::global().
 * The configured... functions and the other readers ask the global store at each call, so they see
 * the last commit and none of the layers directly. A setting that is absent or of another type
 * gives the reader's own fallback, not an error.
 */
#include "session/Settings.hxx"

#include "server/PoolSize.hxx"
#include "spelling/SpellingSettings.hxx"

#include <korvel/model/Any.hxx>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <memory>

using korvel::configuration::SettingsError;
using korvel::configuration::Store;
using korvel::model::Any;
using korvel::model::Sequence;

namespace quillproof
{
namespace
{
// shortNames() spells these paths again as narrow strings, so a change here must be made there
// too.
constexpr char16_t const NODE[] = u"/org.quillwork.Office.Linguistic/GrammarChecking/Grammalecte";
constexpr char16_t const OPTIONS[] =
    u"/org.quillwork.Office.Linguistic/GrammarChecking/Grammalecte/Options";

// Returns a new string: a view() taken from the result is valid only to the end of the full
// expression, which is why callers pass it straight into getValue or set.
OUString pathOf(std::u16string_view key)
{
    return OUString(NODE) + u"/" + key;
}

OUString optionPath(std::string_view name)
{
    return OUString(OPTIONS) + u"/" + OUString::fromUtf8(name).view();
}

// The short names a settings file may use instead of the configuration paths
// ([grammar] for the long Grammalecte table, and so on); the long ones stay valid.
korvel::configuration::ShortNames const& shortNames()
{
    // Built on the first call and kept for the process. The inner entries have the long table on
    // their left side, so a short key under a short table takes two steps: /grammar/server becomes
    // .../Grammalecte/server, and that becomes .../Grammalecte/BaseURL.
    static korvel::configuration::ShortNames const names = []
    {
        std::string const linguistic = "/org.quillwork.Office.Linguistic";
        std::string const grammar = linguistic + "/GrammarChecking/Grammalecte";
        std::string const spelling = linguistic + "/SpellChecking";
        std::string const services = linguistic + "/ServiceManager";
        return korvel::configuration::ShortNames{
            {"/grammar", grammar},
            {grammar + "/server", grammar + "/BaseURL"},
            {grammar + "/enabled", grammar + "/IsEnabled"},
            {grammar + "/verify-tls", grammar + "/SSLCertVerify"},
            {grammar + "/server-program", grammar + "/ServerProgram"},
            {grammar + "/server-workers", grammar + "/ServerWorkers"},
            {grammar + "/ignored-rules", grammar + "/IgnoredRules"},
            {grammar + "/skip-patterns", grammar + "/SkipPatterns"},
            {grammar + "/remember-results", grammar + "/RememberResults"},
            {grammar + "/options", grammar + "/Options"},
            {"/spelling", spelling},
            {spelling + "/enabled", spelling + "/IsEnabled"},
            {spelling + "/personal-dictionary", spelling + "/PersonalDictionary"},
            {spelling + "/dictionary-directory", spelling + "/Nuspell/DictionaryDirectory"},
            {spelling + "/variant", spelling + "/Variant"},
            {spelling + "/extra-dictionaries", spelling + "/ExtraDictionaries"},
            {spelling + "/variant-directory", spelling + "/Nuspell/VariantDirectory"},
            {"/locales", services},
            {services + "/grammar", services + "/GrammarCheckers/zeq.lingu.Grammalecte"},
            {services + "/spelling", services + "/SpellCheckers/zeq.lingu.Nuspell"},
        };
    }();
    return names;
}

// An unset key, a value that is no string and an empty string all come back as "", so callers test
// empty() for "not configured".
std::string readString(Store const& store, std::u16string_view key)
{
    Any const value = store.getValue(pathOf(key).view());
    if (auto const text = value.tryGet<OUString>())
        return text->toStdUtf8();
    return {};
}
} // namespace

std::vector<std::string> const& optionNames()
{
    // The names are read from the global store once, at the first call; the list does not follow
    // later changes, and the returned reference stays valid.
    static std::vector<std::string> const names = []
    {
        std::vector<std::string> read;
        for (OUString const& name : Store::global().childNames(OUString(OPTIONS).view()))
            read.push_back(name.toStdUtf8());
        return read;
    }();
    return names;
}

bool isOptionName(std::string_view name)
{
    auto const& names = optionNames();
    return std::find(names.begin(), names.end(), name) != names.end();
}

std::optional<std::filesystem::path> userSettingsPath()
{
    // A variable that is set but empty counts as unset. With only HOME=/home/a the result is
    // /home/a/.config/quillproof/quillproof.toml. The file need not exist: callers check that
    // themselves.
    std::filesystem::path configHome;
    if (char const* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg)
        configHome = xdg;
    else if (char const* home = std::getenv("HOME"); home && *home)
        configHome = std::filesystem::path(home) / ".config";
    else
        return std::nullopt;
    return configHome / "quillproof" / "quillproof.toml";
}

std::optional<SettingsFile>
findSettingsFile(std::optional<std::filesystem::path> const& explicitFile)
{
    // Returned without looking whether it exists, so a mistyped name fails when it is loaded
    // instead of quietly giving way to another file.
    if (explicitFile)
        return SettingsFile{*explicitFile, SettingsOrigin::Named};
    // The error_code overload does not throw: a path that cannot be examined counts as no file,
    // and the search goes on.
    std::error_code error;
    std::filesystem::path const local = "quillproof.toml";
    if (std::filesystem::is_regular_file(local, error))
        return SettingsFile{local, SettingsOrigin::WorkingDirectory};
    auto const user = userSettingsPath();
    if (user && std::filesystem::is_regular_file(*user, error))
        return SettingsFile{*user, SettingsOrigin::User};
    return std::nullopt;
}

namespace
{
// What a settings file found in the working directory may not set: it may
// come with the directory (a cloned repository), and these reach outside
// it: the program that is run, the file that words are written to.
struct UserOnlySetting
{
    std::u16string_view path;
    char const* name;
    // Completes the warning's "may not ...", so it has to start with a verb.
    char const* what;
};
std::array<UserOnlySetting, 2> const aUserOnlySettings{{
    {u"/org.quillwork.Office.Linguistic/GrammarChecking/Grammalecte/ServerProgram", "ServerProgram",
     "name a program to run"},
    {PERSONAL_DICTIONARY_PATH, "PersonalDictionary", "name a file to write to"},
}};

// The user's own settings file, when there is one.
std::unique_ptr<Store> usersOwnSettings()
{
    // Loaded into a store of its own, so that just the user-only values are taken from it and the
    // rest of the user's file stays out of the result. Errors of loadFile reach the caller of
    // applySettings.
    auto const user = userSettingsPath();
    std::error_code error;
    if (!user || !std::filesystem::is_regular_file(*user, error))
        return nullptr;
    auto own = std::make_unique<Store>(Store::defaultSchema());
    own->loadFile(*user, shortNames());
    return own;
}

// Puts the user's own values of the user-only settings over a working
// directory file's, with a warning for each value the file tried to set.
std::vector<std::string> keepUserOnlySettings(Store& scratch, SettingsFile const& file)
{
    std::vector<std::string> warnings;
    // A file named explicitly or found in the user's configuration folder keeps its values as they
    // are.
    if (file.origin != SettingsOrigin::WorkingDirectory)
        return warnings;
    auto const user = userSettingsPath();
    std::unique_ptr<Store> const own = usersOwnSettings();
    auto batch = scratch.batch();
    for (UserOnlySetting const& setting : aUserOnlySettings)
    {
        // Only a non-empty string is worth a warning; the value is replaced below in either case.
        if (auto const text = scratch.getValue(setting.path).tryGet<OUString>();
            text && !text->isEmpty())
            warnings.push_back(std::string(setting.name) + " in " + file.path.string() +
                               " is ignored: a settings file found in the working directory "
                               "may not " +
                               setting.what + "; put it in " +
                               (user ? user->string() : std::string("your own settings file")) +
                               " or name the file with --config FILE");
        // Without a user's file an empty Any takes the place of the working directory file's
        // value, so that value never gets through.
        batch.set(setting.path, own ? own->getValue(setting.path) : Any());
    }
    batch.commit();
    return warnings;
}
} // namespace

// All the merging happens in a scratch store that starts from the schema's defaults. An exception
// on the way, such as from a file that cannot be loaded, therefore leaves the global store as it
// was.
std::vector<std::string> applySettings(SettingsLayers const& layers)
{
    std::vector<std::string> warnings;
    Store scratch(Store::defaultSchema());
    if (layers.file)
    {
        scratch.loadFile(layers.file->path, shortNames());
        warnings = keepUserOnlySettings(scratch, *layers.file);
    }

    // Committed after the file was loaded, so the flags win. A flag that was not given sets
    // nothing and leaves the file's value: noSpelling can switch spelling off, but its absence
    // does not switch it on.
    auto flags = scratch.batch();
    if (layers.serverUrl)
    {
        flags.set(pathOf(u"BaseURL").view(), Any(OUString::fromUtf8(*layers.serverUrl)));
        // Naming a server also switches grammar on, even over a file that says IsEnabled = false;
        // the embedded URL further down does not.
        flags.set(pathOf(u"IsEnabled").view(), Any(true));
    }
    if (layers.noVerifyTls)
        flags.set(pathOf(u"SSLCertVerify").view(), Any(false));
    if (layers.noSpelling)
        flags.set(SPELLING_ENABLED_PATH, Any(false));
    if (layers.spellingVariant)
        flags.set(SPELLING_VARIANT_PATH, Any(OUString::fromUtf8(*layers.spellingVariant)));
    if (!layers.extraDictionaries.empty())
    {
        // The flags add to the file's list instead of replacing it: a file with [a] and a flag b
        // give [a, b]. Duplicates are kept.
        std::vector<OUString> names;
        if (auto const set = scratch.getValue(EXTRA_DICTIONARIES_PATH).tryGet<Sequence<OUString>>())
            names = set->toVector();
        for (std::string const& name : layers.extraDictionaries)
            names.push_back(OUString::fromUtf8(name));
        flags.set(EXTRA_DICTIONARIES_PATH, Any(Sequence<OUString>(std::move(names))));
    }
    if (layers.serverWorkers)
        flags.set(pathOf(u"ServerWorkers").view(),
                  Any(static_cast<std::int64_t>(*layers.serverWorkers)));
    if (layers.noCache)
        flags.set(pathOf(u"RememberResults").view(), Any(false));
    for (auto const& [name, on] : layers.options)
        flags.set(optionPath(name).view(), Any(on));
    flags.commit();

    // Checked after the flags are committed, so the number tested is the merged one. A value such
    // as 0 or MAX_SERVER_WORKERS + 1 is cleared with a warning; an unset one passes silently.
    if (auto const workers =
            scratch.getValue(pathOf(u"ServerWorkers").view()).tryGet<std::int64_t>();
        workers && (*workers < 1 || *workers > MAX_SERVER_WORKERS))
    {
        warnings.push_back(
            "ServerWorkers in " +
            (layers.file ? layers.file->path.string() : std::string("the settings")) +
            " must be from 1 to " + std::to_string(MAX_SERVER_WORKERS) +
            "; the local server gets one worker a core");
        scratch.batch().set(pathOf(u"ServerWorkers").view(), Any()).commit();
    }

    // Only the address: grammar that the settings switched off stays off.
    if (layers.embeddedUrl && readString(scratch, u"BaseURL").empty())
        scratch.batch()
            .set(pathOf(u"BaseURL").view(), Any(OUString::fromUtf8(*layers.embeddedUrl)))
            .commit();

    // Every value, also those the layers leave at their defaults: a value
    // removed from the file goes back to its default.
    auto batch = Store::global().batch();
    for (auto const& entry : Store::defaultSchema())
        batch.set(entry.path.view(), scratch.getValue(entry.path.view()));
    // The one write to the global store, with everything in a single batch.
    batch.commit();
    return warnings;
}

// After a commit with an embeddedUrl and no other address this is the private server's URL, since
// both are kept under the same key.
std::string configuredBaseUrl()
{
    return readString(Store::global(), u"BaseURL");
}

bool checkingEnabled()
{
    return Store::global().getValue(pathOf(u"IsEnabled").view()).tryGet<bool>().value_or(false);
}

// Certificates are verified unless the setting is explicitly false.
bool configuredTlsVerify()
{
    return Store::global().getValue(pathOf(u"SSLCertVerify").view()).tryGet<bool>().value_or(true);
}

std::optional<std::string> configuredServerProgram()
{
    std::string program = readString(Store::global(), u"ServerProgram");
    if (program.empty())
        return std::nullopt;
    return program;
}

std::optional<unsigned> configuredServerWorkers()
{
    auto const workers =
        Store::global().getValue(pathOf(u"ServerWorkers").view()).tryGet<std::int64_t>();
    if (!workers)
        return std::nullopt;
    // The cast cannot lose anything for values committed by applySettings, which clears those
    // outside 1 to MAX_SERVER_WORKERS.
    return static_cast<unsigned>(*workers);
}

// The list keeps the order and any duplicates of the setting; an unset one gives an empty vector.
std::vector<std::string> configuredIgnoredRules()
{
    std::vector<std::string> rules;
    Any const value = Store::global().getValue(pathOf(u"IgnoredRules").view());
    if (auto const list = value.tryGet<korvel::model::Sequence<OUString>>())
        for (OUString const& rule : *list)
            rules.push_back(rule.toStdUtf8());
    return rules;
}

std::vector<std::string> configuredSkipPatterns()
{
    std::vector<std::string> patterns;
    Any const value = Store::global().getValue(pathOf(u"SkipPatterns").view());
    if (auto const list = value.tryGet<korvel::model::Sequence<OUString>>())
        for (OUString const& pattern : *list)
            patterns.push_back(pattern.toStdUtf8());
    return patterns;
}

// A name the store does not know reads as false, just like an option that is off; isOptionName
// tells the two apart.
bool optionValue(std::string_view name)
{
    return Store::global().getValue(optionPath(name).view()).tryGet<bool>().value_or(false);
}

// Same key and same fallback as configuredTlsVerify, so the two have to be changed together.
bool verifyTls()
{
    return Store::global().getValue(pathOf(u"SSLCertVerify").view()).tryGet<bool>().value_or(true);
}

// Without a value nothing is remembered; noCache commits an explicit false here.
bool rememberResults()
{
    return Store::global()
        .getValue(pathOf(u"RememberResults").view())
        .tryGet<bool>()
        .value_or(false);
}
} // namespace quillproof
