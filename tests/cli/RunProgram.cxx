/*
 * Starts programs for the tests and gathers what they write and how they end. Both ways of running
 * one go through spawnProgram, which forks with pipes, or a pseudo-terminal as input, and leaves
 * the parent's ends to its caller. runToEnd feeds the input and reads both outputs in one poll
 * loop, with a deadline and an optional memory limit, then reaps the program. RunningProgram
 * instead keeps it running with both outputs merged: the test reads on, sends signals and waits,
 * while m_mark divides output already taken from new output and m_status tells whether the program
 * has been reaped.
 */
#include "cli/RunProgram.hxx"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <stdexcept>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace quilltest
{
namespace
{
using Clock = std::chrono::steady_clock;

// The test's own environment with the invocation's changes on top: a value sets a variable,
// nullopt removes an inherited one. The map keeps one entry per name.
std::vector<std::string> buildEnvironment(Invocation const& invocation)
{
    std::map<std::string, std::string> variables;
    for (char** entry = environ; *entry; ++entry)
    {
        std::string const text = *entry;
        // Split at the first equals sign only, as a value may contain more of them.
        std::size_t const equals = text.find('=');
        if (equals != std::string::npos)
            variables[text.substr(0, equals)] = text.substr(equals + 1);
    }
    for (auto const& [name, value] : invocation.environment)
    {
        if (value)
            variables[name] = *value;
        else
            variables.erase(name);
    }
    std::vector<std::string> result;
    for (auto const& [name, value] : variables)
        result.push_back(name + "=" + value);
    return result;
}

// Follows the shell's convention: an exit code as it is, a death by signal as 128 plus its number,
// so SIGKILL (9) gives 137.
int decodeStatus(int status)
{
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    if (WIFSIGNALED(status))
        return 128 + WTERMSIG(status);
    return -1;
}

int remainingMs(Clock::time_point deadline)
{
    auto const left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    // Never below 0, because poll takes a negative timeout as waiting without end.
    return static_cast<int>(std::max<std::int64_t>(0, left.count()));
}

// A pseudo-terminal as a pipe would be: [0] the program's side, [1] the typing side.
bool openTerminal(int ends[2])
{
    // O_NOCTTY, here and for the other side, keeps the terminal from becoming the controlling
    // terminal of the test process.
    int const master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0)
        return false;
    char const* name = ::ptsname(master);
    int const slave = name ? ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC) : -1;
    if (slave < 0)
        return false;
    ends[0] = slave;
    ends[1] = master;
    return true;
}
} // namespace

