// Configuration watching: the lazy one-time subscription, a context without a
// provider, what a settings change resets and whom it tells, the registry of
// event listeners, and the service's lifetime while the configuration still
// holds its listener.
#include "FakeChecker.hxx"
#include "FrameworkTesting.hxx"

#include <korvel/configuration/Store.hxx>
#include <korvel/model/Exception.hxx>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <stdexcept>
#include <vector>

using korvel::beans::NamedValue;
using korvel::configuration::Store;
using korvel::linguistic2::LinguServiceEvent;
using korvel::linguistic2::XLinguServiceEventListener;
using korvel::model::Any;
using korvel::model::Reference;
using korvel::model::XInterface;
using korvel::util::ChangesEvent;
using korvel::util::XChangesListener;
using quilltest::FAKE_NODE;
using quilltest::FakeChecker;
using quilltest::FRENCH;
using quilltest::RecordingListener;
using quilltest::SpyProvider;

namespace
{
// Fixture for the configuration tests. One loopback server serves the whole suite, while the spy
// provider belongs to a single test. Because the server's request counter and the store's listener
// count outlive a test, tests take a baseline first and compare differences rather than absolute
// numbers.
class ConfigurationTest : public quilltest::FrameworkTest
{
protected:
    static void SetUpTestSuite() { s_server = std::make_unique<quilltest::FakeServer>(); }
    static void TearDownTestSuite() { s_server.reset(); }

    // Drops the fixture's own reference first, then lets the base class replace the process
    // context, which holds the other one. The base call must stay: it also restores the store's
    // defaults, and without it the next test would start with this test's provider and changed
    // settings.
    void TearDown() override
    {
        m_provider.clear();
        FrameworkTest::TearDown();
    }

    // Installs a context whose provider is a SpyProvider in `mode`.
    SpyProvider& useProvider(SpyProvider::Mode mode = SpyProvider::Mode::Forward)
    {
        // The member keeps the spy alive for the reference returned below. That reference is good
        // only until the next useProvider call or TearDown, so a test that loops over cases has to
        // fetch it again in each round.
        m_provider = Reference<SpyProvider>(new SpyProvider(mode));
        quilltest::installContext(Reference<korvel::lang::XMultiServiceFactory>(m_provider.get()));
        return *m_provider.get();
    }
    // Builds a checker that is switched on and pointed at the echo route. The route sends the
    // request body back, so the checked text also scripts the answer: "A|0|1" comes back as one
    // error of rule A at position 0. `destroyed`, when given, lets a test see that the service is
    // gone, so it has to outlive the checker.
    static Reference<FakeChecker> enabledChecker(std::atomic<bool>* destroyed = nullptr)
    {
        Reference<FakeChecker> checker(new FakeChecker(destroyed));
        checker->setEnabled(true);
        checker->setURL(s_server->url("/echo"));
        return checker;
    }
    // Returns the number of errors for `text`, checked from position 0. A cached answer and a
    // fresh one give the same number, so tests pair this with requests() to tell them apart.
    static std::size_t check(FakeChecker& checker, OUString const& text)
    {
        return static_cast<std::size_t>(
            checker.doProofreading(u"doc", text, FRENCH, 0, 1, {}).aErrors.getLength());
    }
    // Total since the suite started; it is not reset between tests.
    static std::size_t requests() { return s_server->requestCount(); }
    static std::size_t storeListeners() { return Store::global().listenerCount(); }

    static inline std::unique_ptr<quilltest::FakeServer> s_server;
    Reference<SpyProvider> m_provider;
};

// Both references point at the same object, so the registry sees one identity however often a
// listener is converted. This is what lets a test add through one call and remove through another.
Reference<XLinguServiceEventListener> asListener(Reference<RecordingListener> const& listener)
{
    return Reference<XLinguServiceEventListener>(listener.get());
}
} // namespace

