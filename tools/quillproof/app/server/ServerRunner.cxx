#include "server/ServerRunner.hxx"

#include "components/ComponentLibrary.hxx"
#include "server/ProcessGroup.hxx"
#include "server/Signals.hxx"

#include <linguistic/http.hxx>

#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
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
constexpr int START_ATTEMPTS = 5;
constexpr auto POLL_PERIOD = 50ms;
constexpr auto SAME_PORT_PAUSE = 200ms;
constexpr auto TERM_GRACE = 3s;
constexpr auto KILL_GRACE = 2s;
constexpr auto ENDING_POLL = 5ms;
constexpr auto UNSEEN_GRACE = 5s;
constexpr std::size_t LOG_TAIL_LINES = 8;
// The launcher's lifeline, as the child sees it (after 0, 1 and 2).
constexpr int LIFELINE_FD = 3;

bool isExecutable(std::filesystem::path const& path)
{
    std::error_code error;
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
        std::filesystem::path const candidate =
            std::filesystem::path(dir.empty() ? "." : dir) / name;
        if (isExecutable(candidate))
            return candidate;
    }
    return std::nullopt;
}

sockaddr_in loopback(int port)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    return address;
}

// A port nobody listens on right now: bind port 0, read what the kernel gave, close.
// Another process may take it before the server does; startOnce() notices that.
int freePort()
{
    int const fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        throw ServerStartError(std::string("cannot open a socket: ") + std::strerror(errno));
    sockaddr_in address = loopback(0);
    socklen_t length = sizeof address;
    bool const ok = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0;
    int const savedErrno = errno;
    ::close(fd);
    if (!ok)
        throw ServerStartError(std::string("cannot find a free port: ") +
                               std::strerror(savedErrno));
    return ntohs(address.sin_port);
}

std::filesystem::path logDirectory()
{
    std::error_code error;
    if (char const* runtime = std::getenv("XDG_RUNTIME_DIR");
        runtime && *runtime && std::filesystem::is_directory(runtime, error))
        return runtime;
    std::filesystem::path const temporary = std::filesystem::temp_directory_path(error);
    return error ? std::filesystem::path("/tmp") : temporary;
}

bool groupExists(pid_t group)
{
    return ::kill(-group, 0) == 0 || errno == EPERM;
}

// Whether to ask the port if the server is ready, given who holds it. Another
// program may have taken the port since it was found free: only a port that
// the server's own group holds is asked, and a stranger's makes ours fail to
// bind and end (the next attempt takes another port). After UNSEEN_GRACE from
// the start any port is asked, for server programs that hand the port to a
// process outside their group (a container's proxy) or that /proc does not
// show (another network namespace).
bool shouldAsk(PortHolder holder, std::chrono::steady_clock::time_point started)
{
    return holder == PortHolder::Group || holder == PortHolder::Unknown ||
           std::chrono::steady_clock::now() - started >= UNSEEN_GRACE;
}

// Workers that ended but wait for init to reap them still count for kill().
bool memberRunning(pid_t group)
{
    return groupExists(group) && !runningMembers(group).empty();
}

// Reaps the leader and waits for the rest of the group to go, until `deadline`.
bool waitForGroup(pid_t group, bool subreaper, bool& leaderReaped,
                  std::chrono::steady_clock::time_point deadline)
{
    for (;;)
    {
        // As the subreaper of the group, the host gets the workers that
        // outlive the leader as children and reaps them here at once, instead
        // of leaving them as zombies until init gets to them.
        if (subreaper)
            for (pid_t reaped; (reaped = ::waitpid(-group, nullptr, WNOHANG)) > 0;)
                leaderReaped = leaderReaped || reaped == group;
        if (!leaderReaped)
        {
            pid_t const reaped = ::waitpid(group, nullptr, WNOHANG);
            leaderReaped = reaped == group || (reaped < 0 && errno == ECHILD);
        }
        if (leaderReaped && (subreaper ? !groupExists(group) : !memberRunning(group)))
            return true;
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(10ms);
    }
}
} // namespace

std::optional<std::filesystem::path>
ServerRunner::findProgram(std::optional<std::string> const& configured)
{
    std::string const name = configured.value_or(PROGRAM_NAME);
    if (name.find('/') != std::string::npos)
    {
        if (isExecutable(name))
            return std::filesystem::path(name);
        return std::nullopt;
    }
    return searchPath(name);
}

std::filesystem::path ServerRunner::defaultLauncher()
{
    std::filesystem::path const launcher =
        componentPath("QUILLPROOF_SERVER_LAUNCHER", QUILLPROOF_DEFAULT_SERVER_LAUNCHER);
    return isExecutable(launcher) ? launcher : std::filesystem::path();
}

