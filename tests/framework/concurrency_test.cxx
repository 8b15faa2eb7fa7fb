// Many host threads on one service at once: proofreading cached and uncached
// paragraphs while settings change, listeners come and go and rules are
// ignored. Meant for the TSan build; every result must stay well formed.
#include "FakeChecker.hxx"
#include "FrameworkTesting.hxx"

#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <string>
#include <thread>
#include <vector>

using korvel::linguistic2::ProofreadingResult;
using korvel::linguistic2::XLinguServiceEventListener;
using korvel::model::Reference;
using quilltest::FakeChecker;
using quilltest::FRENCH;
using quilltest::RecordingListener;

// The loopback server runs inside Debian's cpp-httplib library, which is not
// built for TSan: its first use of a function-local static on two server
// threads at once passes a guard check that TSan cannot see, and the string
// copy and compare that follow look like a race. This ignores only the memory
// functions that library calls itself; our code, the handler included, stays checked.
extern "C" char const* __tsan_default_suppressions()
{
    return "called_from_lib:libcpp-httplib.so\n";
}

namespace
{
constexpr int PROOFREADERS = 8;
constexpr int ITERATIONS = 200;
// More paragraphs than the cache holds, so threads both hit and miss.
constexpr int PARAGRAPHS = 16;

OUString paragraph(int i)
{
    return OUString::createFromAscii("R" + std::to_string(i) + "|" + std::to_string(i) +
                                     "|1\nS|0|2\nsome words to check " + std::to_string(i));
}

class ConcurrencyTest : public quilltest::FrameworkTest
{
};
} // namespace

TEST_F(ConcurrencyTest, FirstCallsOnTwoThreads_SubscribeOnceUnderTheLinguMutex)
{
    constexpr int ROUNDS = 20;
    for (int round = 0; round < ROUNDS; ++round)
    {
        Reference<quilltest::SpyProvider> provider(new quilltest::SpyProvider);
        quilltest::installContext(Reference<korvel::lang::XMultiServiceFactory>(provider.get()));
        Reference<FakeChecker> checker(new FakeChecker); // disabled: no server needed
        std::latch start(2);
        auto const firstCall = [&](bool proofread)
        {
            start.arrive_and_wait();
            if (proofread)
                checker->doProofreading(u"doc", u"abc", FRENCH, 0, 1, {});
            else
                checker->getLocales();
        };
        std::thread a(firstCall, true);
        std::thread b(firstCall, round % 2 == 0);
        a.join();
        b.join();

        auto const calls = provider->calls();
        ASSERT_EQ(1u, calls.size()) << "round " << round;
        EXPECT_TRUE(calls[0].underLinguMutex);
        EXPECT_EQ(0, checker->lockViolations());
    }
}

TEST_F(ConcurrencyTest, ManyThreads_ProofreadWhileSettingsAndListenersChange_ResultsWellFormed)
{
    // Other threads hold the lingu mutex now and then, so the server cannot
    // tell from try_lock whether the sending thread holds it; the hooks still check.
    quilltest::FakeServer server(false);
    Reference<FakeChecker> checker(new FakeChecker);
    checker->setEnabled(true);
    checker->setURL(server.url("/echo"));
    checker->setTags({u"fr-FR", u"fr-BE"});
    checker->getLocales(); // subscribed before the first commit

    std::atomic<int> malformed{0};
    std::atomic<int> withoutErrors{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < PROOFREADERS; ++t)
        threads.emplace_back(
            [&, t]
            {
                for (int i = 0; i < ITERATIONS; ++i)
                {
                    int const n = (t * 7 + i) % PARAGRAPHS;
                    OUString const text = paragraph(n);
                    ProofreadingResult const result =
                        checker->doProofreading(u"doc", text, FRENCH, 0, 1, {});
                    bool const envelope = result.aText == text &&
                                          result.nBehindEndOfSentencePosition == text.getLength() &&
                                          result.nStartOfNextSentencePosition == text.getLength() &&
                                          result.xProofreader.is();
                    if (result.aErrors.getLength() == 0)
                        ++withoutErrors;
                    bool const errors = result.aErrors.getLength() == 2 &&
                                        result.aErrors[0].aRuleIdentifier ==
                                            OUString::createFromAscii("R" + std::to_string(n)) &&
                                        result.aErrors[0].nErrorStart == n &&
                                        result.aErrors[1].aRuleIdentifier == OUString(u"S");
                    if (!envelope || !errors)
                        ++malformed;
                }
            });
    threads.emplace_back(
        [&]
        {
            for (int i = 0; i < ITERATIONS; ++i)
                changeSettings();
        });
    for (int t = 0; t < 2; ++t)
        threads.emplace_back(
            [&]
            {
                for (int i = 0; i < ITERATIONS; ++i)
                {
                    Reference<RecordingListener> listener(new RecordingListener);
                    Reference<XLinguServiceEventListener> const asListener(listener.get());
                    if (!checker->addLinguServiceEventListener(asListener))
                        ++malformed;
                    if (!checker->removeLinguServiceEventListener(asListener))
                        ++malformed;
                }
            });
    threads.emplace_back(
        [&]
        {
            for (int i = 0; i < ITERATIONS; ++i)
            {
                checker->ignoreRule(u"NEVER", FRENCH);
                if (checker->getLocales().getLength() != 2)
                    ++malformed;
                checker->hasLocale(FRENCH);
                checker->resetIgnoreRules();
            }
        });
    for (auto& thread : threads)
        thread.join();

    EXPECT_EQ(0, malformed.load());
    EXPECT_EQ(0, withoutErrors.load()) << "no exchange failed";
    EXPECT_EQ(0, checker->lockViolations());
    EXPECT_EQ(ITERATIONS, checker->configurationChangedCalls()) << "one change, one reset";
    EXPECT_TRUE(m_log.texts().empty());
    checker.clear();
}
