/*
 * Takes the bound on requests from the server alone, then fits --jobs to it: the threads keep the
 * number given, the requests are cut to the bound, and a notice is written only when the number
 * given was above it.
 */
#include "checking/RequestLimit.hxx"

#include "session/FlagValues.hxx"

#include <algorithm>

namespace quillproof
{
RequestLimit limitRequests(std::optional<unsigned> jobs, ServerWorkers server)
{
    bool const known = server.workers > 0;
    unsigned const bound = known ? server.workers + 1 : CONFIGURED_SERVER_REQUESTS;
    RequestLimit limit;
    // The floor of 1 makes one thread of --jobs 0 and, the bound being at least 2, leaves at least
    // one request.
    limit.jobs = std::max(jobs.value_or(known ? bound : DEFAULT_JOBS), 1u);
    limit.requests = std::min(limit.jobs, bound);
    if (!jobs || *jobs <= bound)
        return limit;
    std::string const workers =
        server.workers == 1 ? std::string("1 worker") : std::to_string(server.workers) + " workers";
    limit.notice = "--jobs " + std::to_string(*jobs) + " lowered to " + std::to_string(bound);
    if (!known)
        *limit.notice += " requests at a time: a Grammalecte server answers one request at a time "
                         "and keeps at most 5 waiting (ServerWorkers tells how many it has)";
    else if (server.local)
        *limit.notice += ": the local server has " + workers;
    else
        *limit.notice += ": the server has " + workers + " (ServerWorkers)";
    return limit;
}
} // namespace quillproof
