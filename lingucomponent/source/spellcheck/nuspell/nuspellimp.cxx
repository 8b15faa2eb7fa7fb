#include "nuspellimp.hxx"

#include <korvel/configuration/ConfigurationWrapper.hxx>
#include <korvel/fuzzing.hxx>
#include <korvel/i18n/LanguageTag.hxx>
#include <korvel/lang/ServiceInfo.hxx>
#include <korvel/lingu/LinguConfig.hxx>
#include <korvel/log/Log.hxx>
#include <korvel/model/Exception.hxx>

#include <nuspell/dictionary.hxx>
#include <nuspell/finder.hxx>

#include <dlfcn.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <future>
#include <optional>
#include <system_error>
#include <vector>

using korvel::lang::Locale;
using korvel::model::Any;
using korvel::model::Sequence;

namespace lingucomponent::nuspell
{
namespace
{
OUString const IMPLEMENTATION_NAME(u"zeq.lingu.Nuspell");
constexpr char16_t const SERVICE_NAME[] = u"korvel.linguistic2.SpellChecker";
constexpr char16_t const DICTIONARY_DIRECTORY_PATH[] =
    u"/org.quillwork.Office.Linguistic/SpellChecking/Nuspell/DictionaryDirectory";
constexpr char16_t const VARIANT_DIRECTORY_PATH[] =
    u"/org.quillwork.Office.Linguistic/SpellChecking/Nuspell/VariantDirectory";
constexpr char16_t const VARIANT_PATH[] = u"/org.quillwork.Office.Linguistic/SpellChecking/Variant";
constexpr char16_t const EXTRA_DICTIONARIES_PATH[] =
    u"/org.quillwork.Office.Linguistic/SpellChecking/ExtraDictionaries";
constexpr char const LOG_AREA[] = "lingucomponent.spell";
// Suggestions for a longer "word" (a run of letters pasted without spaces)
// take nuspell seconds and help nobody.
constexpr std::size_t MAX_SUGGESTED_BYTES = 100;

std::vector<OUString> configuredTags()
{
    Sequence<OUString> tags;
    LinguConfig().GetLocaleListFor(u"SpellCheckers", IMPLEMENTATION_NAME, tags);
    return tags.toVector();
}

std::string stringSetting(char16_t const* path)
{
    Any const value = ConfigurationWrapper::get({}).getPropertyValue(path);
    if (auto const text = value.tryGet<OUString>())
        return text->toStdUtf8();
    return {};
}

// The spellings of the 1990 reform the French dictionaries accept.
enum class Variant
{
    Both,      // the classical and the reformed ones ("connaître" and "connaitre")
    Classical, // "connaître" only
    Reformed,  // "connaitre" only
};

// What a French .aff file says it is, in its heading.
enum class Kind
{
    Classical,
    Modern,
    Reformed,
    Comprehensive,
    Unknown,
};

Kind kindOf(std::filesystem::path const& affix)
{
    std::ifstream file(affix, std::ios::binary);
    std::string heading(2048, '\0');
    file.read(heading.data(), static_cast<std::streamsize>(heading.size()));
    heading.resize(static_cast<std::size_t>(std::max<std::streamsize>(file.gcount(), 0)));
    if (heading.find("\xE2\x80\x9C"
                     "CLASSIQUE") != std::string::npos)
        return Kind::Classical;
    if (heading.find("\xE2\x80\x9C"
                     "MODERNE") != std::string::npos)
        return Kind::Modern;
    if (heading.find("\xE2\x80\x9C"
                     "R\xC3\x89"
                     "FORME 1990") != std::string::npos)
        return Kind::Reformed;
    if (heading.find("\xE2\x80\x9C"
                     "TOUTES VARIANTES") != std::string::npos)
        return Kind::Comprehensive;
    return Kind::Unknown;
}

// The folder of the variants this library brings: VariantDirectory when set,
// else share/quillproof/dictionaries beside an installed library, else the build's.
std::filesystem::path variantDirectory()
{
    if (std::string const set = stringSetting(VARIANT_DIRECTORY_PATH); !set.empty())
        return set;
    Dl_info info{};
    if (::dladdr(reinterpret_cast<void*>(&variantDirectory), &info) && info.dli_fname)
    {
        std::filesystem::path const installed =
            (std::filesystem::path(info.dli_fname).parent_path() /
             "../../share/quillproof/dictionaries")
                .lexically_normal();
        std::error_code error;
        if (std::filesystem::is_directory(installed, error))
            return installed;
    }
    return NUSPELL_BUILT_DATA_DIRECTORY;
}

// What the dictionaries of a locale are made of; a change loads them afresh.
struct Configuration
{
    std::filesystem::path directory;
    std::filesystem::path variants;
    std::string variant;
    std::vector<std::string> extras;
    friend bool operator==(Configuration const&, Configuration const&) = default;
};

Configuration currentConfiguration()
{
    Configuration configuration;
    configuration.directory = stringSetting(DICTIONARY_DIRECTORY_PATH);
    configuration.variants = variantDirectory();
    configuration.variant = stringSetting(VARIANT_PATH);
    Any const extras = ConfigurationWrapper::get({}).getPropertyValue(EXTRA_DICTIONARIES_PATH);
    if (auto const names = extras.tryGet<Sequence<OUString>>())
        for (OUString const& name : names->toVector())
            if (!name.isEmpty())
                configuration.extras.push_back(name.toStdUtf8());
    return configuration;
}

// The .aff file for the locale: <language>_<COUNTRY>.aff, else <language>.aff.
std::optional<std::filesystem::path> findAffixFile(std::filesystem::path const& directory,
                                                   Locale const& locale)
{
    std::string const language = locale.Language.toStdUtf8();
    std::vector<std::string> stems;
    if (!locale.Country.isEmpty())
        stems.push_back(language + "_" + locale.Country.toStdUtf8());
    stems.push_back(language);
    for (std::string const& stem : stems)
    {
        std::error_code error;
        std::filesystem::path const affix = directory / (stem + ".aff");
        std::filesystem::path dictionary = affix;
        dictionary.replace_extension(".dic");
        if (std::filesystem::is_regular_file(affix, error) &&
            std::filesystem::is_regular_file(dictionary, error))
            return affix;
    }
    return std::nullopt;
}
} // namespace

// One locale's dictionary, loaded on first use.
struct DictionaryEntry
{
    Configuration configuration;
    std::once_flag loading;
    // Written once, under `loading`.
    std::optional<::nuspell::Dictionary> dictionary; // checks and suggests
    std::vector<::nuspell::Dictionary> also;         // whose words pass too
    std::vector<std::filesystem::path> loadedFrom;   // the .aff files of those, once loaded
    std::atomic<bool> loaded{false};                 // `loadedFrom` is written
    std::atomic<bool> told{false}; // what is missing was reported, by files() or the load

