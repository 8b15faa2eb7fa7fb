#include "checking/RequestLimit.hxx"

#include <algorithm>

namespace quillproof
{
RequestLimit limitRequests(unsigned jobs, bool privateServer)
{
    unsigned const bound = privateServer ? PRIVATE_SERVER_REQUESTS : CONFIGURED_SERVER_REQUESTS;
    RequestLimit limit;
    limit.requests = std::clamp(jobs, 1u, bound);
    if (jobs > bound)
        limit.notice = "--jobs " + std::to_string(jobs) + " lowered to " + std::to_string(bound) +
                       (privateServer ? ": the local server answers one request at a time"
                                      : " requests at a time: a Grammalecte server answers one "
                                        "request at a time and keeps at most 5 waiting");
    return limit;
}
} // namespace quillproof
