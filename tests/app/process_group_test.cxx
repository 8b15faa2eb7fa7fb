// The process group readings against processes of the test's own: a child in
// a group of its own, running, then ended but not yet reaped; a socket that
// listens, in this process's group and not in the child's.
#include "ProcessGroup.hxx"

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
using quillproof::listensOn;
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

TEST(ProcessGroup, ListensOn_OnlyTheGroupThatHoldsAListeningSocket)
{
    LoopbackSocket const listening(true);
    LoopbackSocket const boundOnly(false);
    pid_t const other = sleeperInItsOwnGroup(); // forked after: it holds copies of both
    struct Case
    {
        char const* name;
        pid_t group;
        int port;
        bool expected;
    };
    Case const cases[] = {
        {"this group, listening", ::getpgrp(), listening.port, true},
        {"this group, bound only", ::getpgrp(), boundOnly.port, false},
        {"this group, a port nobody holds", ::getpgrp(), 1, false},
        {"another group", other + 100000, listening.port, false},
        {"a child holding the inherited socket", other, listening.port, true},
    };
    for (Case const& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(listensOn(c.group, c.port), std::optional<bool>(c.expected));
    }
    ::kill(other, SIGKILL);
    ::waitpid(other, nullptr, 0);
}
} // namespace
