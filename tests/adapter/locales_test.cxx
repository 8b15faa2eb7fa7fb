// The locales the Grammalecte service serves: the configured list of
// "GrammarCheckers"/"zeq.lingu.Grammalecte", through getLocales and hasLocale.
#include "adapter/GrammalecteSettings.hxx"

#include <grammalecteimp.hxx>

#include <korvel/log/Log.hxx>

#include <gtest/gtest.h>

#include <vector>

using korvel::lang::Locale;
using korvel::model::Any;
using korvel::model::Reference;
using korvel::model::Sequence;
using lingucomponent::grammalecte::GrammalecteChecker;

namespace korvel::lang
{
// For gtest's messages; found by argument-dependent lookup.
static std::ostream& operator<<(std::ostream& out, Locale const& locale)
{
    return out << "{" << locale.Language << ", " << locale.Country << ", " << locale.Variant << "}";
}
} // namespace korvel::lang

namespace
{

class LocalesTest : public quilltest::GrammalecteSettingsTest
{
protected:
    void SetUp() override
    {
        GrammalecteSettingsTest::SetUp();
        set(quilltest::BASE_URL, Any(OUString(u"http://127.0.0.1:1")));
    }
    static void setLocales(std::vector<OUString> const& tags)
    {
        set(quilltest::LOCALE_LIST, Any(Sequence<OUString>(tags)));
    }

    Reference<GrammalecteChecker> m_checker{new GrammalecteChecker};
};

TEST_F(LocalesTest, DefaultConfiguration_ListsTheFrenchLocalesInOrder)
{
    std::vector<Locale> const expected{{u"fr", u"FR", u""}, {u"fr", u"BE", u""},
                                       {u"fr", u"CA", u""}, {u"fr", u"CH", u""},
                                       {u"fr", u"LU", u""}, {u"fr", u"MC", u""}};
    EXPECT_EQ(m_checker->getLocales().toVector(), expected);
}

TEST_F(LocalesTest, ListWithDuplicate_KeepsBothInConfigurationOrder)
{
    setLocales({u"fr-CH", u"de-DE", u"fr-CH"});
    std::vector<Locale> const expected{
        {u"fr", u"CH", u""}, {u"de", u"DE", u""}, {u"fr", u"CH", u""}};
    EXPECT_EQ(m_checker->getLocales().toVector(), expected);
}

TEST_F(LocalesTest, EmptyList_GivesNoLocale)
{
    setLocales({});
    EXPECT_EQ(m_checker->getLocales().getLength(), 0);
    EXPECT_FALSE(m_checker->hasLocale({u"fr", u"FR", u""}));
}

TEST_F(LocalesTest, HasLocale_MatchesAllThreeFieldsExactly)
{
    setLocales({u"fr-FR", u"de-DE"});
    struct Case
    {
        Locale locale;
        bool found;
    } const cases[] = {
        {{u"fr", u"FR", u""}, true},  {{u"de", u"DE", u""}, true},   {{u"fr", u"fr", u""}, false},
        {{u"FR", u"FR", u""}, false}, {{u"fr", u"FR", u"x"}, false}, {{u"fr", u"", u""}, false},
        {{u"fr", u"BE", u""}, false}, {{u"", u"", u""}, false},
    };
    for (Case const& c : cases)
    {
        SCOPED_TRACE(::testing::PrintToString(c.locale));
        EXPECT_EQ(m_checker->hasLocale(c.locale), c.found);
    }
}

TEST_F(LocalesTest, Disabled_HasNoLocaleButStillListsThem)
{
    set(quilltest::IS_ENABLED, Any(false));
    EXPECT_FALSE(m_checker->hasLocale({u"fr", u"FR", u""}));
    EXPECT_EQ(m_checker->getLocales().getLength(), 6);
}

// The list lives outside the watched node: a change of it alone keeps the
// stored locales; the next change of the service's own settings drops them.
TEST_F(LocalesTest, ListChange_IsSeenAfterTheNextChangeOfTheServiceSettings)
{
    Sequence<Locale> const before = m_checker->getLocales();
    ASSERT_EQ(before.getLength(), 6);
    setLocales({u"fr-CA"});
    EXPECT_EQ(m_checker->getLocales().getLength(), 6);

    set(quilltest::optionPath("mc").view(), Any(true));
    EXPECT_EQ(m_checker->getLocales().toVector(), (std::vector<Locale>{{u"fr", u"CA", u""}}));
    EXPECT_EQ(before.getLength(), 6);
}
} // namespace
