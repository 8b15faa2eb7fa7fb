// How many grammar requests one run keeps in flight, whatever --jobs asks.
//
//   RequestLimit const limit = limitRequests(8, /*privateServer=*/true);
//   settings.jobs = 8;                            // threads: spelling may use them all
//   settings.requestsAtOnce = limit.requests;     // 2
//   if (limit.notice) say(*limit.notice);         // "--jobs 8 lowered to 2: ..."
//
// Debian's grammalecte-server answers one request at a time, over HTTP/1.0,
// and keeps at most 5 connections waiting; the connections beyond are dropped
// and cost the client one-second retries, so --jobs 8 took six to eight times
// as long as the default. Two requests in flight already keep it busy (the
// next one is waiting when it finishes one):
// - the private server is known to be such a server: 2, the whole gain;
// - a configured server may be such a server, or several behind a balancer:
//   the user's number up to 4, below what one server can queue, leaving room
//   for another client of the same server (an editor's language server).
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
inline constexpr unsigned PRIVATE_SERVER_REQUESTS = 2;
inline constexpr unsigned CONFIGURED_SERVER_REQUESTS = 4;

struct RequestLimit
{
    unsigned requests = 1;
    // For the user, once, when the limit is below `jobs`:
    // "--jobs 8 lowered to 2: the local server answers one request at a time".
    std::optional<std::string> notice;
};

RequestLimit limitRequests(unsigned jobs, bool privateServer);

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
