// Settings of the Grammalecte service for tests: the configuration paths, the
// option names in the order the server receives them, and a fixture that puts
// the process configuration back to its defaults after every test.
//
//   class MyTest : public quilltest::GrammalecteSettingsTest {};
//   TEST_F(MyTest, X) { set(BASE_URL, Any(OUString(u"http://127.0.0.1:1"))); ... }
#pragma once

#include <korvel/configuration/Store.hxx>
#include <korvel/fuzzing.hxx>
#include <korvel/model/Any.hxx>

#include <gtest/gtest.h>

#include <array>
#include <string_view>

namespace quilltest
{
inline constexpr std::u16string_view NODE =
    u"/org.quillwork.Office.Linguistic/GrammarChecking/Grammalecte";
inline constexpr std::u16string_view BASE_URL =
    u"/org.quillwork.Office.Linguistic/GrammarChecking/Grammalecte/BaseURL";
inline constexpr std::u16string_view IS_ENABLED =
    u"/org.quillwork.Office.Linguistic/GrammarChecking/Grammalecte/IsEnabled";
inline constexpr std::u16string_view SSL_CERT_VERIFY =
    u"/org.quillwork.Office.Linguistic/GrammarChecking/Grammalecte/SSLCertVerify";
inline constexpr std::u16string_view LOCALE_LIST =
    u"/org.quillwork.Office.Linguistic/ServiceManager/GrammarCheckers/zeq.lingu.Grammalecte";

// The 35 server options, in the order of the options JSON.
inline constexpr std::array<std::string_view, 35> OPTION_NAMES{
    "typo",  "apos", "eepi", "esp",  "tab",     "nbsp",   "unit", "tu",   "maj",
    "minis", "num",  "nf",   "virg", "poncfin", "ocr",    "chim", "liga", "mapos",
    "conf",  "loc",  "gn",   "infi", "conj",    "ppas",   "imp",  "inte", "vmode",
    "bs",    "pleo", "eleu", "neg",  "redon1",  "redon2", "date", "mc"};

inline OUString optionPath(std::string_view name)
{
    return OUString(u"/org.quillwork.Office.Linguistic/GrammarChecking/Grammalecte/Options/") +
           OUString::createFromAscii(name).view();
}

class GrammalecteSettingsTest : public ::testing::Test
{
protected:
    void SetUp() override { korvel::setFuzzing(false); }
    void TearDown() override { korvel::configuration::Store::global().resetToDefaults(); }

    static void set(std::u16string_view path, korvel::model::Any value)
    {
        korvel::configuration::Store::global().batch().set(path, std::move(value)).commit();
    }
    // Stores a value of any type, also one the schema does not allow there.
    static void setUnchecked(std::u16string_view path, korvel::model::Any value)
    {
        korvel::configuration::Store::global()
            .batch()
            .setUnchecked(path, std::move(value))
            .commit();
    }
    static void setAllOptions(bool on)
    {
        auto batch = korvel::configuration::Store::global().batch();
        for (std::string_view name : OPTION_NAMES)
            batch.set(optionPath(name).view(), korvel::model::Any(on));
        batch.commit();
    }
};
} // namespace quilltest