// Runs each way of first using the service against a new provider and a new checker. Calls that
// have nothing to do come first and must leave the provider untouched; then one real use
// subscribes, and further uses must not subscribe again.
TEST_F(ConfigurationTest, Subscription_MadeOnceOnFirstRealUse)
{
    struct Case
    {
        char const* name;
        void (*firstUse)(FakeChecker&);
    } const cases[] = {
        {"doProofreading while disabled",
         [](FakeChecker& c) { c.doProofreading(u"d", u"abc", FRENCH, 0, 1, {}); }},
        {"getLocales", [](FakeChecker& c) { c.getLocales(); }},
    };
    for (auto const& c : cases)
    {
        SCOPED_TRACE(c.name);
        SpyProvider& provider = useProvider();
        Reference<FakeChecker> checker(new FakeChecker);
        // Two calls with nothing to check: an empty text, and a start position of 3 in "abc",
        // which is already its end. Neither may count as a first use.
        checker->doProofreading(u"d", u"", FRENCH, 0, 1, {});
        checker->doProofreading(u"d", u"abc", FRENCH, 3, 1, {});
        checker->hasLocale(FRENCH); // disabled: no locale query
        checker->getPropertyValues();
        EXPECT_TRUE(provider.calls().empty()) << "no subscription before the first real use";

        // The calls after this one repeat both entry points and also enable the checker, so a
        // subscription made per method or per enabled state would show up as a second provider
        // call.
        c.firstUse(*checker.get());
        checker->getLocales();
        checker->doProofreading(u"d", u"abc", FRENCH, 0, 1, {});
        checker->setEnabled(true);
        checker->hasLocale(FRENCH);

        auto const calls = provider.calls();
        ASSERT_EQ(1u, calls.size());
        EXPECT_EQ(OUString(u"korvel.configuration.ConfigurationAccess"), calls[0].service);
        ASSERT_EQ(1, calls[0].arguments.getLength());
        // The subscription names its node through a single "nodepath" argument. The spy compares
        // the whole value, so a change of name, type or path fails here.
        EXPECT_EQ(Any(NamedValue{u"nodepath", Any(OUString(FAKE_NODE))}), calls[0].arguments[0]);
        EXPECT_EQ(0, checker->lockViolations());
    }
}

// Creates a checker and drops it at once. Destruction must cope with a subscription that was never
// made, and must not make one just to undo it.
TEST_F(ConfigurationTest, Service_NeverUsed_NeverTouchesConfiguration)
{
    SpyProvider& provider = useProvider(SpyProvider::Mode::Spy);
    std::size_t const listeners = storeListeners();
    std::atomic<bool> destroyed{false};
    Reference<FakeChecker>(new FakeChecker(&destroyed)).clear();
    EXPECT_TRUE(destroyed);
    EXPECT_TRUE(provider.calls().empty());
    EXPECT_EQ(listeners, storeListeners());
}

// Covers two ways for the subscription to fail: the context has no provider entry, or the provider
// throws. Either way the service logs one warning, goes on proofreading with its cache, and simply
// never hears of changes.
TEST_F(ConfigurationTest, Subscription_Failing_OneWarningAndProofreadingStillWorks)
{
    struct Case
    {
        char const* name;
        bool provider;
    } const cases[] = {{"no provider in the context", false}, {"provider throws", true}};
    for (auto const& c : cases)
    {
        SCOPED_TRACE(c.name);
        // The log belongs to the fixture and spans both cases; without this the first case's
        // warning would be counted again in the second.
        m_log.clear();
        if (c.provider)
            useProvider(SpyProvider::Mode::Throw);
        else
            quilltest::installContext({});
        Reference<FakeChecker> checker = enabledChecker();
        std::size_t const before = requests();

        EXPECT_EQ(1u, check(*checker.get(), u"A|0|1"));
        EXPECT_EQ(1u, check(*checker.get(), u"A|0|1"));
        checker->getLocales();
        EXPECT_EQ(1u, requests() - before) << "the cache works unwatched";
        // Three uses of the service came before this, yet a single warning is expected, so the
        // failed attempt is remembered rather than repeated.
        EXPECT_EQ((std::vector<std::string>{"cannot watch " + OUString(FAKE_NODE).toStdUtf8()}),
                  m_log.texts());

        changeSettings();
        EXPECT_EQ(1u, check(*checker.get(), u"A|0|1"));
        EXPECT_EQ(1u, requests() - before) << "an unwatched service keeps its cache";
        // The options sent are part of the cache key, at the end of a long body.
        OUString const longText = OUString(u"A|0|1\n") + std::u16string(600, u'.');
        // The long text is 606 characters, and only its first line produces an error. The count
        // goes from 1 to 2 here, since the text is new, and to 3 after setOptions, since the same
        // text with other options must miss the cache. A key built from only the start of the body
        // would leave it at 2.
        EXPECT_EQ(1u, check(*checker.get(), longText));
        checker->setOptions("gn=off");
        EXPECT_EQ(1u, check(*checker.get(), longText));
        EXPECT_EQ(3u, requests() - before) << "other options, another request";
        // Only the throwing case has called useProvider. In the other one m_provider is still null
        // and must not be dereferenced.
        if (c.provider)
        {
            EXPECT_EQ(1u, m_provider->calls().size()) << "never tried again";
        }
        EXPECT_EQ(0, checker->configurationChangedCalls());
        EXPECT_EQ(0, checker->lockViolations());
    }
}