ServerRunner::ServerRunner(std::filesystem::path program, ServerRunnerOptions options)
    : m_program(std::move(program)), m_options(std::move(options))
{
    // Orphaned workers become our children, so stop() can reap them (see waitForGroup).
    if (m_options.childSubreaper)
        ::prctl(PR_SET_CHILD_SUBREAPER, 1);
    if (m_options.stopOnSignals)
        signals::setCleanup([this] { stop(); });
    try
    {
        start(false);
    }
    catch (...)
    {
        stop();
        if (m_options.stopOnSignals)
            signals::setCleanup({});
        throw;
    }
}

ServerRunner::~ServerRunner()
{
    stop();
    if (m_options.stopOnSignals)
        signals::setCleanup({});
}

std::string ServerRunner::baseUrl() const
{
    return "http://127.0.0.1:" + std::to_string(m_port);
}

pid_t ServerRunner::processGroup() const
{
    std::lock_guard lock(m_mutex);
    return m_group;
}

void ServerRunner::restart(Port port)
{
    stop();
    start(port == Port::Same);
}

bool ServerRunner::ended(std::chrono::milliseconds within) noexcept
{
    auto const deadline = std::chrono::steady_clock::now() + within;
    for (;;)
    {
        {
            std::lock_guard lock(m_mutex);
            if (m_ended)
                return true;
            if (m_group <= 0)
                return false;
            if (::waitpid(m_group, nullptr, WNOHANG) == m_group)
            {
                stopGroup(true); // its workers, if any
                closeLifeline();
                m_ended = true;
                return true;
            }
        }
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(ENDING_POLL);
    }
}

std::vector<std::string> ServerRunner::arguments() const
{
    std::string const port = std::to_string(m_port);
    std::string const workers = std::to_string(m_options.workers);
    if (m_options.launcher.empty())
        return {m_program.string(), "-ht", "127.0.0.1", "-p", port, "-mp", workers};
    return {m_options.launcher.string(),
            "--application",
            m_program.string(),
            "--host",
            "127.0.0.1",
            "--port",
            port,
            "--workers",
            workers,
            "--lifeline",
            std::to_string(LIFELINE_FD)};
}

void ServerRunner::start(bool samePort)
{
    openLog();
    for (int attempt = 1;; ++attempt)
    {
        if (!samePort)
            m_port = freePort();
        if (startOnce() == Outcome::Ready)
            break;
        if (attempt == START_ATTEMPTS)
            throw ServerStartError(m_program.filename().string() +
                                   (samePort ? " could not take port " + std::to_string(m_port)
                                             : std::string(" found no free port")) +
                                   " after " + std::to_string(START_ATTEMPTS) + " attempts");
        // The port of a server just stopped may stay taken for a moment.
        if (samePort)
            std::this_thread::sleep_for(SAME_PORT_PAUSE);
    }
    if (m_options.note)
        m_options.note("started " + m_program.string() +
                       (m_options.launcher.empty()
                            ? std::string()
                            : " under " + m_options.launcher.string() + " with up to " +
                                  std::to_string(m_options.workers) +
                                  (m_options.workers == 1 ? " worker" : " workers")) +
                       " (process group " + std::to_string(m_leader) + ") at " + baseUrl());
}

void ServerRunner::openLog()
{
    std::string pattern = (logDirectory() / "quillproof-server-XXXXXX").string();
    // mkstemp: a new file (O_EXCL) of mode 0600 with a name nobody can guess.
    int const fd = ::mkostemp(pattern.data(), O_CLOEXEC | O_APPEND);
    if (fd < 0)
        throw ServerStartError("cannot create the server's log " + pattern + ": " +
                               std::strerror(errno));
    std::lock_guard lock(m_mutex);
    m_logFd = fd;
    m_logPath = pattern;
}

void ServerRunner::removeLog() noexcept
{
    if (m_logFd >= 0)
        ::close(m_logFd);
    m_logFd = -1;
    if (!m_logPath.empty())
        ::unlink(m_logPath.c_str());
    m_logPath.clear();
}

