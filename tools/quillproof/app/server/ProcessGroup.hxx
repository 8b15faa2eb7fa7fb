// What Linux's /proc tells of a process group: which of its members still run,
// and who listens on a loopback port. The private-server runner uses them to
// know that the server it started, not a program that took the port
// meanwhile, is the one answering, and that a stopped server left nothing
// running.
#pragma once

#include <sys/types.h>
#include <vector>

namespace quillproof
{
// The members of `group` that still run; zombies waiting for their reaper do
// not count.
std::vector<pid_t> runningMembers(pid_t group);

enum class PortHolder
{
    Unknown, // /proc cannot tell
    Nobody,
    Group,  // a running member of the group
    Others, // only processes outside the group
};

// Who holds a listening TCP socket on `port` that takes connections to
// 127.0.0.1 (bound to it, or to every IPv4 or IPv6 address).
PortHolder portHolder(pid_t group, int port);
} // namespace quillproof
