// How many worker processes the private server's pool gets: one a core, as
// far as the memory lets (a worker costs about 80 MB), unless the user says.
//
//   unsigned const workers = configured.value_or(poolSize(thisMachine()));
//
// The workers start only when the work needs them (grammalecte-pool.py), so
// a large pool costs nothing to a short text. poolSize is a pure function.
#pragma once

#include <cstdint>

namespace quillproof
{
inline constexpr std::uint64_t WORKER_MEMORY = 80ull * 1024 * 1024;
inline constexpr unsigned MAX_SERVER_WORKERS = 64;

struct Machine
{
    unsigned cores = 1;                // those this process may run on
    std::uint64_t availableMemory = 0; // bytes; 0: unknown
};

// The cores of this process's CPU affinity, and the memory available to it:
// MemAvailable of /proc/meminfo, or less when its control group's memory.max
// leaves less.
Machine thisMachine();

// From 1 to MAX_SERVER_WORKERS: the cores, fewer when the memory holds fewer
// workers; unknown memory does not limit.
unsigned poolSize(Machine const& machine);
} // namespace quillproof
