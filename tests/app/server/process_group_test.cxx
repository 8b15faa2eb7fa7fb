// The process group readings against processes of the test's own: a child in
// a group of its own, running, then ended but not yet reaped; a socket that
// listens, in this process's group and not in the child's.
#include "server/ProcessGroup.hxx"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <csignal>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace
{
using quillproof::portHolder;
using quillproof::PortHolder;
using quillproof::runningMembers;

// A socket on a free port of 127.0.0.1, listening or only bound.
struct LoopbackSocket
{
    explicit LoopbackSocket(bool listening)
    {
        fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        EXPECT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length), 0);
        if (listening)
        {
            EXPECT_EQ(::listen(fd, 1), 0);
        }
        port = ntohs(address.sin_port);
    }
    ~LoopbackSocket() { ::close(fd); }
    int fd = -1;
    int port = 0;
};

pid_t sleeperInItsOwnGroup()
{
    pid_t const child = ::fork();
    if (child == 0)
    {
        ::setpgid(0, 0);
        ::pause();
        ::_exit(0);
    }
    ::setpgid(child, child);
    return child;
}

TEST(ProcessGroup, RunningMembers_TheLiveOnesOnlyZombiesNot)
{
    pid_t const child = sleeperInItsOwnGroup();
    EXPECT_EQ(runningMembers(child), std::vector<pid_t>{child});
    ::kill(child, SIGKILL);
    // Ended and not reaped: a zombie, still a member for kill(), no longer running.
    siginfo_t info{};
    ASSERT_EQ(::waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOWAIT), 0);
    EXPECT_EQ(::kill(-child, 0), 0);
    EXPECT_TRUE(runningMembers(child).empty());
    ::waitpid(child, nullptr, 0);
    EXPECT_TRUE(runningMembers(child).empty());
}

TEST(ProcessGroup, PortHolder_TheGroupOthersOrNobody)
{
    LoopbackSocket const listening(true);
    LoopbackSocket const boundOnly(false);
    pid_t const other = sleeperInItsOwnGroup(); // forked after: it holds copies of both
    struct Case
    {
        char const* name;
        pid_t group;
        int port;
        PortHolder expected;
    };
    Case const cases[] = {
        {"this group, listening", ::getpgrp(), listening.port, PortHolder::Group},
        {"this group, bound only", ::getpgrp(), boundOnly.port, PortHolder::Nobody},
        {"a port nobody holds", ::getpgrp(), 1, PortHolder::Nobody},
        {"a group with no member", other + 100000, listening.port, PortHolder::Others},
        {"a child holding the inherited socket", other, listening.port, PortHolder::Group},
    };
    for (Case const& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(portHolder(c.group, c.port), c.expected);
    }
    ::kill(other, SIGKILL);
    ::waitpid(other, nullptr, 0);
}

// A server listening on every IPv6 address takes connections to 127.0.0.1 too.
TEST(ProcessGroup, PortHolder_DualStackSocketCounts)
{
    int const fd = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        GTEST_SKIP() << "no IPv6";
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    address.sin6_addr = in6addr_any;
    socklen_t length = sizeof address;
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length), 0);
    ASSERT_EQ(::listen(fd, 1), 0);
    EXPECT_EQ(portHolder(::getpgrp(), ntohs(address.sin6_port)), PortHolder::Group);
    ::close(fd);
}
} // namespace
