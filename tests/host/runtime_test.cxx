// Host runtime services: the lingu mutex, the log, language tags, translation,
// the service-name test, fuzzing mode and the process component context.
#include <korvel/fuzzing.hxx>
#include <korvel/i18n/LanguageTag.hxx>
#include <korvel/i18n/Translate.hxx>
#include <korvel/lang/ServiceInfo.hxx>
#include <korvel/lingu/LinguMutex.hxx>
#include <korvel/log/Log.hxx>
#include <korvel/model/ComponentContext.hxx>
#include <korvel/model/WeakImplHelper.hxx>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <iostream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace
{
using korvel::lang::Locale;
using korvel::model::Any;
using korvel::model::Reference;
using korvel::model::Sequence;
using korvel::model::Query;
using korvel::model::WeakImplHelper;
using korvel::model::WeakReferenceHelper;
using korvel::model::XComponentContext;
using korvel::model::XInterface;

// The attempt has to come from a second thread, because the owner of a recursive mutex succeeds in
// any case. A lock that is obtained is released on the same thread, so the helper leaves the mutex
// as it found it.
bool tryLockOnAnotherThread(LinguMutex& mutex)
{
    bool locked = false;
    std::thread other(
        [&]
        {
            locked = mutex.try_lock();
            if (locked)
                mutex.unlock();
        });
    // Joining before the return makes the other thread's write to locked visible here without an
    // atomic.
    other.join();
    return locked;
}

// Asks the ownership question from a thread that holds nothing. The expected answer is false even
// while the caller owns the mutex, so held starts as true and must be overwritten for a check to
// pass.
bool heldByAnotherThread(LinguMutex const& mutex)
{
    bool held = true;
    std::thread other([&] { held = mutex.isHeldByCurrentThread(); });
    other.join();
    return held;
}

TEST(LinguMutex, Recursive_OtherThreadsWaitUntilTheLastUnlock)
{
    LinguMutex mutex;
    EXPECT_FALSE(mutex.isHeldByCurrentThread());
    mutex.lock();
    mutex.lock();
    // An assertion and not an expectation: the three unlocks below are balanced only if this third
    // level was really taken.
    ASSERT_TRUE(mutex.try_lock()) << "the owner may take it again";
    EXPECT_TRUE(mutex.isHeldByCurrentThread());
    EXPECT_FALSE(heldByAnotherThread(mutex));
    EXPECT_FALSE(tryLockOnAnotherThread(mutex));

    // Two of the three levels go. The mutex must stay closed to other threads until the count
    // reaches zero.
    mutex.unlock();
    mutex.unlock();
    EXPECT_TRUE(mutex.isHeldByCurrentThread()) << "one level is still held";
    EXPECT_FALSE(tryLockOnAnotherThread(mutex));

    mutex.unlock();
    EXPECT_FALSE(mutex.isHeldByCurrentThread());
    EXPECT_TRUE(tryLockOnAnotherThread(mutex));
    EXPECT_FALSE(mutex.isHeldByCurrentThread()) << "another thread's turn leaves no trace here";
}

TEST(LinguMutex, GetLinguMutex_IsOneProcessWideMutexForScopedGuards)
{
    // Two calls must give the same address, otherwise guards in different places would not exclude
    // each other.
    ASSERT_EQ(&GetLinguMutex(), &GetLinguMutex());
    {
        std::lock_guard guard(GetLinguMutex());
        EXPECT_TRUE(GetLinguMutex().isHeldByCurrentThread());
        {
            // The nested lock adds a second level, and its destructor removes only that one, so
            // the outer guard still owns the mutex after the inner block.
            std::unique_lock nested(GetLinguMutex());
            EXPECT_TRUE(nested.owns_lock());
        }
        EXPECT_TRUE(GetLinguMutex().isHeldByCurrentThread());
    }
    EXPECT_FALSE(GetLinguMutex().isHeldByCurrentThread());
}

// The counter is a plain int, so increments lost through poor exclusion would leave it below 4 *
// 500 = 2000. Ownership is checked on both sides of the lock.
TEST(LinguMutex, ContendedByThreads_KnowsItsOwnerAndExcludes)
{
    LinguMutex mutex;
    int counter = 0; // guarded by mutex
    // Atomic because the first ownership check runs before the mutex is taken.
    std::atomic<int> wrongOwner{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back(
            [&]
            {
                for (int i = 0; i < 500; ++i)
                {
                    // The guard of the previous round is gone by now, so this thread owns nothing,
                    // though another thread may well hold the mutex at this moment.
                    if (mutex.isHeldByCurrentThread())
                        wrongOwner.fetch_add(1);
                    std::lock_guard guard(mutex);
                    if (!mutex.isHeldByCurrentThread())
                        wrongOwner.fetch_add(1);
                    ++counter;
                }
            });
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(counter, 2000);
    EXPECT_EQ(wrongOwner.load(), 0);
}

// Captures the log's records; restores the default filter and sink afterwards.
class LogTest : public testing::Test
{
protected:
    // The filter and the sink are shared by the whole process, so each test starts from the empty
    // filter, which lets warnings through, and not from what an earlier test left behind.
    void SetUp() override
    {
        korvel::log::setFilter("");
        // The sink captures this fixture by pointer and must not outlive it, which is why TearDown
        // removes it.
        korvel::log::setSink([this](korvel::log::Record const& record)
                             { m_records.push_back(record); });
    }
    void TearDown() override
    {
        korvel::log::setSink({});
        korvel::log::setFilter("");
    }

    // Has no lock of its own: tests that warn from several threads rely on the log to call the
    // sink serially.
    std::vector<korvel::log::Record> m_records;
};

// The text is an expression with a side effect, so composed counts how often the macro evaluates
// it. A silenced warning must cost no formatting.
TEST_F(LogTest, SilencedArea_DoesNotComposeTheText)
{
    int composed = 0;
    auto const compose = [&]
    {
        ++composed;
        return std::string("expensive");
    };
    korvel::log::setFilter("-lingucomponent.remote");
    KORVEL_WARN("lingucomponent.remote", compose() << " " << 1);
    EXPECT_EQ(composed, 0);
    EXPECT_TRUE(m_records.empty());

    korvel::log::setFilter("off");
    KORVEL_WARN("lingucomponent.remote", compose());
    EXPECT_EQ(composed, 0);
    EXPECT_TRUE(m_records.empty());

    // The same warning with the filter open proves that the zero counts above came from the
    // filter.
    korvel::log::setFilter("");
    KORVEL_WARN("lingucomponent.remote", compose());
    EXPECT_EQ(composed, 1);
    ASSERT_EQ(m_records.size(), 1u);
    EXPECT_EQ(m_records[0].text, "expensive");
}

TEST_F(LogTest, Filter_SelectsAreasAndTheirSubAreas)
{
    struct Case
    {
        char const* spec;
        char const* area;
        bool wanted;
    };
    // A name covers itself and what follows it after a dot, so "a" takes "a.b" but not "ab". With
    // only exclusions, all other areas stay wanted; as soon as an area is included, the unnamed
    // ones are not. In "a,-a.b" the exclusion wins inside the wider area: "a.c" is logged, "a.b.c"
    // is not.
    Case const aCases[] = {
        {"", "lingucomponent.remote", true},
        {"off", "lingucomponent.remote", false},
        {"off", "a", false},
        {"a", "a", true},
        {"a", "a.b", true},
        {"a", "b", false},
        {"a", "ab", false},
        {"a,b", "b.x", true},
        {"a,b", "c", false},
        {"-a", "a", false},
        {"-a", "a.b", false},
        {"-a", "b", true},
        {"-a", "ab", true},
        {"a,-a.b", "a", true},
        {"a,-a.b", "a.b", false},
        {"a,-a.b", "a.b.c", false},
        {"a,-a.b", "a.c", true},
        {"a,-a.b", "b", false},
        {"-a.b", "a", true},
        {"-a.b", "a.b", false},
        {"lingucomponent", "lingucomponent.remote", true},
    };
    for (Case const& c : aCases)
    {
        SCOPED_TRACE(std::string("spec \"") + c.spec + "\", area " + c.area);
        korvel::log::setFilter(c.spec);
        // The query and the macro are checked separately, since both have to reach the same
        // verdict for one filter.
        EXPECT_EQ(korvel::log::isWarningWanted(c.area), c.wanted);
        // Dropping the records of the previous case lets the count below be just 0 or 1.
        m_records.clear();
        KORVEL_WARN(c.area, "x");
        EXPECT_EQ(m_records.size(), c.wanted ? 1u : 0u);
    }
}

TEST_F(LogTest, Sink_ReceivesAreaFileLineAndComposedText)
{
    // The accented letter is one UTF-16 unit here and must arrive in the record as the two UTF-8
    // bytes C3 A9.
    OUString const url(u"http://127.0.0.1:8080/gc_text/fr \u00E9");
    std::int32_t const status = -404;
    // Has to stay directly above the warning, since it predicts the number of the next line.
    int const line = __LINE__ + 1;
    KORVEL_WARN("lingucomponent.remote", url << " failed: " << status << ' ' << OString("ok"));
    ASSERT_EQ(m_records.size(), 1u);
    korvel::log::Record const& record = m_records[0];
    EXPECT_EQ(record.area, "lingucomponent.remote");
    EXPECT_EQ(record.file, __FILE__);
    EXPECT_EQ(record.line, line);
    EXPECT_EQ(record.text, "http://127.0.0.1:8080/gc_text/fr \xC3\xA9 failed: -404 ok");
}

TEST_F(LogTest, DefaultSink_WritesTheDocumentedLineToStandardError)
{
    // An empty function brings back the default sink in place of the fixture's.
    korvel::log::setSink({});
    std::ostringstream captured;
    // Diverts the standard error stream into a string, keeping the old buffer so that it can be
    // put back.
    std::streambuf* const previous = std::cerr.rdbuf(captured.rdbuf());
    int const line = __LINE__ + 1;
    KORVEL_WARN("lingucomponent.remote", "server said " << 42);
    // Restored before anything is checked: captured is a local, and the stream must not keep
    // pointing at its buffer after the test ends.
    std::cerr.rdbuf(previous);
    EXPECT_EQ(captured.str(), "warn:lingucomponent.remote:" + std::string(__FILE__) + ":" +
                                  std::to_string(line) + ": server said 42\n");
}

// The vector is filled without a lock, so the exact count of 4 * 100 depends on the log
// serialising its calls to the sink. Each thread captures t by value because the loop changes it
// while the threads run.
TEST_F(LogTest, WarningsFromSeveralThreads_ReachTheSinkOneAtATime)
{
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back(
            [t]
            {
                for (int i = 0; i < 100; ++i)
                    KORVEL_WARN("a", t << ':' << i);
            });
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(m_records.size(), 400u);
}

struct TagCase
{
    char16_t const* tag;
    Locale locale;
};

// A tag of language and country alone fills those two fields and leaves Variant empty. A script or
// variant subtag makes Language the marker "qlt" and puts the whole tag in Variant, with Country
// still filled when the tag has one. So "SR-latn-rs" gives "qlt", "RS" and "sr-Latn-RS", its
// letter case normalised on the way.
TEST(LanguageTag, ConvertToLocale_SplitsPlainTagsAndKeepsRicherOnesWhole)
{
    TagCase const aCases[] = {
        {u"fr-FR", {u"fr", u"FR", u""}},
        {u"fr", {u"fr", u"", u""}},
        {u"FR-fr", {u"fr", u"FR", u""}},
        {u"fr_CA", {u"fr", u"CA", u""}},
        {u"es-419", {u"es", u"419", u""}},
        {u"sr-Latn-RS", {u"qlt", u"RS", u"sr-Latn-RS"}},
        {u"SR-latn-rs", {u"qlt", u"RS", u"sr-Latn-RS"}},
        {u"de-DE-1901", {u"qlt", u"DE", u"de-DE-1901"}},
        {u"zh-Hans", {u"qlt", u"", u"zh-Hans"}},
        {u"", {u"", u"", u""}},
    };
    for (TagCase const& c : aCases)
    {
        SCOPED_TRACE(OUString(c.tag).toStdUtf8());
        Locale const locale = LanguageTag::convertToLocale(OUString(c.tag), false);
        EXPECT_EQ(locale.Language, c.locale.Language) << locale.Language.toStdUtf8();
        EXPECT_EQ(locale.Country, c.locale.Country) << locale.Country.toStdUtf8();
        EXPECT_EQ(locale.Variant, c.locale.Variant) << locale.Variant.toStdUtf8();
        // The object built from the same tag must agree with the static conversion.
        EXPECT_TRUE(LanguageTag(OUString(c.tag)).getLocale() == c.locale);
    }
}

// The way back reads Language and Country, or Variant for the "qlt" form. What returns is the
// normalised spelling, not the input: "fr_CA" becomes fr and CA, then "fr-CA".
TEST(LanguageTag, TagThroughLocale_GivesTheNormalisedTagBack)
{
    struct Case
    {
        char16_t const* tag;
        char16_t const* back;
    };
    Case const aCases[] = {
        {u"fr-FR", u"fr-FR"},           {u"fr", u"fr"},
        {u"fr-CA", u"fr-CA"},           {u"fr_CA", u"fr-CA"},
        {u"FR-fr", u"fr-FR"},           {u"es-419", u"es-419"},
        {u"sr-Latn-RS", u"sr-Latn-RS"}, {u"de-DE-1901", u"de-DE-1901"},
        {u"zh-Hans", u"zh-Hans"},       {u"", u""},
    };
    for (Case const& c : aCases)
    {
        SCOPED_TRACE(OUString(c.tag).toStdUtf8());
        Locale const locale = LanguageTag::convertToLocale(OUString(c.tag), false);
        EXPECT_EQ(LanguageTag::convertToBcp47(locale).toStdUtf8(), OUString(c.back).toStdUtf8());
        // Starting from a locale must give the same tag, and the locale itself must come back
        // unchanged, marker included.
        LanguageTag const fromLocale(locale);
        EXPECT_EQ(fromLocale.getBcp47(), OUString(c.back));
        EXPECT_TRUE(fromLocale.getLocale() == locale);
    }
}

TEST(LanguageTag, GetLanguage_GivesThePrimarySubtagInLowerCase)
{
    EXPECT_EQ(LanguageTag(OUString(u"fr-CA")).getLanguage(), OUString(u"fr"));
    EXPECT_EQ(LanguageTag(OUString(u"FR")).getLanguage(), OUString(u"fr"));
    // "qlt" is only a marker, so the language has to come from the tag in Variant.
    EXPECT_EQ(LanguageTag(Locale{u"qlt", u"RS", u"sr-Latn-RS"}).getLanguage(), OUString(u"sr"));
    EXPECT_EQ(LanguageTag(Locale{u"fr", u"BE", u""}).getLanguage(), OUString(u"fr"));
    EXPECT_TRUE(LanguageTag(Locale{}).getLanguage().isEmpty());
}

// The message is looked up by this context together with the source text, and the source text is
// also what a failed lookup returns.
constexpr char CONTEXT[] = "STR_DESCRIPTION_GRAMMALECTE";
constexpr char SOURCE_TEXT[] = "Grammalecte Remote Grammar Checker";

// The defaults are the combination that has a French translation, so a test can change the locale,
// the module or the context alone.
OUString displayName(Locale const& locale, char const* module = "wtk",
                     char const* context = CONTEXT)
{
    return Translate::get(context, SOURCE_TEXT, Translate::Create(module, LanguageTag(locale)));
}

TEST(Translate, FrenchLocales_GiveTheFrenchText)
{
    OUString const french = displayName({u"fr", u"FR", u""});
    // Without this check a missing translation would go unnoticed: each locale below would fall
    // back to the same source text and still compare equal.
    EXPECT_NE(french, OUString::fromUtf8(SOURCE_TEXT));
    EXPECT_NE(french.toStdUtf8().find("Grammalecte"), std::string::npos) << french.toStdUtf8();

    // The last entry has its language only inside Variant, so the lookup must go through the tag
    // and not through the Language field.
    Locale const aFrench[] = {
        {u"fr", u"", u""},
        {u"fr", u"CA", u""},
        {u"fr", u"BE", u""},
        {u"qlt", u"FR", u"fr-Latn-FR"},
    };
    for (Locale const& locale : aFrench)
    {
        SCOPED_TRACE(LanguageTag::convertToBcp47(locale).toStdUtf8());
        EXPECT_EQ(displayName(locale), french);
    }
}

TEST(Translate, OtherLanguagesModulesOrContexts_GiveTheSourceText)
{
    OUString const source = OUString::fromUtf8(SOURCE_TEXT);
    Locale const aOthers[] = {
        {u"en", u"US", u""},
        {u"de", u"DE", u""},
        {u"", u"", u""},
        {u"qlt", u"RS", u"sr-Latn-RS"},
    };
    for (Locale const& locale : aOthers)
    {
        SCOPED_TRACE(LanguageTag::convertToBcp47(locale).toStdUtf8());
        EXPECT_EQ(displayName(locale), source);
    }
    // French is known to be translated, so here only the changed module or context can cause the
    // fallback.
    EXPECT_EQ(displayName({u"fr", u"FR", u""}, "other"), source);
    EXPECT_EQ(displayName({u"fr", u"FR", u""}, "wtk", "STR_NO_SUCH_MESSAGE"), source);
}

// Hands its own pointer to the free function, so the test exercises that function through the
// interface as well as directly.
class ServiceInfo : public WeakImplHelper<korvel::lang::XServiceInfo>
{
public:
    OUString getImplementationName() override { return u"zeq.test.Service"; }
    bool supportsService(OUString const& name) override
    {
        return korvel::supportsService(this, name);
    }
    Sequence<OUString> getSupportedServiceNames() override
    {
        return {u"korvel.linguistic2.Proofreader", u"korvel.test.Other"};
    }
};

// A prefix, another letter case and a trailing space must all fail, because the comparison is of
// whole names. A null object supports nothing and is not dereferenced.
TEST(SupportsService, ExactNameOnly)
{
    Reference<korvel::lang::XServiceInfo> const info(new ServiceInfo);
    EXPECT_TRUE(info->supportsService(u"korvel.linguistic2.Proofreader"));
    EXPECT_TRUE(korvel::supportsService(info.get(), u"korvel.test.Other"));
    EXPECT_FALSE(info->supportsService(u"korvel.linguistic2"));
    EXPECT_FALSE(info->supportsService(u"korvel.linguistic2.proofreader"));
    EXPECT_FALSE(info->supportsService(u"korvel.linguistic2.Proofreader "));
    EXPECT_FALSE(info->supportsService(u""));
    EXPECT_FALSE(korvel::supportsService(nullptr, u"korvel.linguistic2.Proofreader"));
}

TEST(Fuzzing, SetFuzzing_SwitchesTheMode)
{
    // The mode belongs to the whole process, so the value found here is put back at the end for
    // the tests that follow.
    bool const initial = IsFuzzing();
    korvel::setFuzzing(true);
    EXPECT_TRUE(IsFuzzing());
    korvel::setFuzzing(false);
    EXPECT_FALSE(IsFuzzing());
    korvel::setFuzzing(initial);
}

// A name that was not supplied gives an Any without a value, and the provider singleton is no
// exception: the context does not add it by itself.
TEST(ComponentContext, CreatedContext_GivesExactlyItsValues)
{
    Reference<XComponentContext> const context =
        korvel::model::createComponentContext({{OUString(u"/singletons/korvel.test.one"), Any(true)},
                                             {OUString(u"name"), Any(OUString(u"value"))}});
    ASSERT_TRUE(context.is());
    EXPECT_TRUE(context->getValueByName(u"/singletons/korvel.test.one") == Any(true));
    EXPECT_TRUE(context->getValueByName(u"name") == Any(OUString(u"value")));
    EXPECT_FALSE(context->getValueByName(u"missing").hasValue());
    EXPECT_FALSE(context->getValueByName(korvel::model::PROVIDER_SINGLETON).hasValue());
    // Goes through the base interface and queries back, which shows that the object answers for
    // XComponentContext.
    EXPECT_TRUE((Reference<XComponentContext>(Reference<XInterface>(context), Query).is()));

    Reference<XComponentContext> const empty = korvel::model::createComponentContext({});
    EXPECT_FALSE(empty->getValueByName(u"name").hasValue());
}

// A weak reference watches the first context without keeping it alive, so the test can tell when
// the last strong reference goes.
TEST(ComponentContext, SetProcessComponentContext_ReplacesAndReleasesIt)
{
    WeakReferenceHelper weakFirst;
    {
        Reference<XComponentContext> const first =
            korvel::model::createComponentContext({{OUString(u"which"), Any(std::int32_t(1))}});
        // Once this block ends, the process setting holds the only strong reference left.
        weakFirst = WeakReferenceHelper(first);
        korvel::model::setProcessComponentContext(first);
    }
    ASSERT_TRUE(weakFirst.get().is()) << "the process keeps its context";
    Reference<XComponentContext> current = getProcessComponentContext();
    EXPECT_TRUE(current == weakFirst.get());
    EXPECT_EQ(current->getValueByName(u"which").get<std::int32_t>(), 1);
    // Has to happen before the replacement, or this local would keep the first context alive and
    // the release check below would fail.
    current.clear();

    Reference<XComponentContext> const second =
        korvel::model::createComponentContext({{OUString(u"which"), Any(std::int32_t(2))}});
    korvel::model::setProcessComponentContext(second);
    EXPECT_FALSE(weakFirst.get().is()) << "the replaced context is released";
    // The getter must hand out the new object itself and not a copy with equal values.
    EXPECT_TRUE(getProcessComponentContext() == second);
    EXPECT_EQ(getProcessComponentContext()->getValueByName(u"which").get<std::int32_t>(), 2);

    // Restore the default without building it: that needs the configuration store.
    korvel::model::setProcessComponentContext({});
}
} // namespace