// An access object that offers no notifier is not treated as a failure: no warning is logged, the
// cached answer survives a change, and the service can still be destroyed with no subscription to
// undo.
TEST_F(ConfigurationTest, Subscription_AccessWithoutNotifier_UnwatchedSilently)
{
    useProvider(SpyProvider::Mode::Unwatchable);
    std::atomic<bool> destroyed{false};
    Reference<FakeChecker> checker = enabledChecker(&destroyed);
    std::size_t const before = requests();
    EXPECT_EQ(1u, check(*checker.get(), u"A|0|1"));
    changeSettings();
    EXPECT_EQ(1u, check(*checker.get(), u"A|0|1"));
    EXPECT_EQ(1u, requests() - before);
    EXPECT_TRUE(m_log.texts().empty());
    checker.clear();
    EXPECT_TRUE(destroyed);
}

// Follows a settings change through the service: the hook runs, the cache is emptied, and each
// listener gets one event. The counts are read straight after changeSettings returns, so the test
// relies on the commit delivering its notifications before it returns.
TEST_F(ConfigurationTest, SettingsChange_ClearsCacheAndTellsEachListenerOnce)
{
    Reference<FakeChecker> checker = enabledChecker();
    Reference<RecordingListener> first(new RecordingListener);
    Reference<RecordingListener> second(new RecordingListener);
    EXPECT_TRUE(checker->addLinguServiceEventListener(asListener(first)));
    EXPECT_TRUE(checker->addLinguServiceEventListener(asListener(second)));
    std::size_t const before = requests();
    // The first check also makes the lazy subscription. Without a real use before changeSettings,
    // the service would not be watching and the change would pass unheard. The second check is
    // answered from the cache.
    EXPECT_EQ(1u, check(*checker.get(), u"A|0|1"));
    EXPECT_EQ(1u, check(*checker.get(), u"A|0|1"));
    EXPECT_EQ(1u, requests() - before);

    changeSettings();

    EXPECT_EQ(1, checker->configurationChangedCalls());
    for (auto const* listener : {first.get(), second.get()})
    {
        auto const events = listener->events();
        ASSERT_EQ(1u, events.size());
        EXPECT_EQ(8, events[0].nEvent);
        // The event must carry the service's identity pointer. The listener stored it as a bare
        // pointer, so comparing it is valid here because `checker` is still alive.
        EXPECT_EQ(checker->identity().get(), events[0].source);
    }
    EXPECT_EQ(1u, check(*checker.get(), u"A|0|1"));
    EXPECT_EQ(2u, requests() - before) << "the cached paragraph goes to the server again";

    changeSettings();
    EXPECT_EQ(2u, first->eventCount());
    EXPECT_EQ(2, checker->configurationChangedCalls());
    EXPECT_EQ(0, checker->lockViolations());
}

