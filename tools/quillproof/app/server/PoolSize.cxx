/*
 * Works out how many workers fit this machine, from the cores and memory the process may use. Each
 * probe falls back to a usable value when the system doesn't tell: at least one core, and 0 for
 * unknown memory. thisMachine gathers the probes and poolSize does the arithmetic.
 */
#include "server/PoolSize.hxx"

#include <algorithm>
#include <fstream>
#include <sched.h>
#include <sstream>
#include <string>
#include <thread>

namespace quillproof
{
namespace
{
unsigned affinityCores()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) == 0)
        return static_cast<unsigned>(std::max(CPU_COUNT(&set), 1));
    return std::max(std::thread::hardware_concurrency(), 1u);
}

std::uint64_t memAvailable()
{
    std::ifstream in("/proc/meminfo");
    std::string line;
    while (std::getline(in, line))
    {
        std::istringstream fields(line);
        std::string name;
        std::uint64_t kibibytes = 0;
        if (fields >> name >> kibibytes && name == "MemAvailable:")
            return kibibytes * 1024;
    }
    return 0;
}

// What the control group (cgroup v2) still lets this process take; 0: no limit known.
std::uint64_t groupRoom()
{
    std::ifstream cgroup("/proc/self/cgroup");
    std::string line;
    if (!std::getline(cgroup, line) || !line.starts_with("0::"))
        return 0;
    // A line "0::/a/b" gives the folder "/sys/fs/cgroup/a/b".
    std::string const dir = "/sys/fs/cgroup" + line.substr(3);
    std::uint64_t limit = 0;
    std::uint64_t current = 0;
    std::ifstream(dir + "/memory.max") >> limit; // "max" leaves it 0
    std::ifstream(dir + "/memory.current") >> current;
    if (limit == 0)
        return 0;
    // A group at its limit gives 1 byte, since 0 would read as no limit; poolSize then settles on
    // one worker.
    return limit > current ? limit - current : 1;
}
} // namespace

Machine thisMachine()
{
    Machine machine;
    machine.cores = affinityCores();
    machine.availableMemory = memAvailable();
    if (std::uint64_t const room = groupRoom();
        room > 0 && (machine.availableMemory == 0 || room < machine.availableMemory))
        machine.availableMemory = room;
    return machine;
}

unsigned poolSize(Machine const& machine)
{
    std::uint64_t workers = std::max(machine.cores, 1u);
    // For 16 cores and 1 GiB, 1024 / 80 gives 12 workers.
    if (machine.availableMemory > 0)
        workers = std::min(workers, machine.availableMemory / WORKER_MEMORY);
    // Too little memory for one worker gives 0 above, raised to 1 here.
    return static_cast<unsigned>(std::clamp<std::uint64_t>(workers, 1, MAX_SERVER_WORKERS));
}
} // namespace quillproof
