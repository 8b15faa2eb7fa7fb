// Many host threads at once on a few GrammalecteChecker objects, against a
// loopback server with variable latency, while other threads change the
// settings every few milliseconds, add and remove event listeners (some
// throw, some call back into the service), read "IsReachable", ignore and
// reset rules, and create services and drop their last reference while their
// configuration listener may be running. Bounded in time and count; the
// sanitizer builds find the races and leaks, and the test itself finds
// malformed results and deadlocks.
#include "reliability/ReliabilityTesting.hxx"
#include "support/TestHttpServer.hxx"

#include <korvel/configuration/Store.hxx>
#include <korvel/model/Exception.hxx>
#include <korvel/model/WeakImplHelper.hxx>

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

using korvel::linguistic2::ProofreadingResult;
using korvel::linguistic2::XLinguServiceEventBroadcaster;
using korvel::linguistic2::XLinguServiceEventListener;
using korvel::linguistic2::XProofreader;
using korvel::linguistic2::XSupportedLocales;
using korvel::model::Query;
using korvel::model::Reference;
using lingucomponent::grammalecte::GrammalecteChecker;
using namespace std::chrono_literals;

namespace
{
constexpr auto RUN_TIME = 2s;
constexpr int MAX_CHECKS_PER_THREAD = 3000;
constexpr int PROOFREADERS = 16;
constexpr std::size_t POOL_SIZE = 4;
// Far more than any run needs; beyond it the threads are taken to be stuck.
constexpr auto JOIN_LIMIT = 60s;

// The paragraphs, each checked with a few suffixes so that the mix keeps
// changing and the caches keep evicting.
constexpr std::array<char16_t const*, 8> aParagraphs{
    u"Les chat dorment.",
    u"Ils mange des pommes vertes.",
    u"Un visage \U0001F600 au milieu des mots.",
    u"Deux lignes\navec un saut.",
    u"É",
    u"Quatre-vingt-dix élèves sont arrivé hier soir.",
    u"\U0001F600\U0001F601",
    u"Le texte\r\nsous Windows.",
};

OUString paragraph(std::size_t index, unsigned suffix)
{
    OUString const base(aParagraphs[index % aParagraphs.size()]);
    return suffix == 0 ? base : base + u" " + OUString::fromUtf8(std::to_string(suffix)).view();
}

std::string formValue(std::string const& body, std::string const& name)
{
    std::size_t const start = body.find(name + "=");
    if (start == std::string::npos)
        return {};
    std::size_t const end = std::min(body.find('&', start), body.size());
    std::string value;
    for (std::size_t i = start + name.size() + 1; i < end; ++i)
    {
        if (body[i] == '%' && i + 2 < end)
        {
            value.push_back(static_cast<char>(std::stoi(body.substr(i + 1, 2), nullptr, 16)));
            i += 2;
        }
        else
            value.push_back(body[i] == '+' ? ' ' : body[i]);
    }
    return value;
}

std::int64_t codePointCount(std::string const& utf8)
{
    std::int64_t count = 0;
    for (unsigned char const c : utf8)
        count += (c & 0xC0) != 0x80;
    return count;
}

// The server's errors for a text of n code points, all on line 1 (which may
// run on into later lines): "stress_a" over code point n/3, "stress_b" over
// the whole text, and one past the end that the checker must drop.
std::string answerFor(std::string const& text)
{
    std::int64_t const n = codePointCount(text);
    auto const error = [](std::int64_t start, std::int64_t end, char const* rule)
    { return quilltest::errorWith(std::to_string(start), std::to_string(end), rule); };
    return quilltest::answerWith(
        {quilltest::paragraphWith(1, {error(n / 3, n / 3 + 1, "stress_a"), error(0, n, "stress_b"),
                                      error(n - 1, n + 3, "stress_c")})});
}

// What the checker must make of answerFor(text) for the rule, in UTF-16 units.
quilltest::Span expectedSpan(OUString const& text, std::u16string_view rule)
{
    std::vector<std::int32_t> starts;
    std::int32_t index = 0;
    while (index < text.getLength())
    {
        starts.push_back(index);
        text.iterateCodePoints(&index);
    }
    starts.push_back(text.getLength());
    auto const n = static_cast<std::int32_t>(starts.size()) - 1;
    if (rule == u"stress_a")
        return {starts[n / 3], starts[n / 3 + 1] - starts[n / 3]};
    return {0, text.getLength()};
}

// Well-formed, and every error one that the server sent for this very text.
bool isExpected(ProofreadingResult const& result, OUString const& text)
{
    if (result.aText != text || result.nBehindEndOfSentencePosition != text.getLength() ||
        result.nStartOfNextSentencePosition != text.getLength() || !result.xProofreader.is())
        return false;
    for (auto const& error : result.aErrors)
    {
        if (error.nErrorStart < 0 || error.nErrorLength <= 0 ||
            std::int64_t(error.nErrorStart) + error.nErrorLength > text.getLength())
            return false;
        std::u16string_view const rule = error.aRuleIdentifier.view();
        if (rule != u"stress_a" && rule != u"stress_b")
            return false;
        if (expectedSpan(text, rule) != quilltest::Span{error.nErrorStart, error.nErrorLength})
            return false;
    }
    return true;
}

struct Counters
{
    std::atomic<long> checks{0};
    std::atomic<long> checksWithErrors{0};
    std::atomic<long> malformed{0};
    std::atomic<long> events{0};
    std::atomic<long> servicesCreated{0};
    std::atomic<long> listenersAdded{0};
    std::atomic<long> reachabilityReads{0};
};

// One listener; what it does on an event depends on its kind.
class StressListener : public korvel::model::WeakImplHelper<XLinguServiceEventListener>
{
public:
    enum class Kind
    {
        Quiet,
        Throw,
        AskLocales,
        Proofread,
        RemoveItself,
    };
    static constexpr int KIND_COUNT = 5;

