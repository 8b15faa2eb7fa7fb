#include "nuspellimp.hxx"

#include <korvel/configuration/ConfigurationWrapper.hxx>
#include <korvel/fuzzing.hxx>
#include <korvel/i18n/LanguageTag.hxx>
#include <korvel/lang/ServiceInfo.hxx>
#include <korvel/lingu/LinguConfig.hxx>
#include <korvel/log/Log.hxx>
#include <korvel/model/Exception.hxx>

#include <nuspell/dictionary.hxx>

#include <algorithm>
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

std::filesystem::path dictionaryDirectory()
{
    Any const value = ConfigurationWrapper::get({}).getPropertyValue(DICTIONARY_DIRECTORY_PATH);
    if (auto const text = value.tryGet<OUString>())
        return text->toStdUtf8();
    return {};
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
    std::filesystem::path directory;
    std::once_flag loading;
    std::optional<::nuspell::Dictionary> dictionary; // written once, under `loading`
};

// The entries by BCP 47 tag. Each entry remembers the folder it was loaded
// from, so that a changed DictionaryDirectory loads afresh.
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
        std::filesystem::path const directory = configured ? dictionaryDirectory() : "";
        std::lock_guard lock(m_mutex);
        auto& slot = m_entries[tag];
        if (!configured)
            slot.reset();
        else if (!slot || slot->directory != directory)
        {
            slot = std::make_shared<DictionaryEntry>();
            slot->directory = directory;
        }
        return slot;
    }

    static void load(DictionaryEntry& entry, Locale const& locale, OUString const& tag)
    {
        auto const affix = findAffixFile(entry.directory, locale);
        std::string const stem =
            locale.Language.toStdUtf8() +
            (locale.Country.isEmpty() ? std::string() : "_" + locale.Country.toStdUtf8());
        if (!affix)
        {
            std::string const package = "hunspell-" + locale.Language.toStdUtf8();
            KORVEL_WARN(LOG_AREA, "no spelling dictionary for "
                                      << tag << ": " << (entry.directory / stem).string()
                                      << ".aff and .dic are missing; spelling is not checked. "
                                      << "Install the package " << package
                                      << " (sudo apt-get install " << package << ")");
            return;
        }
        try
        {
            ::nuspell::Dictionary dictionary;
            dictionary.load_aff_dic(*affix);
            entry.dictionary.emplace(std::move(dictionary));
        }
        catch (std::exception const& error)
        {
            KORVEL_WARN(LOG_AREA, "the spelling dictionary "
                                      << affix->string() << " could not be read (" << error.what()
                                      << "); spelling is not checked");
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
    return entry->dictionary->spell(word.toStdUtf8());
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
