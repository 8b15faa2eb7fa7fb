// The locales the Grammalecte service serves: what the adapter adds to the
// framework's locale handling is where the list comes from, the configured
// "GrammarCheckers"/"zeq.lingu.Grammalecte", and which change drops it.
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

TEST_F(LocalesTest, ConfiguredLocales_FollowTheLocaleList)
{
    EXPECT_EQ((std::vector<OUString>{u"fr-FR", u"fr-BE", u"fr-CA", u"fr-CH", u"fr-LU", u"fr-MC"}),
              m_checker->configuredLocales());

    setLocales({u"fr-CA", u"x-bad", u"fr-CA"});
    EXPECT_EQ((std::vector<OUString>{u"fr-CA", u"x-bad", u"fr-CA"}), m_checker->configuredLocales())
        << "in order, unchanged, duplicates kept";

    setUnchecked(quilltest::LOCALE_LIST, Any());
    EXPECT_TRUE(m_checker->configuredLocales().empty());
}

TEST_F(LocalesTest, DefaultConfiguration_ListsTheFrenchLocalesInOrder)
{
    std::vector<Locale> const expected{{u"fr", u"FR", u""}, {u"fr", u"BE", u""},
                                       {u"fr", u"CA", u""}, {u"fr", u"CH", u""},
                                       {u"fr", u"LU", u""}, {u"fr", u"MC", u""}};
    EXPECT_EQ(m_checker->getLocales().toVector(), expected);
    EXPECT_TRUE(m_checker->hasLocale({u"fr", u"CH", u""}));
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
