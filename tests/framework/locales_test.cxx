// Supported locales: converted from the configured tags, kept until the
// watched configuration changes, and matched exactly by hasLocale.
#include "FakeChecker.hxx"
#include "FrameworkTesting.hxx"

#include <korvel/configuration/Store.hxx>
#include <korvel/i18n/LanguageTag.hxx>

#include <gtest/gtest.h>

#include <vector>

using korvel::lang::Locale;
using korvel::model::Reference;
using korvel::model::Sequence;
using quilltest::FakeChecker;

namespace
{
// Each test gets its own enabled checker, so kept locales and call counts start fresh. A test that
// needs the service off must switch it off itself.
class LocalesTest : public quilltest::FrameworkTest
{
protected:
    void SetUp() override
    {
        FrameworkTest::SetUp();
        m_checker = Reference<FakeChecker>(new FakeChecker);
        m_checker->setEnabled(true);
    }
    void TearDown() override
    {
        // Read before clear() gives up the reference. Since this runs after each test of the
        // fixture, a lock violation fails a test even when its subject is something else.
        EXPECT_EQ(0, m_checker->lockViolations());
        m_checker.clear();
        FrameworkTest::TearDown();
    }

    static std::vector<Locale> localesOf(Sequence<Locale> const& locales)
    {
        return locales.toVector();
    }

    Reference<FakeChecker> m_checker;
};
} // namespace

TEST_F(LocalesTest, GetLocales_ConvertsEveryTagInOrder)
{
    // The second fr-FR would expose a merge of duplicates, and the empty and underscore tags a
    // filter on odd input: six tags in, six locales out.
    std::vector<OUString> const tags{u"fr-FR", u"fr", u"sr-Latn-RS", u"fr-FR", u"", u"fr_CA"};
    m_checker->setTags(tags);

    std::vector<Locale> const locales = localesOf(m_checker->getLocales());

    ASSERT_EQ(tags.size(), locales.size()) << "no tag skipped, duplicates kept";
    for (std::size_t i = 0; i < tags.size(); ++i)
        EXPECT_EQ(LanguageTag::convertToLocale(tags[i], false), locales[i]) << i;
    // The loop takes its expected values from the converter, so these literals check the outcome
    // independently of it.
    EXPECT_EQ((Locale{u"fr", u"FR", u""}), locales[0]);
    EXPECT_EQ((Locale{u"fr", u"", u""}), locales[1]);
    EXPECT_EQ(locales[0], locales[3]);
}

TEST_F(LocalesTest, GetLocales_KeptUntilConfigurationChanges)
{
    m_checker->setTags({u"fr-FR"});
    Sequence<Locale> const before = m_checker->getLocales();
    // setTags raises no change event, so the kept sequence still answers and two calls cost one
    // read of the configuration.
    m_checker->setTags({u"fr-BE", u"fr-CH"});
    EXPECT_EQ(before, m_checker->getLocales());
    EXPECT_EQ(1, m_checker->configuredLocalesCalls());

    changeSettings();

    std::vector<Locale> const after = localesOf(m_checker->getLocales());
    EXPECT_EQ((std::vector<Locale>{{u"fr", u"BE", u""}, {u"fr", u"CH", u""}}), after);
    EXPECT_EQ(2, m_checker->configuredLocalesCalls());
    EXPECT_EQ((std::vector<Locale>{{u"fr", u"FR", u""}}), localesOf(before))
        << "a sequence handed out earlier does not change";
}

TEST_F(LocalesTest, GetLocales_NoTags_ReadsConfigurationEveryCall)
{
    EXPECT_FALSE(m_checker->getLocales().hasElements());
    EXPECT_FALSE(m_checker->getLocales().hasElements());
    // An empty list is not kept: two calls, two reads. Counted before hasLocale so that only the
    // getLocales calls enter the number.
    EXPECT_EQ(2, m_checker->configuredLocalesCalls());
    EXPECT_FALSE(m_checker->hasLocale(quilltest::FRENCH));

    m_checker->setTags({u"fr-FR"});
    EXPECT_EQ(1, m_checker->getLocales().getLength()) << "no change event needed";
}

TEST_F(LocalesTest, HasLocale_Disabled_FalseWithoutLookingAtLocales)
{
    m_checker->setEnabled(false);
    m_checker->setTags({u"fr-FR"});
    std::size_t const listeners = korvel::configuration::Store::global().listenerCount();

    EXPECT_FALSE(m_checker->hasLocale(quilltest::FRENCH));
    EXPECT_EQ(0, m_checker->configuredLocalesCalls());
    EXPECT_EQ(listeners, korvel::configuration::Store::global().listenerCount())
        << "no subscription";
    // Comes last because it does read the configuration, which would spoil the zero count above.
    EXPECT_EQ(1, m_checker->getLocales().getLength()) << "getLocales ignores the switch";
}

TEST_F(LocalesTest, HasLocale_ComparesAllThreeFieldsExactly)
{
    m_checker->setTags({u"fr-FR", u"de-DE-1901"});
    Locale const variant = LanguageTag::convertToLocale(u"de-DE-1901", false);
    // With an empty variant, the row below that blanks this field would equal the supported locale
    // and could not expect false.
    ASSERT_FALSE(variant.Variant.isEmpty());

    struct Case
    {
        // Each false row built on fr-FR changes one field: letter case, an added variant, a
        // missing country or a trailing blank.
        Locale locale;
        bool expected;
    } const cases[] = {
        {{u"fr", u"FR", u""}, true},
        {{u"fr", u"fr", u""}, false},
        {{u"FR", u"FR", u""}, false},
        {{u"fr", u"FR", u"x"}, false},
        {{u"fr", u"", u""}, false},
        {{u"fr", u"FR ", u""}, false},
        {variant, true},
        {{variant.Language, variant.Country, u""}, false},
        {{variant.Language, variant.Country, u"de-de-1901"}, false},
    };
    for (auto const& c : cases)
    {
        SCOPED_TRACE(
            (c.locale.Language + u"|" + c.locale.Country.view() + u"|" + c.locale.Variant.view())
                .toStdUtf8());
        EXPECT_EQ(c.expected, m_checker->hasLocale(c.locale));
    }
    // Nine lookups, one read: hasLocale works from the kept list.
    EXPECT_EQ(1, m_checker->configuredLocalesCalls());
}
