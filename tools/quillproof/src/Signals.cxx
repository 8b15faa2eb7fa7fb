#include "Signals.hxx"

#include <mutex>
#include <pthread.h>
#include <thread>
#include <unistd.h>

namespace quillproof::signals
{
namespace
{
std::mutex g_mutex;
std::function<void()> g_cleanup;
sigset_t g_originalMask;

sigset_t handledSignals()
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGHUP);
    return set;
}

[[noreturn]] void waitForSignals(sigset_t set)
{
    for (;;)
    {
        int signal = 0;
        if (::sigwait(&set, &signal) != 0)
            continue;
        std::function<void()> cleanup;
        {
            std::lock_guard lock(g_mutex);
            cleanup = g_cleanup;
        }
        if (cleanup)
            cleanup();
        // Other threads may be anywhere; end without running their destructors.
        ::_exit(128 + signal);
    }
}
} // namespace

void start()
{
    sigset_t const set = handledSignals();
    ::pthread_sigmask(SIG_BLOCK, &set, &g_originalMask);
    ::signal(SIGPIPE, SIG_IGN);
    std::thread(waitForSignals, set).detach();
}

void setCleanup(std::function<void()> cleanup)
{
    std::lock_guard lock(g_mutex);
    g_cleanup = std::move(cleanup);
}

void resetInChild() noexcept
{
    ::signal(SIGPIPE, SIG_DFL);
    ::signal(SIGINT, SIG_DFL);
    ::signal(SIGTERM, SIG_DFL);
    ::signal(SIGHUP, SIG_DFL);
    ::sigprocmask(SIG_SETMASK, &g_originalMask, nullptr);
}
} // namespace quillproof::signals
