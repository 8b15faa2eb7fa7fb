// How many threads a run takes and grammar requests it keeps in flight: the
// bound by kind of server, the notice when --jobs is lowered, and the slots
// the threads share.
#include "checking/RequestLimit.hxx"

#include "session/FlagValues.hxx"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <optional>
#include <thread>
#include <vector>

namespace
{
using namespace quillproof;

TEST(LimitRequests, JobsAndRequests_FromTheFlagAndTheServer_ToldWhenLowered)
{
    struct Case
    {
        std::optional<unsigned> jobs; // nothing: --jobs not given
        ServerWorkers server;
        unsigned threads;
        unsigned requests;
        char const* notice; // nullptr: none
    };
    Case const cases[] = {
        // The private pool: a request for each worker and one waiting.
        {std::nullopt, {4, true}, 5, 5, nullptr},
        {std::nullopt, {1, true}, 2, 2, nullptr},
        {2, {4, true}, 2, 2, nullptr},
        {5, {4, true}, 5, 5, nullptr},
        {8, {4, true}, 8, 5, "--jobs 8 lowered to 5: the local server has 4 workers"},
        {3, {1, true}, 3, 2, "--jobs 3 lowered to 2: the local server has 1 worker"},
        // A configured server of unknown size: 2 unless asked, at most 4 in flight.
        {std::nullopt, {}, DEFAULT_JOBS, DEFAULT_JOBS, nullptr},
        {1, {}, 1, 1, nullptr},
        {4, {}, 4, 4, nullptr},
        {8,
         {},
         8,
         4,
         "--jobs 8 lowered to 4 requests at a time: a Grammalecte server answers one request "
         "at a time and keeps at most 5 waiting (ServerWorkers tells how many it has)"},
        {0, {}, 1, 1, nullptr}, // never below one
        // A configured server whose workers the user told: as a pool.
        {std::nullopt, {14, false}, 15, 15, nullptr},
        {20,
         {14, false},
         20,
         15,
         "--jobs 20 lowered to 15: the server has 14 workers (ServerWorkers)"},
    };
    for (Case const& c : cases)
    {
        SCOPED_TRACE((c.jobs ? std::to_string(*c.jobs) : std::string("default")) + " jobs, " +
                     std::to_string(c.server.workers) + " workers" +
                     (c.server.local ? ", local" : ""));
        RequestLimit const limit = limitRequests(c.jobs, c.server);
        EXPECT_EQ(limit.jobs, c.threads);
        EXPECT_EQ(limit.requests, c.requests);
        if (c.notice)
            EXPECT_EQ(limit.notice, c.notice);
        else
            EXPECT_FALSE(limit.notice);
    }
}

TEST(RequestSlot, ManyThreads_NeverMoreInFlightThanTheSlots)
{
    RequestSlots slots(2);
    std::atomic<int> inFlight{0};
    std::atomic<int> most{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back(
            [&]
            {
                for (int i = 0; i < 50; ++i)
                {
                    RequestSlot const slot(&slots);
                    int const now = ++inFlight;
                    int seen = most.load();
                    while (now > seen && !most.compare_exchange_weak(seen, now))
                    {
                    }
                    std::this_thread::yield();
                    --inFlight;
                }
            });
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_LE(most.load(), 2);
    EXPECT_GE(most.load(), 1);
}
} // namespace
