// How many grammar requests one run keeps in flight, and how many threads it
// runs, from --jobs and the server.
//
//   RequestLimit const limit = limitRequests(8, {.workers = 2, .local = true});
//   settings.jobs = limit.jobs;                   // 8: spelling may use them all
//   settings.requestsAtOnce = limit.requests;     // 3
//   if (limit.notice) say(*limit.notice);         // "--jobs 8 lowered to 3: ..."
//
// - The private server is a pool of workers (grammalecte-pool.py): one
//   request for each worker and one more, waiting while an answer travels
//   back, keeps every worker busy; more only wait. Without --jobs, that many.
//   (A ServerProgram of the user's own is one worker: 2.)
// - A configured server whose workers the user told (ServerWorkers: several
//   pools behind a balancer) is taken as the pool is.
// - Else a configured server may be Debian's grammalecte-server, which answers one
//   request at a time, over HTTP/1.0, and keeps at most 5 connections waiting
//   (the connections beyond are dropped and cost the client one-second
//   retries), or several servers behind a balancer: the user's number up to
//   4, below what one server can queue, leaving room for another client of
//   the same server (an editor's language server); DEFAULT_JOBS without --jobs.
// The limit is on requests to the grammar server, not on threads: each
// request holds a RequestSlot while it is in flight.
//
//   RequestSlots slots(2);            // shared by the threads
//   { RequestSlot const slot(&slots); checker->doProofreading(...); }
//
// limitRequests is a pure function; RequestSlots is thread-safe.
#pragma once

#include <optional>
#include <semaphore>
#include <string>

namespace quillproof
{
inline constexpr unsigned CONFIGURED_SERVER_REQUESTS = 4;

struct RequestLimit
{
    unsigned jobs = 1;     // threads
    unsigned requests = 1; // in flight at most
    // For the user, once, when the limit is below the --jobs given:
    // "--jobs 8 lowered to 3: the local server has 2 workers".
    std::optional<std::string> notice;
};

// The workers of the server in use.
struct ServerWorkers
{
    unsigned workers = 0; // 0: not known (a configured server, ServerWorkers unset)
    bool local = false;   // the private server
};

// `jobs`: the --jobs given, nothing when none was.
RequestLimit limitRequests(std::optional<unsigned> jobs, ServerWorkers server);

using RequestSlots = std::counting_semaphore<>;

// One of the places of `slots` (null: no limit), held from construction to destruction.
class RequestSlot
{
public:
    explicit RequestSlot(RequestSlots* slots) : m_slots(slots)
    {
        if (m_slots)
            m_slots->acquire();
    }
    ~RequestSlot()
    {
        if (m_slots)
            m_slots->release();
    }
    RequestSlot(RequestSlot const&) = delete;
    RequestSlot& operator=(RequestSlot const&) = delete;

private:
    RequestSlots* m_slots;
};
} // namespace quillproof