    bool knows(std::string const& word) const
    {
        return dictionary->spell(word) ||
               std::any_of(also.begin(), also.end(),
                           [&](::nuspell::Dictionary const& other) { return other.spell(word); });
    }
};

// The entries by BCP 47 tag. Each entry remembers the configuration it was
// loaded with, so that a changed folder, variant or extra loads afresh.
class Dictionaries
{
public:
    // The locale's entry, loaded. Null when the locale is not configured.
    std::shared_ptr<DictionaryEntry> find(Locale const& locale, bool rereadConfiguration)
    {
        OUString const tag = LanguageTag::convertToBcp47(locale);
        std::shared_ptr<DictionaryEntry> entry = rereadConfiguration ? nullptr : known(tag);
        if (!entry)
            entry = configure(tag);
        // Loading takes a moment; callers of the same locale wait here, others do not.
        if (entry)
            std::call_once(entry->loading, [&] { load(*entry, locale, tag); });
        return entry;
    }

    // The files of the locale's dictionaries (.aff and .dic, absolute): those
    // read once loaded, else those find() would read, found without reading
    // them. Empty when the locale is not configured or has no dictionary.
    std::vector<OUString> files(Locale const& locale)
    {
        // As hasLocale: the configuration as it is now, so that the files
        // told are those the next check reads.
        OUString const tag = LanguageTag::convertToBcp47(locale);
        std::shared_ptr<DictionaryEntry> const entry = configure(tag);
        std::vector<OUString> files;
        if (!entry)
            return files;
        if (entry->loaded.load(std::memory_order_acquire))
        {
            for (std::filesystem::path const& affix : entry->loadedFrom)
                addFiles(files, affix);
        }
        else if (auto const found =
                     resolve(entry->configuration, locale, tag, !entry->told.exchange(true)))
        {
            addFiles(files, found->affix);
            for (std::filesystem::path const& other : found->also)
                addFiles(files, other);
        }
        return files;
    }

private:
    std::shared_ptr<DictionaryEntry> known(OUString const& tag)
    {
        std::lock_guard lock(m_mutex);
        auto const found = m_entries.find(tag);
        return found == m_entries.end() ? nullptr : found->second;
    }