ServerRunner::Outcome ServerRunner::startOnce()
{
    std::string const programText = m_program.string();
    std::vector<std::string> const arguments = this->arguments();
    std::vector<char const*> argv;
    for (std::string const& argument : arguments)
        argv.push_back(argument.c_str());
    argv.push_back(nullptr);

    int const nullFd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (nullFd < 0)
        throw ServerStartError(std::string("cannot open /dev/null: ") + std::strerror(errno));
    // Only this process holds the write end (close-on-exec): the launcher
    // reads end of file once it is gone, however it went.
    int lifeline[2] = {-1, -1};
    bool const withLifeline = !m_options.launcher.empty();
    if (withLifeline && ::pipe2(lifeline, O_CLOEXEC) != 0)
    {
        int const pipeErrno = errno;
        ::close(nullFd);
        throw ServerStartError(std::string("cannot make the server's lifeline: ") +
                               std::strerror(pipeErrno));
    }
    pid_t const parent = ::getpid();
    pid_t leader = 0;
    {
        std::unique_lock lock(m_mutex);
        if (m_options.stopOnSignals && signals::interrupted())
        {
            // The signal thread is ending the process and has stopped, or is
            // about to stop, the group: a server started now would outlive
            // quillproof. Start nothing, and leave it the lock.
            lock.unlock();
            for (;;)
                std::this_thread::sleep_for(std::chrono::hours(1));
        }
        // Each attempt's log starts empty, so its tail tells of this attempt only.
        [[maybe_unused]] int const truncated = ::ftruncate(m_logFd, 0);
        int const logFd = m_logFd;
        pid_t const child = ::fork();
        if (child == 0)
        {
            // Only async-signal-safe calls until exec.
            ::setpgid(0, 0);
            // Best effort for a host that dies without cleaning up (SIGKILL);
            // a launcher has its lifeline, which does not depend on the
            // thread that started it.
            if (!withLifeline)
                ::prctl(PR_SET_PDEATHSIG, SIGTERM);
            if (::getppid() != parent)
                ::_exit(127);
            signals::resetInChild();
            ::dup2(nullFd, 0);
            ::dup2(logFd, 1);
            ::dup2(logFd, 2);
            // dup2 clears close-on-exec: the launcher inherits the read end.
            if (withLifeline && ::dup2(lifeline[0], LIFELINE_FD) < 0)
                ::_exit(127);
            ::execv(argv[0], const_cast<char* const*>(argv.data()));
            ::_exit(127);
        }
        int const forkErrno = errno;
        ::close(nullFd);
        if (withLifeline)
            ::close(lifeline[0]);
        if (child < 0)
        {
            if (withLifeline)
                ::close(lifeline[1]);
            throw ServerStartError("cannot start " + programText + ": " + std::strerror(forkErrno));
        }
        m_lifelineFd = lifeline[1];
        // Also here, so that a stop() right after fork finds the group.
        ::setpgid(child, child);
        m_group = child;
        leader = child;
    }
    // The signal thread may stop the group from now on; this thread keeps to `leader`.
    m_leader = leader;

    linguistic::http::Request probe;
    probe.url = OUString::fromUtf8(baseUrl() + "/get_options/fr");
    probe.timeout = 2;
    auto const started = std::chrono::steady_clock::now();
    auto const deadline = started + m_options.readyTimeout;
    for (;;)
    {
        int status = 0;
        pid_t const result = ::waitpid(leader, &status, WNOHANG);
        if (result == leader)
        {
            std::string const tail = logTail();
            {
                std::lock_guard lock(m_mutex);
                stopGroup(true); // its workers, if any
                closeLifeline();
            }
            if (tail.find("Address already in use") != std::string::npos)
                return Outcome::PortTaken;
            std::string how = WIFEXITED(status)
                                  ? "exited with status " + std::to_string(WEXITSTATUS(status))
                                  : "was killed by signal " + std::to_string(WTERMSIG(status));
            throw ServerStartError(programText + " " + how + " before it answered" +
                                   (tail.empty() ? std::string() : "; its last output:\n" + tail));
        }
        if (shouldAsk(portHolder(leader, m_port), started) && linguistic::http::get(probe).ok)
        {
            if (::waitpid(leader, nullptr, WNOHANG) == 0)
                return Outcome::Ready;
            continue; // it ended meanwhile: the check above tells how
        }
        if (std::chrono::steady_clock::now() >= deadline)
        {
            std::string const tail = logTail();
            throw ServerStartError(programText + " did not answer within " +
                                   std::to_string(m_options.readyTimeout.count()) + " seconds" +
                                   (tail.empty() ? std::string() : "; its last output:\n" + tail));
        }
        if (m_options.waiting)
            m_options.waiting();
        std::this_thread::sleep_for(POLL_PERIOD);
    }
}

std::string ServerRunner::logTail() const
{
    std::string path;
    {
        std::lock_guard lock(m_mutex);
        path = m_logPath;
    }
    std::ifstream in(path);
    std::vector<std::string> lines;
    std::string line;
    while (std::getline(in, line))
    {
        lines.push_back(line);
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

void ServerRunner::stop() noexcept
{
    std::lock_guard lock(m_mutex);
    m_ended = false;
    if (m_group > 0)
    {
        stopGroup(false);
        if (m_options.note)
            m_options.note("stopped the Grammalecte server");
    }
    closeLifeline();
    removeLog();
}

void ServerRunner::closeLifeline() noexcept
{
    if (m_lifelineFd >= 0)
        ::close(m_lifelineFd);
    m_lifelineFd = -1;
}

void ServerRunner::stopGroup(bool leaderReaped) noexcept
{
    bool const subreaper = m_options.childSubreaper;
    ::kill(-m_group, SIGTERM);
    if (!waitForGroup(m_group, subreaper, leaderReaped,
                      std::chrono::steady_clock::now() + TERM_GRACE))
    {
        ::kill(-m_group, SIGKILL);
        waitForGroup(m_group, subreaper, leaderReaped,
                     std::chrono::steady_clock::now() + KILL_GRACE);
    }
    m_group = 0;
}
} // namespace quillproof
