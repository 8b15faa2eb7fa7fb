// The private Grammalecte server that quillproof starts when no server
// address is configured.
//
//   auto program = EmbeddedServer::findProgram(configuredServerProgram());
//   EmbeddedServer server(*program, {});   // starts it, waits until it answers
//   ... server.baseUrl() ...               // "http://127.0.0.1:PORT"
//   // the destructor stops it
//
// The server runs `grammalecte-server -ht 127.0.0.1 -p PORT -mp WORKERS` on a
// free port, in a process group of its own: its worker processes would
// otherwise keep the port open after it ended, and Ctrl-C on the terminal
// would reach them before quillproof could stop them in order. Stopping sends
// SIGTERM to the whole group, waits a bounded time, then sends SIGKILL;
// quillproof makes itself the group's subreaper, so that it can reap the
// workers at once and the port is free when stop() returns. The signal thread
// (Signals.hxx) stops it too when quillproof is interrupted.
// Its output goes to a log in $XDG_RUNTIME_DIR (else /tmp), shown in part
// when it fails to start and removed when it stops.
//
// stop() is thread-safe and idempotent.
#pragma once

#include <chrono>
#include <filesystem>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <sys/types.h>

namespace quillproof
{
class ServerStartError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

struct EmbeddedServerOptions
{
    // One worker: the server answers one request at a time anyway, and each
    // worker costs about 78 MB and a slow first request.
    int workers = 1;
    std::chrono::seconds readyTimeout{60};
    bool verbose = false;
};

class EmbeddedServer
{
public:
    // `configured` (the ServerProgram setting) when it is set, else
    // grammalecte-server on PATH; nothing when there is none.
    static std::optional<std::filesystem::path>
    findProgram(std::optional<std::string> const& configured);

    // Throws ServerStartError when the server does not start or answer in time.
    EmbeddedServer(std::filesystem::path program, EmbeddedServerOptions options);
    EmbeddedServer(EmbeddedServer const&) = delete;
    EmbeddedServer& operator=(EmbeddedServer const&) = delete;
    ~EmbeddedServer();

    std::string baseUrl() const;
    int port() const { return m_port; }

    void stop() noexcept;

private:
    enum class Outcome
    {
        Ready,
        PortTaken
    };
    Outcome startOnce();
    std::string logTail() const;
    // Stops every process of the group; m_mutex must be held.
    void stopGroup(bool leaderReaped) noexcept;

    std::filesystem::path m_program;
    EmbeddedServerOptions m_options;
    std::filesystem::path m_log;
    int m_port = 0;
    std::mutex m_mutex;
    pid_t m_group = 0;  // also the leader's process id; 0 when not running; under m_mutex
    pid_t m_leader = 0; // the last leader started, for messages; the starting thread's only
};
} // namespace quillproof