    // The entry for the configuration as it is now, made afresh when the
    // locale is no longer configured or its folder changed.
    std::shared_ptr<DictionaryEntry> configure(OUString const& tag)
    {
        // Read without the mutex: callers of other locales need not wait for the store.
        auto const tags = configuredTags();
        bool const configured = std::find(tags.begin(), tags.end(), tag) != tags.end();
        Configuration const configuration = configured ? currentConfiguration() : Configuration();
        std::lock_guard lock(m_mutex);
        auto& slot = m_entries[tag];
        if (!configured)
            slot.reset();
        else if (!slot || slot->configuration != configuration)
        {
            slot = std::make_shared<DictionaryEntry>();
            slot->configuration = configuration;
        }
        return slot;
    }

    // The dictionary of `affix`; nothing, said with `otherwise`, when it cannot be read.
    static std::optional<::nuspell::Dictionary> read(std::filesystem::path const& affix,
                                                     char const* otherwise)
    {
        try
        {
            ::nuspell::Dictionary dictionary;
            dictionary.load_aff_dic(affix);
            return dictionary;
        }
        catch (std::exception const& error)
        {
            KORVEL_WARN(LOG_AREA, "the spelling dictionary "
                                      << affix.string() << " could not be read (" << error.what()
                                      << "); " << otherwise);
            return std::nullopt;
        }
    }

    // The files a locale's dictionaries are read from: the one that checks
    // and suggests, and those whose words pass too. Only looks at the files;
    // `tell`: what is missing is reported (once per entry: by files() or the load).
    struct Files
    {
        std::filesystem::path affix;
        std::vector<std::filesystem::path> also;
    };
    static std::optional<Files> resolve(Configuration const& configuration, Locale const& locale,
                                        OUString const& tag, bool tell)
    {
        auto affix = findAffixFile(configuration.directory, locale);
        std::string const stem =
            locale.Language.toStdUtf8() +
            (locale.Country.isEmpty() ? std::string() : "_" + locale.Country.toStdUtf8());
        if (!affix)
        {
            std::string const package = "hunspell-" + locale.Language.toStdUtf8();
            if (tell)
                KORVEL_WARN(LOG_AREA, "no spelling dictionary for "
                                          << tag << ": "
                                          << (configuration.directory / stem).string()
                                          << ".aff and .dic are missing; spelling is not checked. "
                                          << "Install the package " << package
                                          << " (sudo apt-get install " << package << ")");
            return std::nullopt;
        }
        Files files{*affix, {}};
        if (locale.Language == u"fr")
            chooseFrenchVariants(configuration, files.affix, files.also, tell);
        for (std::string name : configuration.extras)
        {
            std::replace(name.begin(), name.end(), '-', '_'); // en-US names en_US
            if (name == stem)
                continue;
            std::filesystem::path const extra = configuration.directory / (name + ".aff");
            std::filesystem::path words = extra;
            words.replace_extension(".dic");
            std::error_code error;
            if (!std::filesystem::is_regular_file(extra, error) ||
                !std::filesystem::is_regular_file(words, error))
            {
                if (tell)
                    KORVEL_WARN(LOG_AREA,
                                "the extra dictionary "
                                    << name << " is missing: " << extra.string()
                                    << " and .dic; its words are flagged. Install its "
                                    << "package (en_US: sudo apt-get install hunspell-en-us)");
                continue;
            }
            files.also.push_back(extra);
        }
        return files;
    }

