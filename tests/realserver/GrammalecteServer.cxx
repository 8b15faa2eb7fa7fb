#include "realserver/GrammalecteServer.hxx"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace quilltest
{
namespace
{
constexpr char const PROGRAM[] = "grammalecte-server";
constexpr auto POLL_INTERVAL = std::chrono::milliseconds(50);
constexpr auto START_TIMEOUT = std::chrono::seconds(60);
constexpr auto STOP_TIMEOUT = std::chrono::seconds(10);
constexpr int START_ATTEMPTS = 5;

using SteadyClock = std::chrono::steady_clock;

std::string findProgram()
{
    char const* path = std::getenv("PATH");
    std::string const dirs = path ? path : "/usr/local/bin:/usr/bin:/bin";
    std::size_t begin = 0;
    while (begin <= dirs.size())
    {
        std::size_t end = dirs.find(':', begin);
        if (end == std::string::npos)
            end = dirs.size();
        std::string dir = dirs.substr(begin, end - begin);
        if (dir.empty())
            dir = ".";
        std::string const candidate = dir + "/" + PROGRAM;
        struct stat info;
        if (::stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
            ::access(candidate.c_str(), X_OK) == 0)
            return candidate;
        begin = end + 1;
    }
    return std::string();
}

// A port that was free a moment ago: bind port 0 and ask which one we got.
int pickFreePort()
{
    int const fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        throw std::runtime_error(std::string("socket: ") + std::strerror(errno));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    socklen_t length = sizeof address;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
    {
        int const error = errno;
        ::close(fd);
        throw std::runtime_error(std::string("bind: ") + std::strerror(error));
    }
    ::close(fd);
    return ntohs(address.sin_port);
}

int connectLoopback(int port)
{
    int const fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    timeval timeout{2, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
    {
        ::close(fd);
        return -1;
    }
    return fd;
}

bool portOpen(int port)
{
    int const fd = connectLoopback(port);
    if (fd < 0)
        return false;
    ::close(fd);
    return true;
}

// One raw GET of "/get_options/fr"; true on a 200 status line. The server
// speaks HTTP/1.0 and closes the connection after each answer.
bool answersOptions(int port)
{
    int const fd = connectLoopback(port);
    if (fd < 0)
        return false;
    std::string const request =
        "GET /get_options/fr HTTP/1.0\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n";
    bool ok = ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) ==
              static_cast<ssize_t>(request.size());
    std::string head;
    char buffer[256];
    while (ok && head.find("\r\n") == std::string::npos && head.size() < 1024)
    {
        ssize_t const got = ::recv(fd, buffer, sizeof buffer, 0);
        if (got <= 0)
            break;
        head.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(fd);
    std::size_t const space = head.find(' ');
    return ok && space != std::string::npos && head.compare(space + 1, 3, "200") == 0;
}

std::string readTail(std::string const& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    std::string all = text.str();
    constexpr std::size_t LIMIT = 2000;
    if (all.size() > LIMIT)
        all.erase(0, all.size() - LIMIT);
    return all;
}

std::string makeLogPath()
{
    char const* dir = std::getenv("TMPDIR");
    std::string pattern = std::string(dir && *dir ? dir : "/tmp") + "/quill-grammalecte-XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    int const fd = ::mkstemp(name.data());
    if (fd < 0)
        throw std::runtime_error(std::string("mkstemp: ") + std::strerror(errno));
    ::close(fd);
    return std::string(name.data());
}

// Reaps `pid` if it has ended; true when it is gone.
bool reaped(pid_t pid)
{
    int status = 0;
    pid_t const result = ::waitpid(pid, &status, WNOHANG);
    return result == pid || (result < 0 && errno == ECHILD);
}

template <class Predicate> bool waitFor(Predicate done, SteadyClock::duration limit)
{
    auto const deadline = SteadyClock::now() + limit;
    while (!done())
    {
        if (SteadyClock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(POLL_INTERVAL);
    }
    return true;
}
} // namespace

bool GrammalecteServer::available()
{
    return !findProgram().empty();
}

GrammalecteServer::GrammalecteServer(int workers) : m_workers(workers)
{
    start();
}

GrammalecteServer::~GrammalecteServer()
{
    stop();
    if (!m_logPath.empty())
        ::unlink(m_logPath.c_str());
}

GrammalecteServer& GrammalecteServer::shared()
{
    // Started once; a failed start is remembered so that every later test
    // fails fast with the same reason instead of waiting again. The static
    // destructor stops the server when the binary exits.
    static std::once_flag once;
    static std::unique_ptr<GrammalecteServer> server;
    static std::string failure;
    std::call_once(once,
                   []
                   {
                       try
                       {
                           server = std::make_unique<GrammalecteServer>(1);
                       }
                       catch (std::exception const& e)
                       {
                           failure = e.what();
                       }
                   });
    if (!server)
        throw std::runtime_error(failure);
    return *server;
}

std::string GrammalecteServer::baseUrl() const
{
    return "http://127.0.0.1:" + std::to_string(m_port);
}

void GrammalecteServer::start()
{
    std::string const program = findProgram();
    if (program.empty())
        throw std::runtime_error(
            "grammalecte-server is not on PATH (Debian package grammalecte-cli)");
    if (m_logPath.empty())
        m_logPath = makeLogPath();

    bool const fixedPort = m_port != 0;
    std::string lastFailure;
    for (int attempt = 0; attempt < START_ATTEMPTS; ++attempt)
    {
        if (!fixedPort)
            m_port = pickFreePort();
        std::string const port = std::to_string(m_port);
        std::string const workers = std::to_string(m_workers);
        std::vector<std::string> arguments{program, "-ht", "127.0.0.1", "-p", port, "-mp", workers};
        std::vector<char*> argv;
        for (std::string& argument : arguments)
            argv.push_back(argument.data());
        argv.push_back(nullptr);

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, m_logPath.c_str(),
                                         O_WRONLY | O_CREAT | O_APPEND, 0600);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        // A group of its own, so that stop() reaches the workers too.
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
        posix_spawnattr_setpgroup(&attributes, 0);
        pid_t pid = 0;
        int const spawned =
            ::posix_spawn(&pid, program.c_str(), &actions, &attributes, argv.data(), environ);
        posix_spawnattr_destroy(&attributes);
        posix_spawn_file_actions_destroy(&actions);
        if (spawned != 0)
            throw std::runtime_error("cannot start " + program + ": " + std::strerror(spawned));
        m_group = pid;

        bool exited = false;
        bool const ready = waitFor(
            [&]
            {
                if (reaped(pid))
                {
                    exited = true;
                    return true;
                }
                return answersOptions(m_port);
            },
            START_TIMEOUT);
        if (ready && !exited)
            return;

        // Ended early (most likely the port was taken meanwhile) or never answered.
        if (exited)
        {
            ::kill(-pid, SIGKILL); // workers it may have left behind
            m_group = 0;
            lastFailure = "grammalecte-server on port " + port + " ended before answering";
        }
        else
        {
            stop();
            lastFailure = "grammalecte-server on port " + port + " did not answer within " +
                          std::to_string(START_TIMEOUT.count()) + " s";
        }
        if (fixedPort)
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    throw std::runtime_error(lastFailure + "; its log:\n" + readTail(m_logPath));
}

void GrammalecteServer::stop()
{
    if (m_group <= 0)
        return;
    pid_t const group = m_group;
    m_group = 0;
    ::kill(-group, SIGTERM);
    bool mainGone = waitFor([&] { return reaped(group); }, STOP_TIMEOUT);
    bool portClosed = waitFor([&] { return !portOpen(m_port); }, STOP_TIMEOUT);
    if (!mainGone || !portClosed)
    {
        ::kill(-group, SIGKILL);
        if (!mainGone)
            ::waitpid(group, nullptr, 0);
        waitFor([&] { return !portOpen(m_port); }, STOP_TIMEOUT);
    }
}

void GrammalecteServer::restart()
{
    stop();
    start();
}
} // namespace quilltest
