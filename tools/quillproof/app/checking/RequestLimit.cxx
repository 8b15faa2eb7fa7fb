#include "checking/RequestLimit.hxx"

#include "session/FlagValues.hxx"

#include <algorithm>

namespace quillproof
{
RequestLimit limitRequests(std::optional<unsigned> jobs, unsigned privateWorkers)
{
    bool const privateServer = privateWorkers > 0;
    unsigned const bound = privateServer ? privateWorkers + 1 : CONFIGURED_SERVER_REQUESTS;
    RequestLimit limit;
    limit.jobs = std::max(jobs.value_or(privateServer ? bound : DEFAULT_JOBS), 1u);
    limit.requests = std::min(limit.jobs, bound);
    if (jobs && *jobs > bound)
        limit.notice =
            "--jobs " + std::to_string(*jobs) + " lowered to " + std::to_string(bound) +
            (privateServer ? (privateWorkers == 1 ? std::string(": the local server has 1 worker")
                                                  : ": the local server has " +
                                                        std::to_string(privateWorkers) + " workers")
                           : std::string(" requests at a time: a Grammalecte server answers one "
                                         "request at a time and keeps at most 5 waiting"));
    return limit;
}
} // namespace quillproof
