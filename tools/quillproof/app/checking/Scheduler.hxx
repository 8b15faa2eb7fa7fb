// Work on several threads, each job delivered done in the order the jobs came in.
//
//   Scheduler<Check> scheduler(4, 8, [&](Check& check) { finish(check); });
//   while (auto check = nextCheck())
//       scheduler.submit(std::move(*check), print);    // print(check), done, in order
//   scheduler.submitDone(std::move(known), print);      // no work: delivered in its turn
//   scheduler.drain(print);
//
// A job carries what the submitting thread knows of it already, and the work
// does the rest in place, so nothing is found out twice.
//
// At most `window` jobs are held at any time, from submit() until they are
// delivered: submit() blocks while the window is full, and delivers finished
// jobs meanwhile. So a long input is streamed in constant memory, and a slow
// job holds back at most `window` others.
//
// submit() and drain() belong to one thread (the one that delivers); the work
// function runs on the scheduler's threads. An exception thrown by the work
// is rethrown by the submit() or drain() that would deliver its job.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace quillproof
{
template <class Job> class Scheduler
{
public:
    using Work = std::function<void(Job&)>;

    Scheduler(unsigned threads, std::size_t window, Work work)
        : m_window(std::max<std::size_t>(window, 1)), m_work(std::move(work))
    {
        for (unsigned i = 0; i < std::max(threads, 1u); ++i)
            m_threads.emplace_back([this] { run(); });
    }
    Scheduler(Scheduler const&) = delete;
    Scheduler& operator=(Scheduler const&) = delete;

    // Jobs not started yet are dropped; running ones finish first.
    ~Scheduler()
    {
        {
            std::lock_guard lock(m_mutex);
            m_stopping = true;
            m_queue.clear();
        }
        m_workReady.notify_all();
        for (std::thread& thread : m_threads)
            thread.join();
    }

    template <class Deliver> void submit(Job job, Deliver&& deliver)
    {
        std::unique_lock lock(m_mutex);
        while (m_nextSequence - m_nextDelivery >= m_window)
            deliverReady(lock, deliver, true);
        m_queue.emplace_back(m_nextSequence++, std::move(job));
        lock.unlock();
        m_workReady.notify_one();
        lock.lock();
        deliverReady(lock, deliver, false);
    }

    // A job with nothing left to do: delivered in its turn, no thread taken;
    // it holds a place in the window as the others do.
    template <class Deliver> void submitDone(Job job, Deliver&& deliver)
    {
        std::unique_lock lock(m_mutex);
        while (m_nextSequence - m_nextDelivery >= m_window)
            deliverReady(lock, deliver, true);
        m_done.emplace(m_nextSequence++, Done{std::move(job), nullptr});
        deliverReady(lock, deliver, false);
    }

    template <class Deliver> void drain(Deliver&& deliver)
    {
        std::unique_lock lock(m_mutex);
        while (m_nextDelivery < m_nextSequence)
            deliverReady(lock, deliver, true);
    }

private:
    struct Done
    {
        Job job;
        std::exception_ptr error;
    };

    // Delivers the jobs that are next in order; with `wait`, waits for at least one.
    template <class Deliver>
    void deliverReady(std::unique_lock<std::mutex>& lock, Deliver& deliver, bool wait)
    {
        if (wait)
            m_resultReady.wait(lock, [&] { return m_done.contains(m_nextDelivery); });
        while (m_done.contains(m_nextDelivery))
        {
            auto node = m_done.extract(m_nextDelivery);
            ++m_nextDelivery;
            // Delivery may take a while (output); the workers go on meanwhile.
            lock.unlock();
            Done& done = node.mapped();
            if (done.error)
            {
                lock.lock();
                std::rethrow_exception(done.error);
            }
            deliver(done.job);
            lock.lock();
        }
    }

    void run()
    {
        std::unique_lock lock(m_mutex);
        for (;;)
        {
            m_workReady.wait(lock, [&] { return m_stopping || !m_queue.empty(); });
            if (m_stopping)
                return;
            auto [sequence, job] = std::move(m_queue.front());
            m_queue.pop_front();
            lock.unlock();
            Done done{std::move(job), nullptr};
            try
            {
                m_work(done.job);
            }
            catch (...)
            {
                done.error = std::current_exception();
            }
            lock.lock();
            m_done.emplace(sequence, std::move(done));
            m_resultReady.notify_all();
        }
    }

    std::size_t const m_window;
    Work const m_work;
    std::mutex m_mutex;
    std::condition_variable m_workReady;
    std::condition_variable m_resultReady;
    std::deque<std::pair<std::uint64_t, Job>> m_queue;
    std::map<std::uint64_t, Done> m_done;
    std::uint64_t m_nextSequence = 0;
    std::uint64_t m_nextDelivery = 0;
    bool m_stopping = false;
    std::vector<std::thread> m_threads;
};
} // namespace quillproof
