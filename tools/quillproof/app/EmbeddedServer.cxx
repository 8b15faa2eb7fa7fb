/*
 * Starts a server program on a loopback port of its own, polls it over HTTP until it answers, and
 * later takes down its whole process group. The constructor repeats startOnce(), which returns
 * when the server is ready, asks for another round when the port was lost, or throws. Two threads
 * can meet here: the one that starts the server and the signal thread that may call stop(). They
 * share the group id under m_mutex, while the start loop works on its own copy of the leader's id.
 * Every way of ending the group goes through stopGroup().
 */
#include "EmbeddedServer.hxx"

#include "Signals.hxx"
#include "Terminal.hxx"

#include <linguistic/http.hxx>

#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <iostream>
#include <netinet/in.h>
#include <sstream>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace quillproof
{
namespace
{
using namespace std::chrono_literals;

constexpr char const PROGRAM_NAME[] = "grammalecte-server";
// Counts only attempts that lost their port; any other failure ends the start at once.
constexpr int START_ATTEMPTS = 3;
constexpr auto POLL_PERIOD = 50ms;
// Together with KILL_GRACE this limits the waiting in stop() to about five seconds.
constexpr auto TERM_GRACE = 3s;
constexpr auto KILL_GRACE = 2s;
constexpr std::size_t LOG_TAIL_LINES = 8;

bool isExecutable(std::filesystem::path const& path)
{
    std::error_code error;
    // The file test keeps directories out, since access() grants X_OK on a directory that may be
    // entered. With the error code, a missing path gives false instead of an exception.
    return std::filesystem::is_regular_file(path, error) && ::access(path.c_str(), X_OK) == 0;
}

std::optional<std::filesystem::path> searchPath(std::string const& name)
{
    char const* path = std::getenv("PATH");
    if (!path)
        return std::nullopt;
    std::istringstream dirs(path);
    std::string dir;
    while (std::getline(dirs, dir, ':'))
    {
        // An empty entry, as between the colons of "/usr/bin::/opt/bin", means the current
        // directory. The first match wins.
        std::filesystem::path const candidate =
            std::filesystem::path(dir.empty() ? "." : dir) / name;
        if (isExecutable(candidate))
            return candidate;
    }
    return std::nullopt;
}

// A port nobody listens on right now: bind port 0, read what the kernel gave, close.
// Another process may take it before the server does; startOnce() notices that.
int freePort()
{
    int const fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        throw ServerStartError(std::string("cannot open a socket: ") + std::strerror(errno));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    socklen_t length = sizeof address;
    bool const ok = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0;
    // Saved because close() may overwrite errno before the message is made.
    int const savedErrno = errno;
    ::close(fd);
    if (!ok)
        throw ServerStartError(std::string("cannot find a free port: ") +
                               std::strerror(savedErrno));
    // getsockname() replaced the zero port in the address with the chosen one, in network byte
    // order.
    return ntohs(address.sin_port);
}

std::filesystem::path logPath()
{
    char const* runtime = std::getenv("XDG_RUNTIME_DIR");
    std::error_code error;
    // A variable that is unset, empty or not naming a directory falls back to /tmp. The process id
    // in the name keeps simultaneous runs apart.
    std::filesystem::path dir =
        runtime && *runtime && std::filesystem::is_directory(runtime, error) ? runtime : "/tmp";
    return dir / ("quillproof-server-" + std::to_string(::getpid()) + ".log");
}

bool groupExists(pid_t group)
{
    // Signal 0 delivers nothing and only tests whether the group has members. EPERM still proves
    // that some exist. Unreaped zombies count too, which is why waitForGroup() reaps before it
    // asks.
    return ::kill(-group, 0) == 0 || errno == EPERM;
}

// Reaps the leader and waits for the rest of the group to go, until `deadline`.
bool waitForGroup(pid_t group, bool& leaderReaped, std::chrono::steady_clock::time_point deadline)
{
    for (;;)
    {
        // quillproof is the subreaper of the group, so the workers that
        // outlive the leader become its children and are reaped here at once
        // instead of lingering as zombies until init gets to them.
        for (pid_t reaped; (reaped = ::waitpid(-group, nullptr, WNOHANG)) > 0;)
            leaderReaped = leaderReaped || reaped == group;
        // ECHILD means the leader was collected earlier, for instance by the waitpid in
        // startOnce(). Without this test the loop would wait for it until the deadline.
        if (!leaderReaped && ::waitpid(group, nullptr, WNOHANG) < 0 && errno == ECHILD)
            leaderReaped = true;
        // Both conditions matter: workers can keep the group alive after its leader is gone.
        if (leaderReaped && !groupExists(group))
            return true;
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(10ms);
    }
}
} // namespace

std::optional<std::filesystem::path>
EmbeddedServer::findProgram(std::optional<std::string> const& configured)
{
    std::string const name = configured.value_or(PROGRAM_NAME);
    // As in a shell, a name with a slash is a path and is not looked up on PATH: "./server" is
    // tested as it stands, "server" is searched for. A configured program that is not found does
    // not fall back to the default name.
    if (name.find('/') != std::string::npos)
    {
        if (isExecutable(name))
            return std::filesystem::path(name);
        return std::nullopt;
    }
    return searchPath(name);
}

// The cleanup is registered before the first fork, so an interrupt while the server is still
// starting can stop it too.
EmbeddedServer::EmbeddedServer(std::filesystem::path program, EmbeddedServerOptions options)
    : m_program(std::move(program)), m_options(options), m_log(logPath())
{
    // Orphaned workers become our children, so stop() can reap them (see waitForGroup).
    ::prctl(PR_SET_CHILD_SUBREAPER, 1);
    signals::setCleanup([this] { stop(); });
    try
    {
        for (int attempt = 1;; ++attempt)
        {
            if (startOnce() == Outcome::Ready)
                break;
            // Attempts one and two go round again with a new port; a third lost port throws.
            if (attempt == START_ATTEMPTS)
                throw ServerStartError("grammalecte-server found no free port after " +
                                       std::to_string(START_ATTEMPTS) + " attempts");
        }
    }
    catch (...)
    {
        // No destructor runs for an object whose constructor throws, so the group, the log and the
        // callback holding `this` are dealt with here.
        stop();
        signals::setCleanup({});
        throw;
    }
    if (m_options.verbose)
        std::cerr << "quillproof: started " << m_program.string() << " (process group " << m_leader
                  << ") at " << baseUrl() << '\n';
}

EmbeddedServer::~EmbeddedServer()
{
    // Stopping comes before the callback is withdrawn, so a signal in between still finds one; its
    // extra stop() then sees no group.
    stop();
    signals::setCleanup({});
}

std::string EmbeddedServer::baseUrl() const
{
    return "http://127.0.0.1:" + std::to_string(m_port);
}

EmbeddedServer::Outcome EmbeddedServer::startOnce()
{
    m_port = freePort();
    // These strings are named locals because argv keeps pointers into them, and they are built
    // before the fork because the child must not allocate memory.
    std::string const portText = std::to_string(m_port);
    std::string const workersText = std::to_string(m_options.workers);
    std::string const programText = m_program.string();
    std::vector<char const*> argv{programText.c_str(), "-ht", "127.0.0.1",         "-p",
                                  portText.c_str(),    "-mp", workersText.c_str(), nullptr};

    // Truncating gives each attempt a log of its own, so an old "Address already in use" cannot be
    // taken for a new one. The copies made by dup2 do not inherit O_CLOEXEC and survive the exec.
    int const logFd = ::open(m_log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    int const nullFd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (logFd < 0 || nullFd < 0)
    {
        int const savedErrno = errno;
        if (logFd >= 0)
            ::close(logFd);
        if (nullFd >= 0)
            ::close(nullFd);
        throw ServerStartError("cannot open " + m_log.string() + ": " + std::strerror(savedErrno));
    }
    pid_t const parent = ::getpid();
    pid_t leader = 0;
    {
        // Held from before the fork until m_group is set, so stop() sees either no child or a
        // group it can signal.
        std::lock_guard lock(m_mutex);
        pid_t const child = ::fork();
        if (child == 0)
        {
            // Only async-signal-safe calls until exec.
            ::setpgid(0, 0);
            // Best effort for a quillproof that dies without cleaning up (SIGKILL).
            ::prctl(PR_SET_PDEATHSIG, SIGTERM);
            // If the parent died before the prctl call, no death signal will come; the changed
            // parent id reveals that.
            if (::getppid() != parent)
                ::_exit(127);
            signals::resetInChild();
            ::dup2(nullFd, 0);
            ::dup2(logFd, 1);
            ::dup2(logFd, 2);
            ::execv(argv[0], const_cast<char* const*>(argv.data()));
            ::_exit(127);
        }
        int const forkErrno = errno;
        ::close(logFd);
        ::close(nullFd);
        if (child < 0)
            throw ServerStartError(std::string("cannot start grammalecte-server: ") +
                                   std::strerror(forkErrno));
        // Also here, so that a stop() right after fork finds the group.
        ::setpgid(child, child);
        m_group = child;
        leader = child;
    }
    // The signal thread may stop the group from now on; this thread keeps to `leader`.
    m_leader = leader;

    Spinner spinner("starting the Grammalecte server…");
    linguistic::http::Request probe;
    probe.url = OUString::fromUtf8(baseUrl() + "/get_options/fr");
    probe.timeout = 2;
    auto const deadline = std::chrono::steady_clock::now() + m_options.readyTimeout;
    for (;;)
    {
        int status = 0;
        // Looking at the process before probing reports an early exit at once instead of after the
        // whole readyTimeout.
        pid_t const result = ::waitpid(leader, &status, WNOHANG);
        if (result == leader)
        {
            std::string const tail = logTail();
            {
                std::lock_guard lock(m_mutex);
                stopGroup(true); // its workers, if any
            }
            // The retry depends on this text being among the last lines kept by logTail(); any
            // other early exit is an error.
            if (tail.find("Address already in use") != std::string::npos)
                return Outcome::PortTaken;
            std::string how = WIFEXITED(status)
                                  ? "exited with status " + std::to_string(WEXITSTATUS(status))
                                  : "was killed by signal " + std::to_string(WTERMSIG(status));
            throw ServerStartError(programText + " " + how + " before it answered" +
                                   (tail.empty() ? std::string() : "; its last output:\n" + tail));
        }
        if (linguistic::http::get(probe).ok)
        {
            // A server of someone else's could have answered on a port taken meanwhile.
            if (::waitpid(leader, nullptr, WNOHANG) == 0)
                return Outcome::Ready;
            continue;
        }
        // The server is still running here; the constructor's catch block stops it.
        if (std::chrono::steady_clock::now() >= deadline)
            throw ServerStartError(programText + " did not answer within " +
                                   std::to_string(m_options.readyTimeout.count()) + " seconds");
        spinner.tick();
        std::this_thread::sleep_for(POLL_PERIOD);
    }
}

std::string EmbeddedServer::logTail() const
{
    std::ifstream in(m_log);
    std::vector<std::string> lines;
    std::string line;
    while (std::getline(in, line))
    {
        lines.push_back(line);
        // Drops the oldest line, so a log of ten lines yields lines three to ten. A log that
        // cannot be opened yields an empty string.
        if (lines.size() > LOG_TAIL_LINES)
            lines.erase(lines.begin());
    }
    std::string tail;
    for (std::string const& kept : lines)
        tail += "  " + kept + "\n";
    if (!tail.empty())
        tail.pop_back();
    return tail;
}

void EmbeddedServer::stop() noexcept
{
    // Held during the waits as well, so a second caller returns only after the first has finished.
    std::lock_guard lock(m_mutex);
    // Zero must not pass: kill() with 0 would signal quillproof's own group.
    if (m_group > 0)
    {
        stopGroup(false);
        if (m_options.verbose)
            std::cerr << "quillproof: stopped the Grammalecte server\n";
    }
    // Runs without a group too, which removes the log of a failed start. A log already gone is no
    // error.
    std::error_code error;
    std::filesystem::remove(m_log, error);
}

void EmbeddedServer::stopGroup(bool leaderReaped) noexcept
{
    ::kill(-m_group, SIGTERM);
    if (!waitForGroup(m_group, leaderReaped, std::chrono::steady_clock::now() + TERM_GRACE))
    {
        ::kill(-m_group, SIGKILL);
        waitForGroup(m_group, leaderReaped, std::chrono::steady_clock::now() + KILL_GRACE);
    }
    // Cleared whatever the second wait found, so a later stop() cannot signal an id that has since
    // been reused.
    m_group = 0;
}
} // namespace quillproof