TEST_F(ConfigurationTest, SettingsChange_WithoutRealChange_NotifiesNobody)
{
    Reference<FakeChecker> checker = enabledChecker();
    Reference<RecordingListener> listener(new RecordingListener);
    checker->addLinguServiceEventListener(asListener(listener));
    // Subscribes first; otherwise the zero below would hold merely because nobody was watching.
    checker->getLocales();
    Store::global().batch().set(quilltest::WATCHED_VALUE, Any()).commit(); // already nil
    EXPECT_EQ(0u, listener->eventCount());
}

// Keeps the service's configuration listener alive beyond the service itself and then calls it by
// hand. The listener must notice that its service is gone and return quietly, both before and
// after disposing.
TEST_F(ConfigurationTest, Notification_AfterServiceReleased_DoesNothing)
{
    SpyProvider& provider = useProvider(SpyProvider::Mode::Spy);
    std::atomic<bool> destroyed{false};
    Reference<FakeChecker> checker = enabledChecker(&destroyed);
    Reference<RecordingListener> listener(new RecordingListener);
    checker->addLinguServiceEventListener(asListener(listener));
    checker->getLocales();
    ASSERT_EQ(1u, provider.spies().size());
    // This copy holds a strong reference to the configuration listener, which is why calling it
    // after checker.clear() is valid.
    auto const added = provider.spies()[0]->added();
    ASSERT_EQ(1u, added.size());
    Reference<XChangesListener> const configListener = added[0];

    checker.clear();
    ASSERT_TRUE(destroyed);
    EXPECT_EQ(1, provider.spies()[0]->removals());

    // The configuration may still deliver through a listener it holds.
    ChangesEvent const event;
    configListener->changesOccurred(event);
    configListener->disposing(event);
    configListener->changesOccurred(event);
    EXPECT_EQ(0u, listener->eventCount());
}

// The checker stays alive throughout, so silence after disposing can only come from the listener
// having let go of it, not from the service having died.
TEST_F(ConfigurationTest, Disposing_ClearsWeakReference_LaterChangesIgnored)
{
    SpyProvider& provider = useProvider(SpyProvider::Mode::Spy);
    Reference<FakeChecker> checker = enabledChecker();
    Reference<RecordingListener> listener(new RecordingListener);
    checker->addLinguServiceEventListener(asListener(listener));
    checker->getLocales();
    // Uses at() so that a missing subscription raises an exception and fails the test instead of
    // reading past the end.
    Reference<XChangesListener> const configListener = provider.spies().at(0)->added().at(0);

    ChangesEvent const event;
    configListener->changesOccurred(event);
    EXPECT_EQ(1u, listener->eventCount()) << "each changesOccurred is one change";
    configListener->disposing(event);
    // This is a real commit through the store, where the spy forwarded the registration, and not
    // another direct call on the listener.
    changeSettings();
    EXPECT_EQ(1u, listener->eventCount());
}

// Pins the order of work on a change: the locales are reset, then the hook runs, then the cache is
// cleared, then listeners are told. A hook that throws therefore leaves the first step done and
// the last two undone.
TEST_F(ConfigurationTest, ChangesOccurred_HookThrows_ResetsKeptCacheKeptNobodyTold)
{
    SpyProvider& provider = useProvider(SpyProvider::Mode::Spy);
    Reference<FakeChecker> checker = enabledChecker();
    checker->setTags({u"fr-FR"});
    Reference<RecordingListener> listener(new RecordingListener);
    checker->addLinguServiceEventListener(asListener(listener));
    std::size_t const before = requests();
    EXPECT_EQ(1u, check(*checker.get(), u"A|0|1"));
    EXPECT_EQ(1, checker->getLocales().getLength());
    Reference<XChangesListener> const configListener = provider.spies().at(0)->added().at(0);

    checker->setThrowOnChange(true);
    checker->setTags({u"fr-FR", u"fr-BE"});
    // Calling the listener directly lets the exception reach the test with no store in between.
    // The tags were changed just before, so the old answer of one locale and the new answer of two
    // can be told apart below.
    EXPECT_THROW(configListener->changesOccurred(ChangesEvent()), korvel::model::RuntimeException);

    EXPECT_EQ(2, checker->getLocales().getLength()) << "the locales were reset before the hook";
    EXPECT_EQ(1u, check(*checker.get(), u"A|0|1"));
    EXPECT_EQ(1u, requests() - before) << "the cache is cleared only after the hook";
    EXPECT_EQ(0u, listener->eventCount());
    // The exception must not leave the lingu mutex locked behind it; later calls from other
    // threads would then block.
    EXPECT_FALSE(GetLinguMutex().isHeldByCurrentThread());
}

