// How many grammar requests a run keeps in flight: the bound by kind of
// server, the notice when --jobs is lowered, and the slots the threads share.
#include "checking/RequestLimit.hxx"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

namespace
{
using namespace quillproof;

TEST(LimitRequests, Jobs_KeptUpToTheBoundOfTheServerAndToldWhenLowered)
{
    struct Case
    {
        unsigned jobs;
        bool privateServer;
        unsigned requests;
        char const* notice; // nullptr: none
    };
    Case const cases[] = {
        {1, true, 1, nullptr},
        {2, true, 2, nullptr},
        {3, true, 2, "--jobs 3 lowered to 2: the local server answers one request at a time"},
        {32, true, 2, "--jobs 32 lowered to 2: the local server answers one request at a time"},
        {1, false, 1, nullptr},
        {4, false, 4, nullptr},
        {8, false, 4,
         "--jobs 8 lowered to 4 requests at a time: a Grammalecte server answers one request "
         "at a time and keeps at most 5 waiting"},
        {0, false, 1, nullptr}, // never below one
    };
    for (Case const& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.jobs) + (c.privateServer ? " private" : " configured"));
        RequestLimit const limit = limitRequests(c.jobs, c.privateServer);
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
