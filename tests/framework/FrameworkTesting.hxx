// Test doubles around the checker framework: a log capture, a steppable clock,
// a configuration provider that counts and spies, event listeners that record,
// a loopback server with canned routes, and a fixture that puts every
// process-wide setting back after each test.
//
//   class MyTest : public quilltest::FrameworkTest {};
//   TEST_F(MyTest, X)
//   {
//       quilltest::FakeServer server;
//       lingucomponent::remote::setClockForTesting(&quilltest::FakeClock::now);
//       quilltest::FakeClock::set(std::chrono::seconds(29));
//       ... server.url("/status/500") ... m_log.texts() ...
//   }
//
// Thread safety: LogCapture, FakeClock, FakeServer, the spies and
// RecordingListener may be used from any thread.
#pragma once

#include "FakeChecker.hxx"

#include <remotechecker.hxx>

#include <korvel/configuration/Store.hxx>
#include <korvel/fuzzing.hxx>
#include <korvel/lang/Locale.hxx>
#include <korvel/lingu/LinguMutex.hxx>
#include <korvel/linguistic2/Proofreading.hxx>
#include <korvel/log/Log.hxx>
#include <korvel/model/ComponentContext.hxx>
#include <korvel/model/Exception.hxx>
#include <korvel/model/WeakImplHelper.hxx>
#include <korvel/util/Changes.hxx>