    StressListener(Kind kind, Counters& counters) : m_kind(kind), m_counters(counters) {}

    void processLinguServiceEvent(korvel::linguistic2::LinguServiceEvent const& event) override
    {
        ++m_counters.events;
        switch (m_kind)
        {
        case Kind::Quiet:
            return;
        case Kind::Throw:
            throw korvel::model::RuntimeException(u"this listener always fails");
        case Kind::AskLocales:
            if (Reference<XSupportedLocales> locales{event.Source, Query}; locales.is())
                locales->getLocales();
            return;
        case Kind::Proofread:
            if (Reference<XProofreader> checker{event.Source, Query}; checker.is())
            {
                OUString const text = paragraph(0, 0);
                if (!isExpected(checker->doProofreading(u"doc", text, quilltest::FRENCH, 0, 0, {}),
                                text))
                    ++m_counters.malformed;
            }
            return;
        case Kind::RemoveItself:
            if (Reference<XLinguServiceEventBroadcaster> broadcaster{event.Source, Query};
                broadcaster.is())
                broadcaster->removeLinguServiceEventListener(this);
            return;
        }
    }
    void disposing(korvel::lang::EventObject const&) override {}

private:
    Kind const m_kind;
    Counters& m_counters;
};

// The services the proofreading threads share; slots are replaced while in use.
class ServicePool
{
public:
    void put(std::size_t slot, Reference<GrammalecteChecker> checker)
    {
        Reference<GrammalecteChecker> previous;
        {
            std::lock_guard guard(m_mutex);
            previous = std::move(m_slots[slot % POOL_SIZE]);
            m_slots[slot % POOL_SIZE] = std::move(checker);
        }
        // `previous` may be the last reference: released here, outside the pool's lock.
    }
    Reference<GrammalecteChecker> get(std::size_t slot) const
    {
        std::lock_guard guard(m_mutex);
        return m_slots[slot % POOL_SIZE];
    }
    void clear()
    {
        for (std::size_t slot = 0; slot < POOL_SIZE; ++slot)
            put(slot, {});
    }

private:
    mutable std::mutex m_mutex;
    std::array<Reference<GrammalecteChecker>, POOL_SIZE> m_slots;
};

// Starts threads and joins them, failing loudly instead of hanging when one
// does not finish within JOIN_LIMIT.
class BoundedThreads
{
public:
    ~BoundedThreads() { joinAll(); }

    void start(std::function<void()> body)
    {
        {
            std::lock_guard guard(m_mutex);
            ++m_running;
        }
        m_threads.emplace_back(
            [this, body = std::move(body)]
            {
                body();
                std::lock_guard guard(m_mutex);
                --m_running;
                m_finished.notify_all();
            });
    }

