// The lingu mutex: the one process-wide lock that the host shares among its
// linguistic services.
//
//   std::lock_guard guard(GetLinguMutex());
//
// It is recursive, so a host caller that holds it may still call a service
// that takes it. It also knows which thread holds it, so code that must run
// without it (network exchanges, adapter hooks) can check that it is free.
#pragma once

#include <korvel/hostapi.hxx>

#include <atomic>
#include <mutex>
#include <thread>

class KORVEL_HOST_API LinguMutex
{
public:
    void lock();
    void unlock();
    bool try_lock();
    // True when the calling thread holds the mutex.
    bool isHeldByCurrentThread() const noexcept;

private:
    std::recursive_mutex m_mutex;
    std::atomic<std::thread::id> m_owner{};
    int m_depth = 0; // guarded by m_mutex
};

KORVEL_HOST_API LinguMutex& GetLinguMutex();
