// The private server's pool size: the cores, as far as the memory lets.
#include "server/PoolSize.hxx"

#include <gtest/gtest.h>

namespace
{
using namespace quillproof;

constexpr std::uint64_t MB = 1024 * 1024;

TEST(PoolSize, CoresBoundedByMemory)
{
    struct Case
    {
        unsigned cores;
        std::uint64_t memory;
        unsigned workers;
    };
    Case const cases[] = {
        {8, 16'000 * MB, 8}, // enough memory: a worker a core
        {16, 400 * MB, 5},   // 80 MB a worker
        {4, 100 * MB, 1},    // never below one
        {2, 0, 2},           // memory unknown: the cores
        {0, 0, 1},           // no core seen: one
        {256, 1'000'000 * MB, MAX_SERVER_WORKERS},
    };
    for (Case const& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.cores) + " cores, " + std::to_string(c.memory / MB) + " MB");
        EXPECT_EQ(poolSize({c.cores, c.memory}), c.workers);
    }
}

TEST(PoolSize, ThisMachine_SeesItsCoresAndMemory)
{
    Machine const machine = thisMachine();
    EXPECT_GE(machine.cores, 1u);
    EXPECT_GT(machine.availableMemory, 0u);
    unsigned const workers = poolSize(machine);
    EXPECT_GE(workers, 1u);
    EXPECT_LE(workers, machine.cores);
}
} // namespace
