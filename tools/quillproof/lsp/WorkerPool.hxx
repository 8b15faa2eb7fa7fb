// A fixed number of threads running posted tasks in the order they came.
//
//   WorkerPool pool(2);
//   pool.post([] { ... });
//
// The threads are the bound on paragraphs checked at once. The destructor
// drops tasks not started yet and waits for the running ones. post() is
// thread-safe. A task that throws is told on standard error (the editor's
// log of the server) and the thread goes on with the next one: nothing ends
// the process from a worker.
#pragma once

#include <condition_variable>
#include <cstdio>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace quillproof::lsp
{
class WorkerPool
{
public:
    explicit WorkerPool(unsigned threads)
    {
        for (unsigned i = 0; i < std::max(threads, 1u); ++i)
            m_threads.emplace_back([this] { run(); });
    }
    WorkerPool(WorkerPool const&) = delete;
    WorkerPool& operator=(WorkerPool const&) = delete;
    ~WorkerPool()
    {
        {
            std::lock_guard lock(m_mutex);
            m_stopping = true;
            m_tasks.clear();
        }
        m_ready.notify_all();
        for (std::thread& thread : m_threads)
            thread.join();
    }

    void post(std::function<void()> task)
    {
        {
            std::lock_guard lock(m_mutex);
            if (m_stopping)
                return;
            m_tasks.push_back(std::move(task));
        }
        m_ready.notify_one();
    }

private:
    void run()
    {
        std::unique_lock lock(m_mutex);
        for (;;)
        {
            m_ready.wait(lock, [&] { return m_stopping || !m_tasks.empty(); });
            if (m_stopping)
                return;
            std::function<void()> task = std::move(m_tasks.front());
            m_tasks.pop_front();
            lock.unlock();
            runGuarded(task);
            lock.lock();
        }
    }

    static void runGuarded(std::function<void()> const& task) noexcept
    {
        try
        {
            task();
        }
        catch (std::exception const& error)
        {
            std::fprintf(stderr, "quillproof: a check failed: %s\n", error.what());
        }
        catch (...)
        {
            std::fprintf(stderr, "quillproof: a check failed\n");
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_ready;
    std::deque<std::function<void()>> m_tasks;
    bool m_stopping = false;
    std::vector<std::thread> m_threads;
};
} // namespace quillproof::lsp
