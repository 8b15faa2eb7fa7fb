// GrammalecteChecker's settings readers: when the service counts as enabled,
// which wrongly typed values throw, and fuzzing mode.
#include "adapter/GrammalecteSettings.hxx"
#include <grammalecteimp.hxx>

#include <korvel/configuration/Store.hxx>
#include <korvel/fuzzing.hxx>
#include <korvel/model/Any.hxx>
#include <korvel/model/Exception.hxx>

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

using korvel::configuration::Store;
using korvel::model::Any;
using korvel::model::Reference;
using korvel::model::RuntimeException;
using lingucomponent::grammalecte::GrammalecteChecker;

namespace
{
using quilltest::BASE_URL;
using quilltest::IS_ENABLED;

// GoogleTest builds a new fixture for each test, so every test gets its own checker. The stored
// settings and the fuzzing switch live outside the fixture and have to be put back in TearDown.
class SettingsTest : public quilltest::GrammalecteSettingsTest
{
protected:
    void TearDown() override
    {
        // Released here because the member would otherwise live until the fixture's destructor,
        // which runs after the base TearDown.
        m_checker.clear();
        // The switch is set through a free function and would stay on for the tests that follow in
        // the same process.
        korvel::setFuzzing(false);
        GrammalecteSettingsTest::TearDown();
    }

    // Stores the values as they are, also of a type the schema does not allow.
    static void store(Any isEnabled, Any baseURL)
    {
        // Both values go in with one commit and each call replaces the pair, so no case inherits a
        // value from the one before.
        Store::global()
            .batch()
            .setUnchecked(IS_ENABLED, std::move(isEnabled))
            .setUnchecked(BASE_URL, std::move(baseURL))
            .commit();
    }

    Reference<GrammalecteChecker> m_checker{new GrammalecteChecker};
};
} // namespace

TEST_F(SettingsTest, IsEnabled_SwitchAndBaseURL_DecideTogether)
{
    // A single blank counts as a base URL, since nothing is trimmed. The type of BaseURL matters
    // only once the switch is true: the number 8080 gives false here but throws in the next test.
    struct Case
    {
        char const* name;
        Any isEnabled;
        Any baseURL;
        bool expected;
    } const cases[] = {
        {"enabled, BaseURL nil", Any(true), Any(), false},
        {"enabled, BaseURL empty", Any(true), Any(OUString()), false},
        {"enabled, BaseURL one blank", Any(true), Any(OUString(u" ")), true},
        {"enabled, BaseURL set", Any(true), Any(OUString(u"http://127.0.0.1:8080/")), true},
        {"disabled, BaseURL set", Any(false), Any(OUString(u"http://127.0.0.1:8080")), false},
        {"disabled, BaseURL a number", Any(false), Any(std::int32_t(8080)), false},
    };
    for (auto const& c : cases)
    {
        SCOPED_TRACE(c.name);
        store(c.isEnabled, c.baseURL);
        // One checker serves all the cases, so an answer kept from an earlier call would fail
        // here.
        EXPECT_EQ(c.expected, m_checker->isEnabled());
    }
}

TEST_F(SettingsTest, IsEnabled_WrongTypes_ThrowRuntimeException)
{
    // Each row has one wrong value beside a valid one, so the throw can be pinned on it. Nil
    // throws for IsEnabled, whereas a nil BaseURL merely means not enabled.
    struct Case
    {
        char const* name;
        Any isEnabled;
        Any baseURL;
    } const cases[] = {
        {"IsEnabled nil", Any(), Any(OUString(u"http://127.0.0.1:8080"))},
        {"IsEnabled a string", Any(OUString(u"true")), Any(OUString(u"http://127.0.0.1:8080"))},
        {"BaseURL a number", Any(true), Any(std::int32_t(8080))},
        {"BaseURL a boolean", Any(true), Any(true)},
    };
    for (auto const& c : cases)
    {
        SCOPED_TRACE(c.name);
        store(c.isEnabled, c.baseURL);
        EXPECT_THROW(m_checker->isEnabled(), RuntimeException);
    }
}

TEST_F(SettingsTest, IsEnabled_UnderFuzzing_FalseWithoutReading)
{
    // A string as IsEnabled throws outside fuzzing, so a plain false shows that the value was not
    // looked at.
    store(Any(OUString(u"not a boolean")), Any(OUString(u"http://127.0.0.1:8080")));
    korvel::setFuzzing(true);
    EXPECT_FALSE(m_checker->isEnabled());
    auto const request = m_checker->buildRequest(u"Les chat", {u"fr", u"FR", u""});
    EXPECT_FALSE(request.has_value()) << "no base URL under fuzzing";
}

TEST_F(SettingsTest, ImplementationName_SameWhateverTheSettings)
{
    EXPECT_EQ(OUString(u"zeq.lingu.Grammalecte"), m_checker->getImplementationName());
    // With these values isEnabled() would throw; the name must not depend on them.
    store(Any(), Any(true));
    EXPECT_EQ(OUString(u"zeq.lingu.Grammalecte"), m_checker->getImplementationName());
}