// An exception that is not a korvel one stops the broadcast: the listener registered after the
// thrower hears nothing, and the caller receives the exception. Compare
// Broadcast_ThrowingListener_OthersHearAndItStaysRegistered, where a RuntimeException is
// contained.
TEST_F(ConfigurationTest, Broadcast_ListenerThrowsNonHostException_EndsBroadcastAndPasses)
{
    SpyProvider& provider = useProvider(SpyProvider::Mode::Spy);
    Reference<FakeChecker> checker = enabledChecker();
    Reference<RecordingListener> thrower(new RecordingListener(
        [](LinguServiceEvent const&) { throw std::logic_error("not a host exception"); }));
    Reference<RecordingListener> next(new RecordingListener);
    checker->addLinguServiceEventListener(asListener(thrower));
    checker->addLinguServiceEventListener(asListener(next));
    checker->getLocales();
    Reference<XChangesListener> const configListener = provider.spies().at(0)->added().at(0);

    EXPECT_THROW(configListener->changesOccurred(ChangesEvent()), std::logic_error);
    EXPECT_EQ(1u, thrower->eventCount());
    EXPECT_EQ(0u, next->eventCount());
    EXPECT_FALSE(GetLinguMutex().isHeldByCurrentThread());
}

// The boolean results tell whether the registry changed: adding a duplicate or null returns false,
// and so does removing an unknown or null listener. The refused second add must also leave no
// trace, which the single event after the change confirms.
TEST_F(ConfigurationTest, ListenerRegistry_IdentityRules)
{
    Reference<FakeChecker> checker = enabledChecker();
    Reference<RecordingListener> listener(new RecordingListener);
    Reference<RecordingListener> never(new RecordingListener);

    EXPECT_TRUE(checker->addLinguServiceEventListener(asListener(listener)));
    EXPECT_FALSE(checker->addLinguServiceEventListener(asListener(listener)));
    EXPECT_FALSE(checker->addLinguServiceEventListener({}));
    EXPECT_FALSE(checker->removeLinguServiceEventListener(asListener(never)));
    EXPECT_FALSE(checker->removeLinguServiceEventListener({}));

    checker->getLocales();
    changeSettings();
    EXPECT_EQ(1u, listener->eventCount()) << "registered once, told once";
    EXPECT_EQ(0u, never->eventCount());

    EXPECT_TRUE(checker->removeLinguServiceEventListener(asListener(listener)));
    EXPECT_FALSE(checker->removeLinguServiceEventListener(asListener(listener)));
    changeSettings();
    EXPECT_EQ(1u, listener->eventCount()) << "a removed listener hears nothing more";
}

