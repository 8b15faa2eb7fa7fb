// What Linux's /proc tells of a process group: which of its members still run,
// and whether one of them listens on a loopback port. The private-server
// runner uses them to know that the server it started, not a stranger that
// took the port meanwhile, is the one answering, and that a stopped server
// left nothing running.
#pragma once

#include <optional>
#include <sys/types.h>
#include <vector>

namespace quillproof
{
// The members of `group` that still run; zombies waiting for their reaper do
// not count.
std::vector<pid_t> runningMembers(pid_t group);

// Whether a running member of `group` holds a listening TCP socket on `port`
// of 127.0.0.1 (or of every address); nothing when /proc cannot tell.
std::optional<bool> listensOn(pid_t group, int port);
} // namespace quillproof
