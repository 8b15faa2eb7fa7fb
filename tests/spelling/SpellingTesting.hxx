// Helpers of the spelling tests: the built nuspell library loaded once per
// test binary, the configuration put back after each test, and the
// component's warnings caught.
#pragma once

#include "support/French.hxx"
#include "support/TemporaryFolder.hxx"

#include <korvel/configuration/Store.hxx>
#include <korvel/lang/Locale.hxx>
#include <korvel/log/Log.hxx>
#include <korvel/model/Any.hxx>

#include <filesystem>
#include <mutex>
#include <string>
#include <unistd.h>
#include <vector>

namespace quilltest
{
inline constexpr char16_t const DICTIONARY_DIRECTORY[] =
    u"/org.quillwork.Office.Linguistic/SpellChecking/Nuspell/DictionaryDirectory";
inline constexpr char16_t const SPELL_CHECKERS[] =
    u"/org.quillwork.Office.Linguistic/ServiceManager/SpellCheckers/zeq.lingu.Nuspell";

inline constexpr char16_t const VARIANT_DIRECTORY[] =
    u"/org.quillwork.Office.Linguistic/SpellChecking/Nuspell/VariantDirectory";
inline constexpr char16_t const SPELLING_VARIANT[] =
    u"/org.quillwork.Office.Linguistic/SpellChecking/Variant";
inline constexpr char16_t const EXTRA_DICTIONARIES[] =
    u"/org.quillwork.Office.Linguistic/SpellChecking/ExtraDictionaries";

// The value stays in the process-wide store after this returns, so a test that calls it needs a
// fixture that resets the store, as NuspellLibraryTest does in TearDown.
inline void setDictionaryDirectory(std::filesystem::path const& directory)
{
    korvel::configuration::Store::global()
        .batch()
        .set(DICTIONARY_DIRECTORY, korvel::model::Any(OUString::fromUtf8(directory.string())))
        .commit();
}

// The warnings logged while it lives.
class CaughtWarnings
{
public:
    // The sink captures this, so the object has to stay at one address; the mutex member already
    // rules out copying and moving. Keep one catcher alive at a time: the destructor installs an
    // empty sink rather than putting back an earlier one.
    CaughtWarnings()
    {
        korvel::log::setFilter("");
        korvel::log::setSink(
            [this](korvel::log::Record const& record)
            {
                // A record may be logged from another thread while the test's own thread reads
                // texts().
                std::lock_guard lock(m_mutex);
                m_texts.push_back(record.area + ": " + record.text);
            });
    }
    ~CaughtWarnings() { korvel::log::setSink({}); }
    std::vector<std::string> texts() const
    {
        // The copy is made under the lock, so the caller can go through it while more records
        // arrive.
        std::lock_guard lock(m_mutex);
        return m_texts;
    }

private:
    mutable std::mutex m_mutex;
    std::vector<std::string> m_texts;
};

} // namespace quilltest
