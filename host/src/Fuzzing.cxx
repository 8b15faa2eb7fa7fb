/*
 * Keeps one process-wide fuzzing flag, seeded from the environment on first use, even when that
 * use is an override, and then read and replaced through atomic accesses.
 */
#include <korvel/fuzzing.hxx>

#include <atomic>
#include <cstdlib>
#include <cstring>

namespace
{
std::atomic<bool>& fuzzingSwitch()
{
    static std::atomic<bool> on = []
    {
        char const* value = std::getenv("QUILL_FUZZING");
        return value && std::strcmp(value, "1") == 0;
    }();
    return on;
}
} // namespace

bool IsFuzzing()
{
    return fuzzingSwitch().load(std::memory_order_relaxed);
}

namespace korvel
{
void setFuzzing(bool on)
{
    fuzzingSwitch().store(on, std::memory_order_relaxed);
}
} // namespace korvel
