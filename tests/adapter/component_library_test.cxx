// The component library as the host loads it: dlopen, the factory found by
// its C name, the services it makes, and a dynamic symbol table that offers
// nothing else.
#include "support/ComponentFactory.hxx"
#include "support/DynamicSymbols.hxx"

#include <korvel/beans/PropertyValue.hxx>
#include <korvel/configuration/Store.hxx>
#include <korvel/lang/Locale.hxx>
#include <korvel/linguistic2/Proofreading.hxx>
#include <korvel/model/Reference.hxx>
#include <korvel/model/Sequence.hxx>
#include <korvel/model/Weak.hxx>
#include <korvel/model/WeakImplHelper.hxx>
#include <korvel/model/XComponentContext.hxx>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

using korvel::beans::PropertyValue;
using korvel::beans::XPropertyAccess;
using korvel::lang::Locale;
using korvel::lang::XServiceDisplayName;
using korvel::lang::XServiceInfo;
using korvel::linguistic2::XLinguServiceEventBroadcaster;
using korvel::linguistic2::XProofreader;
using korvel::model::Any;
using korvel::model::Query;
using korvel::model::Reference;
using korvel::model::Sequence;
using korvel::model::XInterface;

using quilltest::definedDynamicSymbols;

namespace
{
// Used twice: to look the factory up, and as the sole name the export test accepts, so a renamed
// factory needs its change only here.
constexpr char const FACTORY[] = "lingucomponent_Grammalecte_get_implementation";

// The library is opened once for the whole suite, while each test makes its own services through
// create().
class ComponentLibraryTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        // Built here rather than in the static's initializer, where an exception would end the
        // process; here a library that fails to load is a reported failure.
        ASSERT_NO_THROW(s_component.emplace(GRAMMALECTE_LIBRARY, FACTORY));
    }
    // The store belongs to the process: without the reset, the SSLCertVerify value one test
    // commits would still be set in the tests after it.
    void TearDown() override { korvel::configuration::Store::global().resetToDefaults(); }

    // Needs s_component filled by SetUpTestSuite: dereferencing an empty optional is undefined.
    static Reference<XInterface> create() { return s_component->create(); }
    // The factory's result is the object's OWeakObject facet seen as XInterface.
    static korvel::model::OWeakObject* weakObject(Reference<XInterface> const& service)
    {
        // The downcast is not checked at run time, so pass only what create() returned, not a
        // reference cast from another interface of the service.
        return static_cast<korvel::model::OWeakObject*>(service.get());
    }

    // Not reset by the fixture, so it outlives the references that tests hold as locals.
    static inline std::optional<quilltest::ComponentFactory> s_component;
};

// Counts the proofread-again events it hears.
class CountingListener
    : public korvel::model::WeakImplHelper<korvel::linguistic2::XLinguServiceEventListener>
{
public:
    void processLinguServiceEvent(korvel::linguistic2::LinguServiceEvent const& event) override
    {
        // An equality test, not a bit test: an event that combines this flag with another is not
        // counted.
        if (event.nEvent == korvel::linguistic2::LinguServiceEventFlags::PROOFREAD_AGAIN)
            ++proofreadAgain;
        source = event.Source.get();
    }
    void disposing(korvel::lang::EventObject const&) override {}

    std::atomic<int> proofreadAgain{0};
    // A counted reference here would keep the service alive after the test drops its own, and its
    // destruction could not be observed.
    XInterface* source = nullptr; // not held: only compared
};

} // namespace

TEST_F(ComponentLibraryTest, Factory_TwoCalls_TwoDistinctServicesHoldingOneReferenceEach)
{
    // Both stay held until the end; were the first released early, the second could be given the
    // same address and the comparison would mean nothing.
    Reference<XInterface> const first = create();
    Reference<XInterface> const second = create();
    ASSERT_TRUE(first.is());
    ASSERT_TRUE(second.is());
    EXPECT_NE(first.get(), second.get());
    EXPECT_FALSE(first == second);
    // Exactly the reference held here: at 2, the object would survive the release of `first`.
    EXPECT_EQ(1, weakObject(first)->refCount());
    EXPECT_EQ(1, weakObject(second)->refCount());
    EXPECT_EQ(first.get(), korvel::model::identityOf(first.get())) << "its identity facet";
}

TEST_F(ComponentLibraryTest, Service_OffersTheProofreadingInterfaces)
{
    Reference<XInterface> const service = create();
    Reference<XProofreader> const proofreader(service, Query);
    Reference<XServiceInfo> const info(service, Query);
    Reference<XPropertyAccess> const properties(service, Query);
    Reference<XServiceDisplayName> const displayName(service, Query);
    Reference<XLinguServiceEventBroadcaster> const broadcaster(service, Query);
    ASSERT_TRUE(proofreader.is());
    ASSERT_TRUE(info.is());
    ASSERT_TRUE(properties.is());
    ASSERT_TRUE(displayName.is());
    ASSERT_TRUE(broadcaster.is());
    EXPECT_TRUE(proofreader == service) << "one identity behind every facet";
    // The service reference plus the five queried ones, 1 + 5: every facet counts on the same
    // object.
    EXPECT_EQ(6, weakObject(service)->refCount());
    EXPECT_FALSE(proofreader->isSpellChecker());
}

