/*
 * Signals are taken synchronously by one thread in sigwait rather than by handlers, so the cleanup
 * runs as ordinary code and may lock or allocate. start() saves the previous mask and then
 * launches that thread; resetInChild() puts the saved mask back in a forked child. A handled
 * signal ends in _exit, while stop() wakes the thread and joins it.
 */
#include "server/Signals.hxx"

#include <atomic>
#include <mutex>
#include <pthread.h>
#include <thread>
#include <unistd.h>

namespace quillproof::signals
{
namespace
{
// stop() wakes the thread with this signal; sent by anyone else it is ignored.
constexpr int STOP_SIGNAL = SIGUSR1;

std::mutex g_mutex;
std::function<void()> g_cleanup;
sigset_t g_originalMask;
std::thread g_thread;
std::atomic<bool> g_stopping{false};
std::atomic<int> g_interrupted{0};

sigset_t handledSignals()
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGHUP);
    sigaddset(&set, STOP_SIGNAL);
    return set;
}

void waitForSignals(sigset_t set)
{
    for (;;)
    {
        int signal = 0;
        if (::sigwait(&set, &signal) != 0)
            continue;
        if (signal == STOP_SIGNAL)
        {
            if (g_stopping)
                return;
            continue;
        }
        g_interrupted.store(signal);
        std::function<void()> cleanup;
        {
            // Copied under the lock but called after its release, so a cleanup that itself calls
            // setCleanup() does not deadlock.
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
    g_thread = std::thread(waitForSignals, set);
}

void stop()
{
    if (!g_thread.joinable())
        return;
    // Set before the signal goes out: the thread wakes, finds the flag and returns, where
    // otherwise it would wait again and join() would block.
    g_stopping = true;
    ::pthread_kill(g_thread.native_handle(), STOP_SIGNAL);
    g_thread.join();
}

int interrupted() noexcept
{
    return g_interrupted.load();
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
    ::signal(STOP_SIGNAL, SIG_DFL);
    ::sigprocmask(SIG_SETMASK, &g_originalMask, nullptr);
}
} // namespace quillproof::signals