    void joinAll()
    {
        {
            std::unique_lock lock(m_mutex);
            if (!m_finished.wait_for(lock, JOIN_LIMIT, [this] { return m_running == 0; }))
            {
                std::fprintf(stderr, "deadlock: %d threads still running after %lld s\n", m_running,
                             static_cast<long long>(JOIN_LIMIT.count()));
                std::abort();
            }
        }
        for (std::thread& thread : m_threads)
            thread.join();
        m_threads.clear();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_finished;
    int m_running = 0;
    std::vector<std::thread> m_threads;
};

class StressTest : public quilltest::ServiceTest
{
protected:
    void SetUp() override
    {
        ServiceTest::SetUp();
        // The real clock: the back-off must behave as in production here.
        lingucomponent::remote::setClockForTesting(nullptr);
    }
};
} // namespace

TEST_F(StressTest, ManyThreadsWithSettingsChangesAndListeners_ResultsWellFormedAndNoDeadlock)
{
    // Every thread of this test keeps its own connection alive.
    quilltest::TestHttpServerOptions options;
    options.threads = 48;
    quilltest::TestHttpServer server(
        [](httplib::Request const& request, httplib::Response& response)
        {
            thread_local std::minstd_rand random(std::random_device{}());
            std::this_thread::sleep_for(std::chrono::microseconds(random() % 5001));
            if (request.path == "/get_options/fr")
                response.set_content(R"({"values":{}})", "application/json");
            else
                response.set_content(answerFor(formValue(request.body, "text")),
                                     "application/json");
        },
        options);
    useServer(server.baseUrl());
    std::size_t const storeListeners = korvel::configuration::Store::global().listenerCount();

    Counters counters;
    ServicePool pool;
    for (std::size_t slot = 0; slot < POOL_SIZE; ++slot)
        pool.put(slot, makeChecker());
    std::atomic<bool> stop{false};
    auto const deadline = std::chrono::steady_clock::now() + RUN_TIME;
    auto const running = [&] { return !stop && std::chrono::steady_clock::now() < deadline; };

    {
        BoundedThreads threads;
        for (int t = 0; t < PROOFREADERS; ++t)
            threads.start(
                [&, t]
                {
                    std::minstd_rand random(static_cast<unsigned>(t) + 1);
                    for (int i = 0; i < MAX_CHECKS_PER_THREAD && running(); ++i)
                    {
                        Reference<GrammalecteChecker> const checker = pool.get(random());
                        if (!checker.is())
                            continue;
                        OUString const text = paragraph(random(), random() % 4);
                        ProofreadingResult const result = proofread(checker, text);
                        ++counters.checks;
                        if (result.aErrors.hasElements())
                            ++counters.checksWithErrors;
                        if (!isExpected(result, text))
                            ++counters.malformed;
                    }
                });

        // Settings: an option toggled every 2 ms; now and then checking is
        // switched off for one step.
        threads.start(
            [&]
            {
                for (int i = 0; running(); ++i)
                {
                    auto batch = korvel::configuration::Store::global().batch();
                    batch.set(quilltest::optionPath("typo").view(), korvel::model::Any(i % 2 == 0));
                    batch.set(quilltest::IS_ENABLED, korvel::model::Any(i % 25 != 24));
                    batch.commit();
                    std::this_thread::sleep_for(2ms);
                }
            });

        // Listeners of every kind, added and removed at random.
        threads.start(
            [&]
            {
                std::minstd_rand random(99);
                std::vector<
                    std::pair<Reference<GrammalecteChecker>, Reference<XLinguServiceEventListener>>>
                    added;
                while (running())
                {
                    Reference<GrammalecteChecker> const checker = pool.get(random());
                    if (checker.is())
                    {
                        auto const kind = static_cast<StressListener::Kind>(
                            random() % StressListener::KIND_COUNT);
                        Reference<XLinguServiceEventListener> listener(
                            new StressListener(kind, counters));
                        if (checker->addLinguServiceEventListener(listener))
                            ++counters.listenersAdded;
                        added.emplace_back(checker, listener);
                    }
                    if (added.size() > 8 || (random() % 3 == 0 && !added.empty()))
                    {
                        std::size_t const victim = random() % added.size();
                        added[victim].first->removeLinguServiceEventListener(added[victim].second);
                        added.erase(added.begin() + static_cast<std::ptrdiff_t>(victim));
                    }
                    std::this_thread::sleep_for(1ms);
                }
            });

        // "IsReachable", and rules ignored and reset.
        threads.start(
            [&]
            {
                std::minstd_rand random(7);
                while (running())
                {
                    Reference<GrammalecteChecker> const checker = pool.get(random());
                    if (!checker.is())
                        continue;
                    auto const values = checker->getPropertyValues();
                    if (values.getLength() != 1 || values[0].Name != OUString(u"IsReachable") ||
                        !values[0].Value.tryGet<bool>())
                        ++counters.malformed;
                    ++counters.reachabilityReads;
                    if (random() % 2)
                        checker->ignoreRule(u"stress_b", quilltest::FRENCH);
                    else
                        checker->resetIgnoreRules();
                    std::this_thread::sleep_for(1ms);
                }
            });

        // Services made, used once (which subscribes them to the settings)
        // and dropped or put into the pool, while the settings keep changing:
        // some last references go while a notification holds the service.
        threads.start(
            [&]
            {
                std::minstd_rand random(3);
                while (running())
                {
                    auto checker = makeChecker();
                    ++counters.servicesCreated;
                    OUString const text = paragraph(random(), 0);
                    if (!isExpected(proofread(checker, text), text))
                        ++counters.malformed;
                    checker->addLinguServiceEventListener(
                        new StressListener(random() % 2 ? StressListener::Kind::Proofread
                                                        : StressListener::Kind::AskLocales,
                                           counters));
                    if (random() % 2)
                        pool.put(random(), std::move(checker));
                    checker.clear();
                    std::this_thread::sleep_for(1ms);
                }
            });

        threads.joinAll();
    }
    pool.clear();

    EXPECT_EQ(counters.malformed.load(), 0);
    // The server is healthy: under load no exchange may fail.
    EXPECT_EQ(m_log.texts(), std::vector<std::string>{});
    EXPECT_GT(counters.checks.load(), 0);
    EXPECT_GT(counters.checksWithErrors.load(), 0) << "no answer was ever parsed";
    EXPECT_GT(counters.events.load(), 0) << "no listener was ever notified";
    EXPECT_GT(counters.servicesCreated.load(), 0);
    EXPECT_GT(counters.reachabilityReads.load(), 0);
    // Every service that was destroyed took its configuration listener with it.
    EXPECT_EQ(korvel::configuration::Store::global().listenerCount(), storeListeners);
    std::printf("[ stress   ] %ld checks (%ld with errors), %ld events, %ld listeners added, "
                "%ld services created, %ld reachability reads\n",
                counters.checks.load(), counters.checksWithErrors.load(), counters.events.load(),
                counters.listenersAdded.load(), counters.servicesCreated.load(),
                counters.reachabilityReads.load());
}

namespace
{
// A listener that, on its first event, reports that the notification is
// under way and holds it there until the test lets it go.
class HoldingListener : public korvel::model::WeakImplHelper<XLinguServiceEventListener>
{
public:
    HoldingListener(std::promise<void>& entered, std::shared_future<void> release,
                    std::atomic<bool>& destroyed)
        : m_entered(entered), m_release(std::move(release)), m_destroyed(destroyed)
    {
    }
    ~HoldingListener() override { m_destroyed = true; }