TEST_F(ComponentLibraryTest, ServiceInfo_NamesTheGrammalecteProofreader)
{
    // The temporary from create() is gone after this statement; from then on `info` alone keeps
    // the service alive.
    Reference<XServiceInfo> const info(create(), Query);
    ASSERT_TRUE(info.is());
    EXPECT_EQ(OUString(u"zeq.lingu.Grammalecte"), info->getImplementationName());
    Sequence<OUString> const names = info->getSupportedServiceNames();
    ASSERT_EQ(1, names.getLength());
    EXPECT_EQ(OUString(u"korvel.linguistic2.Proofreader"), names[0]);

    // Only the exact name matches: the loop below tries another case, a space on either side, the
    // implementation name, the empty string and a bare prefix.
    EXPECT_TRUE(info->supportsService(u"korvel.linguistic2.Proofreader"));
    for (char16_t const* other :
         {u"korvel.linguistic2.proofreader", u" korvel.linguistic2.Proofreader",
          u"korvel.linguistic2.Proofreader ", u"zeq.lingu.Grammalecte", u"", u"korvel"})
    {
        SCOPED_TRACE(OUString(other).toStdUtf8());
        EXPECT_FALSE(info->supportsService(other));
    }
}

TEST_F(ComponentLibraryTest, DisplayName_TranslatedForFrenchSourceTextOtherwise)
{
    Reference<XServiceDisplayName> const displayName(create(), Query);
    ASSERT_TRUE(displayName.is());
    EXPECT_EQ(OUString::fromUtf8("Correcteur grammatical Grammalecte (serveur distant)"),
              displayName->getServiceDisplayName(Locale{u"fr", u"FR", u""}));
    EXPECT_EQ(OUString(u"Grammalecte Remote Grammar Checker"),
              displayName->getServiceDisplayName(Locale{u"en", u"US", u""}));
}

TEST_F(ComponentLibraryTest, DefaultSettings_DisabledAndUnreachable)
{
    Reference<XInterface> const service = create();
    Reference<XProofreader> const proofreader(service, Query);
    Reference<XPropertyAccess> const properties(service, Query);
    ASSERT_TRUE(proofreader.is());
    ASSERT_TRUE(properties.is());

    Sequence<PropertyValue> const values = properties->getPropertyValues();
    ASSERT_EQ(1, values.getLength());
    EXPECT_EQ(OUString(u"IsReachable"), values[0].Name);
    EXPECT_EQ(Any(false), values[0].Value);

    Locale const french{u"fr", u"FR", u""};
    EXPECT_FALSE(proofreader->hasLocale(french)) << "disabled: BaseURL is nil by default";
    // The list comes from the configuration even while the service is disabled, so getLocales()
    // and hasLocale() differ here on purpose.
    EXPECT_EQ(6, proofreader->getLocales().getLength()) << "the six configured French locales";
    // The text has a real mistake ("chat" without its plural s), so an empty error list shows that
    // nothing was checked.
    auto const result = proofreader->doProofreading(u"d", u"Les chat", french, 0, 1, {});
    EXPECT_FALSE(result.aErrors.hasElements());
    // "Les chat" is 8 characters long: the whole text counts as done, and the 1 passed in is not
    // handed back.
    EXPECT_EQ(8, result.nBehindEndOfSentencePosition);
    EXPECT_EQ(proofreader.get(), result.xProofreader.get());
}

TEST_F(ComponentLibraryTest, SettingsChange_ReachesListenersOfLoadedService)
{
    Reference<XInterface> service = create();
    Reference<XLinguServiceEventBroadcaster> broadcaster(service, Query);
    Reference<XProofreader> proofreader(service, Query);
    ASSERT_TRUE(broadcaster.is());
    ASSERT_TRUE(proofreader.is());
    Reference<CountingListener> const listener(new CountingListener);
    // Taken before the service subscribes, so the checks below are relative to whatever else
    // already listens to the store.
    std::size_t const listeners = korvel::configuration::Store::global().listenerCount();
    ASSERT_TRUE(broadcaster->addLinguServiceEventListener(
        Reference<korvel::linguistic2::XLinguServiceEventListener>(listener.get())));
    // Must come before the commit: a service not yet subscribed to the store would miss the
    // change.
    proofreader->getLocales(); // subscribes

    korvel::configuration::Store::global()
        .batch()
        .set(u"/org.quillwork.Office.Linguistic/GrammarChecking/Grammalecte/SSLCertVerify",
             Any(false))
        .commit();

    // Read right after commit() with no wait, so the event has to be delivered before commit()
    // returns.
    EXPECT_EQ(1, listener->proofreadAgain.load());
    EXPECT_EQ(service.get(), listener->source);
    EXPECT_EQ(listeners + 1, korvel::configuration::Store::global().listenerCount());

    // All three references must go, as any one of them keeps the service alive; `service` is
    // compared above first, since clear() empties it.
    service.clear();
    broadcaster.clear();
    proofreader.clear();
    EXPECT_EQ(listeners, korvel::configuration::Store::global().listenerCount())
        << "the last release destroyed the service, which unregistered";
    // The one left is the test's own `listener`.
    EXPECT_EQ(1, listener->refCount()) << "and let its listeners go";
}

TEST_F(ComponentLibraryTest, DynamicSymbols_OnlyTheFactory)
{
    auto const symbols = definedDynamicSymbols(GRAMMALECTE_LIBRARY);
    std::vector<std::string> functions;
    for (auto const& [type, name] : symbols)
    {
        if (type == 'A')
            continue; // a version node, not code or data
        functions.push_back(name);
    }
    // Comparing whole lists catches a missing factory as well as any extra export.
    EXPECT_EQ(std::vector<std::string>{FACTORY}, functions);
    ASSERT_FALSE(symbols.empty());
    for (auto const& [type, name] : symbols)
    {
        if (name == FACTORY)
        {
            EXPECT_EQ('T', type) << "a function in the text section";
        }
    }
}