    static void load(DictionaryEntry& entry, Locale const& locale, OUString const& tag)
    {
        auto const files = resolve(entry.configuration, locale, tag, !entry.told.exchange(true));
        if (!files)
            return;
        std::vector<std::filesystem::path> const& also = files->also;
        // Read side by side: each takes a tenth of a second, on the first check's path.
        std::vector<std::future<std::optional<::nuspell::Dictionary>>> others;
        for (std::filesystem::path const& other : also)
            others.push_back(std::async(std::launch::async,
                                        [other] { return read(other, "its words are flagged"); }));
        entry.dictionary = read(files->affix, "spelling is not checked");
        if (entry.dictionary)
            entry.loadedFrom.push_back(files->affix);
        for (std::size_t i = 0; i < others.size(); ++i)
            if (auto dictionary = others[i].get(); dictionary && entry.dictionary)
            {
                entry.also.push_back(std::move(*dictionary));
                entry.loadedFrom.push_back(also[i]);
            }
        entry.loaded.store(true, std::memory_order_release);
    }

    static void addFiles(std::vector<OUString>& files, std::filesystem::path const& affix)
    {
        std::filesystem::path words = affix;
        words.replace_extension(".dic");
        std::error_code error;
        for (std::filesystem::path const& file : {affix, words})
        {
            std::filesystem::path const absolute = std::filesystem::absolute(file, error);
            files.push_back(
                OUString::fromUtf8((error ? file : absolute.lexically_normal()).string()));
        }
    }

    // The French dictionary to check with (`affix`, the system's unless the
    // variant asked for is another) and the variant whose words pass too.
    static void chooseFrenchVariants(Configuration const& configuration,
                                     std::filesystem::path& affix,
                                     std::vector<std::filesystem::path>& also, bool tell)
    {
        Variant variant = Variant::Both;
        if (configuration.variant == "classical")
            variant = Variant::Classical;
        else if (configuration.variant == "reformed")
            variant = Variant::Reformed;
        else if (tell && !configuration.variant.empty() && configuration.variant != "both")
            KORVEL_WARN(LOG_AREA, "the spelling variant \"" << configuration.variant
                                                            << "\" is none of both, classical and "
                                                               "reformed; both are accepted");
        std::filesystem::path const classical = configuration.variants / "fr-classical" / "fr.aff";
        std::filesystem::path const reformed = configuration.variants / "fr-reformed" / "fr.aff";
        auto const usable = [tell](std::filesystem::path const& path, char const* otherwise)
        {
            std::filesystem::path words = path;
            words.replace_extension(".dic");
            std::error_code error;
            if (std::filesystem::is_regular_file(path, error) &&
                std::filesystem::is_regular_file(words, error))
                return true;
            if (tell)
                KORVEL_WARN(LOG_AREA, path.string()
                                          << " and .dic are missing (scripts/bootstrap.sh "
                                             "unpacks them; ./quillproof runs it): "
                                          << otherwise);
            return false;
        };
        Kind const kind = kindOf(affix);
        switch (variant)
        {
        case Variant::Both:
            if ((kind == Kind::Classical || kind == Kind::Modern) &&
                usable(reformed, "the reformed spellings of 1990 (connaitre) are flagged"))
                also.push_back(reformed);
            else if (kind == Kind::Reformed &&
                     usable(classical, "the classical spellings (connaître) are flagged"))
                also.push_back(classical);
            break;
        case Variant::Classical:
            if (kind != Kind::Classical && kind != Kind::Unknown &&
                usable(classical, "the system's dictionary is used as it is"))
                affix = classical;
            break;
        case Variant::Reformed:
            if (kind != Kind::Reformed && kind != Kind::Unknown &&
                usable(reformed, "the system's dictionary is used as it is"))
                affix = reformed;
            break;
        }
    }