    void processLinguServiceEvent(korvel::linguistic2::LinguServiceEvent const&) override
    {
        if (m_first.exchange(false))
        {
            m_entered.set_value();
            m_release.wait_for(10s);
        }
    }
    void disposing(korvel::lang::EventObject const&) override {}

private:
    std::promise<void>& m_entered;
    std::shared_future<void> const m_release;
    std::atomic<bool>& m_destroyed;
    std::atomic<bool> m_first{true};
};
} // namespace

// The host drops its last reference while a settings change is being
// delivered to the service: the service lives until the delivery is over and
// is then destroyed on the delivering thread, unsubscribing itself.
TEST_F(StressTest, LastReferenceDroppedDuringNotification_DestroyedWhenDeliveryEnds)
{
    std::size_t const storeListeners = korvel::configuration::Store::global().listenerCount();
    std::promise<void> entered;
    std::promise<void> release;
    std::atomic<bool> listenerDestroyed{false};

    auto checker = makeChecker();
    // Subscribes, although checking is off.
    proofread(checker, u"Les chat dorment.");
    EXPECT_GT(korvel::configuration::Store::global().listenerCount(), storeListeners);
    checker->addLinguServiceEventListener(
        new HoldingListener(entered, release.get_future().share(), listenerDestroyed));
    korvel::model::WeakReferenceHelper const weak(Reference<korvel::model::XInterface>(
        static_cast<korvel::model::OWeakObject*>(checker.get())));

    BoundedThreads threads;
    threads.start(
        [] { set(quilltest::BASE_URL, korvel::model::Any(OUString(u"http://127.0.0.1:1"))); });
    ASSERT_EQ(entered.get_future().wait_for(10s), std::future_status::ready)
        << "no change was delivered";
    checker.clear();
    EXPECT_TRUE(weak.get().is()) << "destroyed while its notification runs";
    EXPECT_FALSE(listenerDestroyed);
    release.set_value();
    threads.joinAll();

    EXPECT_FALSE(weak.get().is());
    EXPECT_TRUE(listenerDestroyed);
    EXPECT_EQ(korvel::configuration::Store::global().listenerCount(), storeListeners);
}
