/*
 * Runs the launcher as a child process with its standard output on a pipe and accepts what it
 * prints only if the run succeeded and gave one line of the expected form. readAll collects the
 * output under a fixed deadline, and the caller then reaps the child whether or not that worked.
 * Each failure ends in an empty result instead of an exception.
 */
#include "server/InstalledIdentity.hxx"

#include "server/Signals.hxx"

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace quillproof
{
namespace
{
// A start of the interpreter takes tens of milliseconds; a busy machine more.
constexpr std::chrono::milliseconds IDENTITY_TIMEOUT{5000};
// One line is expected; more is no identity.
constexpr std::size_t MOST_BYTES = 512;

// The child's output up to end of file, within the time left; nothing on a timeout.
std::optional<std::string> readAll(int fd)
{
    std::string output;
    // The deadline is set once for the whole read, so a child that prints a little at a time
    // cannot extend it.
    auto const deadline = std::chrono::steady_clock::now() + IDENTITY_TIMEOUT;
    for (;;)
    {
        auto const left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return std::nullopt;
        pollfd ready{fd, POLLIN, 0};
        int const polled = ::poll(&ready, 1, static_cast<int>(left.count()));
        if (polled < 0 && errno == EINTR)
            continue;
        // Zero means the time ran out. A closed pipe makes poll return a positive count, and the
        // read below then reports end of file.
        if (polled <= 0)
            return std::nullopt;
        char buffer[256];
        ssize_t const got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return output;
        output.append(buffer, static_cast<std::size_t>(got));
        if (output.size() > MOST_BYTES)
            return std::nullopt;
    }
}
} // namespace

std::optional<std::string> installedIdentity(std::filesystem::path const& launcher,
                                             std::filesystem::path const& program)
{
    if (launcher.empty())
        return std::nullopt;
    std::string const launcherPath = launcher.string();
    std::string const programPath = program.string();
    // The array points into the two strings above, which must outlive the fork. Everything is
    // built before it because allocating memory in the child is not async-signal-safe.
    char const* const arguments[] = {launcherPath.c_str(), "--application", programPath.c_str(),
                                     "--identity", nullptr};
    int output[2];
    if (::pipe2(output, O_CLOEXEC) != 0)
        return std::nullopt;
    int const nullFd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    pid_t const child = ::fork();
    if (child == 0)
    {
        // Only async-signal-safe calls until exec.
        signals::resetInChild();
        if (nullFd >= 0)
        {
            ::dup2(nullFd, 0);
            ::dup2(nullFd, 2);
        }
        ::dup2(output[1], 1);
        ::execv(arguments[0], const_cast<char* const*>(arguments));
        ::_exit(127);
    }
    ::close(output[1]);
    // The parent's copy of the write end had to be closed too, or the read would never reach end
    // of file.
    if (nullFd >= 0)
        ::close(nullFd);
    if (child < 0)
    {
        ::close(output[0]);
        return std::nullopt;
    }
    std::optional<std::string> const text = readAll(output[0]);
    ::close(output[0]);
    // Without text the child may still be running, and the wait below would block until it ended
    // by itself.
    if (!text)
        ::kill(child, SIGKILL);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR)
    {
    }
    // A failed exec also arrives here, as exit status 127.
    if (!text || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return std::nullopt;
    std::string identity = *text;
    while (!identity.empty() && (identity.back() == '\n' || identity.back() == '\r'))
        identity.pop_back();
    // Line ends at the end are gone by now, so a newline still found means more than one line.
    if (identity.empty() || identity.find('\n') != std::string::npos ||
        !identity.starts_with("grammalecte-"))
        return std::nullopt;
    return identity;
}
} // namespace quillproof