#include "support/ComponentTesting.hxx"
#include "support/TestHttpServer.hxx"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace quilltest
{
// One ConfigurationAccess as the checker sees it: forwards to the real
// access object, records the listeners registered through it, and can be
// told to offer no change notifier or to throw on removal.
class SpyAccess : public korvel::model::WeakImplHelper<korvel::container::XNameAccess,
                                                       korvel::util::XChangesNotifier>
{
public:
    SpyAccess(korvel::model::Reference<korvel::model::XInterface> const& real, bool throwOnRemove)
        : m_names(real, korvel::model::Query), m_notifier(real, korvel::model::Query),
          m_throwOnRemove(throwOnRemove)
    {
    }

    korvel::model::Any getByName(OUString const& name) override { return m_names->getByName(name); }
    korvel::model::Sequence<OUString> getElementNames() override
    {
        return m_names->getElementNames();
    }
    bool hasByName(OUString const& name) override { return m_names->hasByName(name); }

    void addChangesListener(
        korvel::model::Reference<korvel::util::XChangesListener> const& listener) override
    {
        {
            std::lock_guard guard(m_mutex);
            m_added.push_back(listener);
        }
        m_notifier->addChangesListener(listener);
    }
    void removeChangesListener(
        korvel::model::Reference<korvel::util::XChangesListener> const& listener) override
    {
        ++m_removals;
        if (m_throwOnRemove)
            throw korvel::model::RuntimeException(u"the configuration is shutting down");
        m_notifier->removeChangesListener(listener);
    }

    std::vector<korvel::model::Reference<korvel::util::XChangesListener>> added() const
    {
        std::lock_guard guard(m_mutex);
        return m_added;
    }
    int removals() const { return m_removals; }

private:
    korvel::model::Reference<korvel::container::XNameAccess> const m_names;
    korvel::model::Reference<korvel::util::XChangesNotifier> const m_notifier;
    bool const m_throwOnRemove;
    mutable std::mutex m_mutex;
    std::vector<korvel::model::Reference<korvel::util::XChangesListener>> m_added;
    std::atomic<int> m_removals{0};
};

// An access object that can be read but not watched.
class UnwatchableAccess : public korvel::model::WeakImplHelper<korvel::container::XNameAccess>
{
public:
    korvel::model::Any getByName(OUString const&) override { return {}; }
    korvel::model::Sequence<OUString> getElementNames() override { return {}; }
    bool hasByName(OUString const&) override { return false; }
};

// The configuration provider of a test's component context: the real one
// over Store::global(), counting every access it makes.
class SpyProvider : public korvel::model::WeakImplHelper<korvel::lang::XMultiServiceFactory>
{
public:
    enum class Mode
    {
        Forward,     // the real access object
        Spy,         // a SpyAccess around it
        SpyThrowing, // a SpyAccess whose removeChangesListener throws
        Unwatchable, // an access object without XChangesNotifier
        Throw        // createInstanceWithArguments throws RuntimeException
    };

    explicit SpyProvider(Mode mode = Mode::Forward)
        : m_real(korvel::configuration::createProvider(korvel::configuration::Store::global())),
          m_mode(mode)
    {
    }

    korvel::model::Reference<korvel::model::XInterface>
    createInstance(OUString const& name) override
    {
        return createInstanceWithArguments(name, {});
    }
    korvel::model::Reference<korvel::model::XInterface> createInstanceWithArguments(
        OUString const& name, korvel::model::Sequence<korvel::model::Any> const& arguments) override
    {
        {
            std::lock_guard guard(m_mutex);
            m_calls.push_back(Call{name, arguments, GetLinguMutex().isHeldByCurrentThread()});
        }
        if (m_mode == Mode::Throw)
            throw korvel::model::RuntimeException(u"no configuration today");
        if (m_mode == Mode::Unwatchable)
            return korvel::model::Reference<korvel::model::XInterface>(
                static_cast<korvel::model::OWeakObject*>(new UnwatchableAccess));
        auto real = m_real->createInstanceWithArguments(name, arguments);
        if (m_mode == Mode::Forward)
            return real;
        auto* spy = new SpyAccess(real, m_mode == Mode::SpyThrowing);
        korvel::model::Reference<korvel::model::XInterface> result(
            static_cast<korvel::model::OWeakObject*>(spy));
        std::lock_guard guard(m_mutex);
        m_spies.emplace_back(spy);
        return result;
    }
    korvel::model::Sequence<OUString> getAvailableServiceNames() override
    {
        return m_real->getAvailableServiceNames();
    }

    struct Call
    {
        OUString service;
        korvel::model::Sequence<korvel::model::Any> arguments;
        bool underLinguMutex; // whether the calling thread held the lingu mutex
    };
    std::vector<Call> calls() const
    {
        std::lock_guard guard(m_mutex);
        return m_calls;
    }
    // The spy access objects made so far, in order.
    std::vector<korvel::model::Reference<SpyAccess>> spies() const
    {
        std::lock_guard guard(m_mutex);
        return m_spies;
    }

private:
    korvel::model::Reference<korvel::lang::XMultiServiceFactory> const m_real;
    Mode const m_mode;
    mutable std::mutex m_mutex;
    std::vector<Call> m_calls;
    std::vector<korvel::model::Reference<SpyAccess>> m_spies;
};

// Installs a process component context whose provider is `provider` (none when null).
inline void
installContext(korvel::model::Reference<korvel::lang::XMultiServiceFactory> const& provider)
{
    std::map<OUString, korvel::model::Any> values;
    if (provider.is())
        values.emplace(
            OUString(korvel::model::PROVIDER_SINGLETON),
            korvel::model::Any(korvel::model::Reference<korvel::model::XInterface>(
                korvel::model::Reference<korvel::model::XInterface>::query(provider.get()))));
    korvel::model::setProcessComponentContext(
        korvel::model::createComponentContext(std::move(values)));
}

// An event listener that records what it hears and may act on each event.
// It keeps the source of an event only as a pointer, so that recording does
// not keep the service alive.
class RecordingListener
    : public korvel::model::WeakImplHelper<korvel::linguistic2::XLinguServiceEventListener>
{
public:
    using Action = std::function<void(korvel::linguistic2::LinguServiceEvent const&)>;
    struct Heard
    {
        std::int16_t nEvent;
        korvel::model::XInterface* source;
    };

    explicit RecordingListener(Action action = {}) : m_action(std::move(action)) {}

    void processLinguServiceEvent(korvel::linguistic2::LinguServiceEvent const& event) override
    {
        if (GetLinguMutex().isHeldByCurrentThread())
            ADD_FAILURE() << "listener called with the lingu mutex held";
        {
            std::lock_guard guard(m_mutex);
            m_events.push_back(Heard{event.nEvent, event.Source.get()});
        }
        if (m_action)
            m_action(event);
    }
    void disposing(korvel::lang::EventObject const&) override {}

    std::vector<Heard> events() const
    {
        std::lock_guard guard(m_mutex);
        return m_events;
    }
    std::size_t eventCount() const { return events().size(); }

private:
    Action const m_action;
    mutable std::mutex m_mutex;
    std::vector<Heard> m_events;
};

// A loopback HTTP server with a few canned routes:
//   /echo         200, the request body back
//   /empty        200, no body
//   /html         200, a page of HTML (an answer FakeChecker cannot read)
//   /status/NNN   status NNN, the request body back (none for 204 and 304)
// Its handler checks, on the server's thread, that the lingu mutex is free
// (try_lock succeeds) while the request is under way, unless told that other
// threads may hold it (`checkLock` false).
class FakeServer
{
public:
    explicit FakeServer(bool checkLock = true)
        : m_checkLock(checkLock),
          m_server([this](httplib::Request const& request, httplib::Response& response)
                   { handle(request, response); })
    {
    }

    OUString url(std::string const& path) const
    {
        return OUString::createFromAscii(m_server.baseUrl() + path);
    }
    std::size_t requestCount() const { return m_server.requestCount(); }
    // Requests during which the lingu mutex was held.
    int lockedRequests() const { return m_lockedRequests; }

private:
    void handle(httplib::Request const& request, httplib::Response& response)
    {
        if (m_checkLock)
        {
            if (GetLinguMutex().try_lock())
                GetLinguMutex().unlock();
            else
                ++m_lockedRequests;
        }
        std::string const& path = request.path;
        if (path == "/echo")
            response.set_content(request.body, "text/plain");
        else if (path == "/empty")
            response.status = 200;
        else if (path == "/html")
            response.set_content("<html><body>502 Bad Gateway</body></html>", "text/html");
        else if (path.starts_with("/status/"))
        {
            response.status = std::stoi(path.substr(8));
            // A 204 or 304 has no body: one sent anyway would stay on the
            // kept-alive connection and spoil the next exchange on it.
            if (response.status != 204 && response.status != 304)
                response.set_content(request.body, "text/plain");
        }
        else
            response.status = 404;
    }

    bool const m_checkLock;
    std::atomic<int> m_lockedRequests{0};
    quilltest::TestHttpServer m_server;
};

// Resets what tests change process-wide: the configuration, the component
// context, the clock, fuzzing and the log sink (warnings are captured into m_log).
class FrameworkTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        korvel::setFuzzing(false);
        FakeClock::set(std::chrono::nanoseconds(0));
    }
    void TearDown() override
    {
        lingucomponent::remote::setClockForTesting(nullptr);
        korvel::configuration::Store::global().resetToDefaults();
        korvel::model::setProcessComponentContext({});
        korvel::setFuzzing(false);
    }

    // A commit that changes a value below the watched node.
    static void changeSettings()
    {
        static std::atomic<int> generation{0};
        korvel::configuration::Store::global()
            .batch()
            .set(WATCHED_VALUE, korvel::model::Any(OUString::createFromAscii(
                                    "/usr/bin/grammalecte-server-" + std::to_string(++generation))))
            .commit();
    }

    LogCapture m_log;
};
} // namespace quilltest