namespace
{
// A listener with two distinct XLinguServiceEventListener facets and one identity.
class SecondFacet : public XLinguServiceEventListener
{
protected:
    // Protected, so nobody can delete the object through this facet; its lifetime is governed by
    // acquire and release.
    ~SecondFacet() override = default;
};

// Inherits the interface twice without virtual inheritance, so one object contains two interface
// subobjects at different addresses. The overrides below serve both of them, which gives the two
// facets a single reference count and a single identity.
class TwoFacetListener : public korvel::model::WeakImplHelper<XLinguServiceEventListener>,
                         public SecondFacet
{
public:
    // Both facets answer through the helper base, so asking either one for XInterface leads to the
    // same pointer. That pointer is what identity comparison rests on.
    XInterface* queryInterface(korvel::model::Type const& type) noexcept override
    {
        return WeakImplHelper::queryInterface(type);
    }
    void acquire() noexcept override { WeakImplHelper::acquire(); }
    void release() noexcept override { WeakImplHelper::release(); }
    // Counts calls arriving through either facet, so an object registered twice would show 2 after
    // one change.
    void processLinguServiceEvent(LinguServiceEvent const&) override { ++events; }
    void disposing(korvel::lang::EventObject const&) override {}

    Reference<XLinguServiceEventListener> firstFacet()
    {
        // The inner cast picks the base to go through. A direct conversion from TwoFacetListener
        // to the interface would be ambiguous and would not compile.
        return Reference<XLinguServiceEventListener>(static_cast<XLinguServiceEventListener*>(
            static_cast<WeakImplHelper<XLinguServiceEventListener>*>(this)));
    }
    Reference<XLinguServiceEventListener> secondFacet()
    {
        return Reference<XLinguServiceEventListener>(
            static_cast<XLinguServiceEventListener*>(static_cast<SecondFacet*>(this)));
    }

    std::atomic<int> events{0};
};
} // namespace

TEST_F(ConfigurationTest, ListenerRegistry_OtherFacetOfRegisteredObject_Refused)
{
    Reference<FakeChecker> checker = enabledChecker();
    Reference<TwoFacetListener> listener(new TwoFacetListener);
    Reference<XLinguServiceEventListener> const first = listener->firstFacet();
    Reference<XLinguServiceEventListener> const second = listener->secondFacet();
    // The test means something only if the pointers differ; with equal ones, a registry that
    // compares bare pointers would pass as well.
    ASSERT_NE(first.get(), second.get());

    EXPECT_TRUE(checker->addLinguServiceEventListener(first));
    EXPECT_FALSE(checker->addLinguServiceEventListener(second));
    checker->getLocales();
    changeSettings();
    EXPECT_EQ(1, listener->events);
    EXPECT_TRUE(checker->removeLinguServiceEventListener(second)) << "removal by identity too";
}

// A listener that throws a korvel exception neither stops the broadcast nor loses its
// registration. It is registered between two others, and two changes are made, so every listener,
// the thrower included, must be reached twice.
TEST_F(ConfigurationTest, Broadcast_ThrowingListener_OthersHearAndItStaysRegistered)
{
    Reference<FakeChecker> checker = enabledChecker();
    std::atomic<int> thrown{0};
    Reference<RecordingListener> before(new RecordingListener);
    Reference<RecordingListener> thrower(new RecordingListener(
        [&](LinguServiceEvent const&)
        {
            ++thrown;
            throw korvel::model::RuntimeException(u"listener failed");
        }));
    Reference<RecordingListener> after(new RecordingListener);
    for (auto const& l : {before, thrower, after})
        ASSERT_TRUE(checker->addLinguServiceEventListener(asListener(l)));
    checker->getLocales();

    changeSettings();
    changeSettings();

    EXPECT_EQ(2, thrown.load()) << "still registered after throwing";
    EXPECT_EQ(2u, before->eventCount());
    EXPECT_EQ(2u, after->eventCount());
    EXPECT_TRUE(checker->removeLinguServiceEventListener(asListener(thrower)));
}