// The caller owns the descriptors it gets and must close them, and must reap the returned pid.
// With merge, errors go into the output pipe and errFd is -1.
pid_t spawnProgram(Invocation const& invocation, int& inFd, int& outFd, int& errFd, bool merge)
{
    int in[2], out[2], err[2] = {-1, -1};
    bool const inOpen = invocation.terminalInput ? openTerminal(in) : ::pipe2(in, O_CLOEXEC) == 0;
    if (!inOpen || ::pipe2(out, O_CLOEXEC) != 0 || (!merge && ::pipe2(err, O_CLOEXEC) != 0))
        throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));

    std::vector<std::string> const environment = buildEnvironment(invocation);
    // The arrays only point into the strings of environment and invocation, which must stay alive
    // until the fork. They are built before it because a child forked from a process with threads
    // may not count on allocating memory.
    std::vector<char*> envp;
    for (std::string const& entry : environment)
        envp.push_back(const_cast<char*>(entry.c_str()));
    envp.push_back(nullptr);
    std::vector<char*> argv{const_cast<char*>(invocation.program.c_str())};
    for (std::string const& argument : invocation.arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);

    pid_t const pid = ::fork();
    if (pid < 0)
        throw std::runtime_error(std::string("fork: ") + std::strerror(errno));
    // dup2 gives copies without the close-on-exec flag, so descriptors 0 to 2 survive execve while
    // the original pipe ends close. Otherwise the child would itself hold the writing end of its
    // input and never see it end.
    if (pid == 0)
    {
        ::dup2(in[0], 0);
        ::dup2(out[1], 1);
        ::dup2(merge ? out[1] : err[1], 2);
        // Done before execve, so a relative program path is looked up from this folder. A status
        // of 126 means the folder could not be entered, 127 that the program could not be started.
        if (!invocation.directory.empty() && ::chdir(invocation.directory.c_str()) != 0)
            ::_exit(126);
        ::execve(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    // The parent must give up its copies of the child's ends: while it held a writing end, reading
    // the output would never reach its end.
    if (!merge)
        ::close(err[1]);
    inFd = in[1];
    outFd = out[0];
    errFd = merge ? -1 : err[0];
    return pid;
}

Invocation userInvocation(std::string program, std::string const& folder,
                          std::vector<std::string> arguments)
{
    Invocation run;
    run.program = std::move(program);
    run.arguments = std::move(arguments);
    run.directory = folder;
    // Folders inside the test's own keep the user's configuration and cache out; the nullopt
    // entries drop variables the test run may have inherited.
    run.environment = {{"XDG_CONFIG_HOME", folder + "/xdg"},
                       {"XDG_CACHE_HOME", folder + "/cache"},
                       {"NO_COLOR", std::nullopt},
                       {"QUILL_LOG", std::nullopt},
                       {"QUILLPROOF_COMPONENT", std::nullopt},
                       {"QUILLPROOF_SPELLING_COMPONENT", std::nullopt}};
    return run;
}

// The resident memory of a running process, from /proc; 0 once it is gone.
std::size_t residentKiB(pid_t pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string key;
    while (status >> key)
    {
        // The value follows the key in KiB; for any other key the rest of the line is skipped, so
        // the next word read is a key again.
        if (key == "VmRSS:")
        {
            std::size_t kib = 0;
            status >> kib;
            return kib;
        }
        status.ignore(1 << 20, '\n');
    }
    return 0;
}

// Ends when both outputs are closed, or kills the program at the deadline or above the memory
// limit. A killed program is still reaped below, and its output so far is kept.
Outcome runToEnd(Invocation const& invocation)
{
    int inFd, outFd, errFd;
    pid_t const pid = spawnProgram(invocation, inFd, outFd, errFd, false);
    Outcome outcome;
    auto const deadline = Clock::now() + invocation.timeout;
    std::size_t written = 0;
    // A terminal stays open until the program ends: closing it would hang it up.
    int terminalFd = -1;
    // Without input a pipe is closed at once, so the program reads an end and does not wait for
    // more.
    if (invocation.input.empty())
    {
        if (invocation.terminalInput)
            terminalFd = inFd;
        else
            ::close(inFd);
        inFd = -1;
    }
    else
        ::fcntl(inFd, F_SETFL, O_NONBLOCK);

    // Input and outputs take turns in one loop. Writing all the input first could block for good:
    // the program may stop reading while its own full output pipe waits to be emptied.
    while (outFd >= 0 || errFd >= 0)
    {
        std::vector<pollfd> fds;
        if (outFd >= 0)
            fds.push_back({outFd, POLLIN, 0});
        if (errFd >= 0)
            fds.push_back({errFd, POLLIN, 0});
        if (inFd >= 0)
            fds.push_back({inFd, POLLOUT, 0});
        // Under a memory limit the program is looked at every 10 ms.
        int const wait = invocation.residentLimitKiB ? std::min(10, remainingMs(deadline))
                                                     : remainingMs(deadline);
        int const ready = ::poll(fds.data(), fds.size(), wait);
        if (invocation.residentLimitKiB && residentKiB(pid) > invocation.residentLimitKiB)
        {
            outcome.memoryExceeded = true;
            ::kill(pid, SIGKILL);
            break;
        }
        if (ready < 0 && errno == EINTR)
            continue;
        // Only a 10 ms slice has passed, not the deadline: look at the memory again.
        if (ready == 0 && invocation.residentLimitKiB && remainingMs(deadline) > 0)
            continue;
        if (ready <= 0)
        {
            outcome.timedOut = true;
            ::kill(pid, SIGKILL);
            break;
        }
        for (pollfd const& fd : fds)
        {
            if (fd.revents == 0)
                continue;
            if (fd.fd == inFd)
            {
                // The descriptor does not block, so a write takes what fits and the rest follows
                // from written in a later round.
                ssize_t const n = ::write(inFd, invocation.input.data() + written,
                                          invocation.input.size() - written);
                if (n > 0)
                    written += static_cast<std::size_t>(n);
                if (n < 0 || written == invocation.input.size())
                {
                    if (invocation.terminalInput)
                        terminalFd = inFd;
                    else
                        ::close(inFd);
                    inFd = -1;
                }
                continue;
            }
            char buffer[65536];
            ssize_t const n = ::read(fd.fd, buffer, sizeof buffer);
            // A closed pipe is reported as ready too; what is left in it is read first, and the 0
            // after that marks the end.
            if (n > 0)
                (fd.fd == outFd ? outcome.out : outcome.err)
                    .append(buffer, static_cast<std::size_t>(n));
            else
            {
                ::close(fd.fd);
                (fd.fd == outFd ? outFd : errFd) = -1;
            }
        }
    }
    // After a break some ends are still open. They are closed before the wait, while a terminal
    // stays open until after it.
    for (int fd : {inFd, outFd, errFd})
        if (fd >= 0)
            ::close(fd);
    int status = 0;
    rusage usage{};
    ::wait4(pid, &status, 0, &usage);
    // wait4 reports the usage of this one child; Linux gives the peak resident size in KiB.
    outcome.maxResidentKiB = usage.ru_maxrss;
    if (terminalFd >= 0)
        ::close(terminalFd);
    outcome.status = decodeStatus(status);
    return outcome;
}

// The input is closed right after the start, and the invocation's input and timeout are not used
// here.
RunningProgram::RunningProgram(Invocation const& invocation)
{
    int inFd, errFd;
    m_pid = spawnProgram(invocation, inFd, m_fd, errFd, true);
    ::close(inFd);
}

RunningProgram::~RunningProgram()
{
    // Without a status the program has not been reaped, so m_pid is still its own. After wait()
    // has reaped it, the number may belong to another process and must not be killed.
    if (!m_status)
    {
        ::kill(m_pid, SIGKILL);
        ::waitpid(m_pid, nullptr, 0);
    }
    if (m_fd >= 0)
        ::close(m_fd);
}

void RunningProgram::readAvailable(int timeoutMs)
{
    if (m_fd < 0)
    {
        // With the output closed there is nothing to poll; a short sleep keeps the loops of
        // readUntil and wait from spinning.
        std::this_thread::sleep_for(std::chrono::milliseconds(std::min(timeoutMs, 20)));
        return;
    }
    pollfd fd{m_fd, POLLIN, 0};
    if (::poll(&fd, 1, timeoutMs) <= 0)
        return;
    char buffer[65536];
    ssize_t const n = ::read(m_fd, buffer, sizeof buffer);
    if (n > 0)
        m_output.append(buffer, static_cast<std::size_t>(n));
    else
    {
        ::close(m_fd);
        m_fd = -1;
    }
}

// Waits until the text stands at least count times in the output since the last takeOutput. It
// does not move the mark, so a second call finds the same places again.
bool RunningProgram::readUntil(std::string const& text, std::chrono::milliseconds limit, int count)
{
    auto const deadline = Clock::now() + limit;
    auto const found = [&]
    {
        // Matches do not overlap: "aa" is counted twice in "aaaa".
        int seen = 0;
        for (std::size_t at = m_output.find(text, m_mark); at != std::string::npos;
             at = m_output.find(text, at + text.size()))
            ++seen;
        return seen >= count;
    };
    while (!found())
    {
        // Output already there is searched before this check, so it counts even with a limit of 0.
        if (Clock::now() >= deadline || (m_fd < 0 && m_status))
            return false;
        readAvailable(remainingMs(deadline));
    }
    return true;
}

std::string RunningProgram::takeOutput()
{
    // The output is kept whole; only the mark moves, and later searches start behind it.
    std::string const taken = m_output.substr(m_mark);
    m_mark = m_output.size();
    return taken;
}

void RunningProgram::signal(int number)
{
    ::kill(m_pid, number);
}

// Gives -1 when the limit passes first, and may then be called again. Once the program is reaped,
// its status is kept and later calls return it.
int RunningProgram::wait(std::chrono::milliseconds limit)
{
    auto const deadline = Clock::now() + limit;
    while (!m_status)
    {
        int status = 0;
        pid_t const result = ::waitpid(m_pid, &status, WNOHANG);
        if (result == m_pid)
        {
            m_status = decodeStatus(status);
            break;
        }
        if (Clock::now() >= deadline)
            return -1;
        // Reading while waiting keeps the pipe from filling up, which would block the program
        // before it could end.
        readAvailable(20);
    }
    // What it wrote before it ended.
    while (m_fd >= 0)
        readAvailable(100);
    return *m_status;
}
} // namespace quilltest