    std::mutex m_mutex;
    std::map<OUString, std::shared_ptr<DictionaryEntry>> m_entries;
};

NuspellChecker::NuspellChecker() : m_dictionaries(std::make_unique<Dictionaries>()) {}

NuspellChecker::~NuspellChecker() = default;

Sequence<Locale> NuspellChecker::getLocales()
{
    std::vector<Locale> locales;
    if (IsFuzzing())
        return Sequence<Locale>();
    for (OUString const& tag : configuredTags())
        locales.push_back(LanguageTag::convertToLocale(tag, false));
    return Sequence<Locale>(std::move(locales));
}

bool NuspellChecker::hasLocale(Locale const& locale)
{
    if (IsFuzzing())
        return false;
    auto const entry = m_dictionaries->find(locale, true);
    return entry && entry->dictionary;
}

bool NuspellChecker::isValid(OUString const& word, Locale const& locale)
{
    if (word.isEmpty() || IsFuzzing())
        return true;
    auto const entry = m_dictionaries->find(locale, false);
    if (!entry || !entry->dictionary)
        return true;
    return entry->knows(word.toStdUtf8());
}

Sequence<OUString> NuspellChecker::suggest(OUString const& word, Locale const& locale)
{
    if (word.isEmpty() || IsFuzzing())
        return Sequence<OUString>();
    auto const entry = m_dictionaries->find(locale, false);
    std::string const utf8 = word.toStdUtf8();
    if (!entry || !entry->dictionary || utf8.size() > MAX_SUGGESTED_BYTES)
        return Sequence<OUString>();
    std::vector<std::string> found;
    entry->dictionary->suggest(utf8, found);
    std::vector<OUString> suggestions;
    for (std::string const& suggestion : found)
    {
        if (suggestions.size() == korvel::linguistic2::MAX_SPELLING_SUGGESTIONS)
            break;
        suggestions.push_back(OUString::fromUtf8(suggestion));
    }
    return Sequence<OUString>(std::move(suggestions));
}

Sequence<OUString> NuspellChecker::getSourceFiles(Locale const& locale)
{
    if (IsFuzzing())
        return Sequence<OUString>();
    std::vector<OUString> files = m_dictionaries->files(locale);
    if (files.empty())
        return Sequence<OUString>();
    // The answers depend on the code too: an upgrade changes these files.
    using Finder = void (*)(std::vector<std::filesystem::path>&);
    for (void* const code :
         {reinterpret_cast<void*>(&variantDirectory),
          reinterpret_cast<void*>(static_cast<Finder>(&::nuspell::append_default_dir_paths))})
    {
        Dl_info info{};
        if (::dladdr(code, &info) && info.dli_fname)
            files.push_back(OUString::fromUtf8(info.dli_fname));
    }
    return Sequence<OUString>(std::move(files));
}

OUString NuspellChecker::getImplementationName()
{
    return IMPLEMENTATION_NAME;
}

bool NuspellChecker::supportsService(OUString const& name)
{
    return korvel::supportsService(this, name);
}

Sequence<OUString> NuspellChecker::getSupportedServiceNames()
{
    return Sequence<OUString>{OUString(SERVICE_NAME)};
}
} // namespace lingucomponent::nuspell

extern "C" __attribute__((visibility("default"))) korvel::model::XInterface*
lingucomponent_Nuspell_get_implementation(korvel::model::XComponentContext* /*context*/,
                                          korvel::model::Sequence<korvel::model::Any> const&)
{
    auto* checker = new lingucomponent::nuspell::NuspellChecker();
    checker->acquire();
    return static_cast<korvel::model::OWeakObject*>(checker);
}