// The listener calls back into the service from inside the broadcast: it queries locales, changes
// the registry and proofreads. This works only if the broadcast runs without the lingu mutex and
// goes over a list that changes to the registry do not disturb.
TEST_F(ConfigurationTest, Broadcast_ListenerCallingBack_NoDeadlockAndChangesCountLater)
{
    Reference<FakeChecker> checker = enabledChecker();
    checker->setTags({u"fr-FR"});
    Reference<RecordingListener> late(new RecordingListener);
    // Declared empty and assigned afterwards, so that the action can capture it by reference and
    // unregister its own listener. Capturing a copy instead would capture the null value.
    Reference<RecordingListener> self;
    // Starts at -1, a length no sequence has, so a listener that was never called cannot pass for
    // one that saw no locales.
    int localesSeen = -1;
    self = Reference<RecordingListener>(new RecordingListener(
        [&](LinguServiceEvent const&)
        {
            localesSeen = checker->getLocales().getLength();
            EXPECT_TRUE(checker->removeLinguServiceEventListener(asListener(self)));
            EXPECT_TRUE(checker->addLinguServiceEventListener(asListener(late)));
            EXPECT_EQ(1u, check(*checker.get(), u"A|0|1"));
        }));
    checker->addLinguServiceEventListener(asListener(self));
    checker->getLocales();

    changeSettings();

    EXPECT_EQ(1, localesSeen);
    EXPECT_EQ(1u, self->eventCount());
    EXPECT_EQ(0u, late->eventCount()) << "added during a broadcast: heard from the next one";
    changeSettings();
    EXPECT_EQ(1u, self->eventCount());
    EXPECT_EQ(1u, late->eventCount());
    self.clear(); // the action holds `self` by reference
    EXPECT_EQ(0, checker->lockViolations());
}

// ---- lifetime ---------------------------------------------------------------

TEST_F(ConfigurationTest, Release_WhileWatching_DestroysAndUnregisters)
{
    std::size_t const listeners = storeListeners();
    std::atomic<bool> destroyed{false};
    Reference<FakeChecker> checker = enabledChecker(&destroyed);
    Reference<RecordingListener> listener(new RecordingListener);
    checker->addLinguServiceEventListener(asListener(listener));
    EXPECT_EQ(1u, check(*checker.get(), u"A|0|1"));
    EXPECT_EQ(listeners + 1, storeListeners());
    // The only strong reference is the test's own. The configuration listener must not add one, or
    // clearing `checker` would never destroy the service.
    EXPECT_EQ(1, checker->refCount());

    checker.clear();

    EXPECT_TRUE(destroyed) << "no cycle through the configuration listener";
    EXPECT_EQ(listeners, storeListeners());
    changeSettings();
    EXPECT_EQ(0u, listener->eventCount()) << "listeners are released without being told";
}

// Unsubscribing happens while the service is being destroyed, and here it throws. The exception
// has to be caught on the way, since one escaping a destructor would normally end the process.
TEST_F(ConfigurationTest, Release_NotifierThrowsOnRemoval_DestructionCompletes)
{
    SpyProvider& provider = useProvider(SpyProvider::Mode::SpyThrowing);
    std::atomic<bool> destroyed{false};
    Reference<FakeChecker> checker = enabledChecker(&destroyed);
    checker->getLocales();
    ASSERT_EQ(1u, provider.spies().size());

    checker.clear();

    EXPECT_TRUE(destroyed);
    // The spy counts the attempt before throwing, so 1 means that removal was tried once and not
    // repeated.
    EXPECT_EQ(1, provider.spies()[0]->removals());
    // The store still holds the listener, which now finds nobody behind it.
    changeSettings();
    EXPECT_TRUE(m_log.texts().empty());
}

// The first listener drops the test's last reference in the middle of the broadcast. The service
// must hold itself alive until the second listener has been told, and then go away.
TEST_F(ConfigurationTest, Release_LastReferenceDuringBroadcast_ServiceLivesUntilItEnds)
{
    std::atomic<bool> destroyed{false};
    Reference<FakeChecker> checker = enabledChecker(&destroyed);
    bool aliveInside = false;
    Reference<RecordingListener> releaser(new RecordingListener(
        [&](LinguServiceEvent const&)
        {
            checker.clear();
            // Read right after the release, while still inside the callback; after changeSettings
            // returns it would be too late to tell when destruction happened.
            aliveInside = !destroyed;
        }));
    Reference<RecordingListener> next(new RecordingListener);
    checker->addLinguServiceEventListener(asListener(releaser));
    checker->addLinguServiceEventListener(asListener(next));
    checker->getLocales();

    changeSettings();

    EXPECT_TRUE(aliveInside);
    EXPECT_EQ(1u, next->eventCount());
    EXPECT_TRUE(destroyed);
}
