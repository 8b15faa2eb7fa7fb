// A private grammalecte-server: the one the hosts start when no server address
// is configured, and the one the tests run against.
//
//   auto program = ServerRunner::findProgram(configuredServerProgram());
//   ServerRunnerOptions options;
//   options.waiting = [&] { spinner.tick(); };
//   ServerRunner server(*program, options);   // starts it, waits until it answers
//   ... server.baseUrl() ...                   // "http://127.0.0.1:PORT"
//   // the destructor stops it
//
// The server runs `PROGRAM -ht 127.0.0.1 -p PORT -mp WORKERS` on a free port;
// with a launcher (grammalecte-pool.py), `LAUNCHER --application PROGRAM
// --host 127.0.0.1 --port PORT --workers WORKERS --lifeline 3`, Grammalecte's
// application under a threaded server with a pool of WORKERS processes. It
// runs in a process group of its own: its worker processes would otherwise keep the
// port open after it ended, and Ctrl-C on the terminal would reach them before
// the host could stop them in order. It is ready once one of its processes
// listens on the port and "/get_options/fr" answers: another program that took
// the port since it was found free is not asked, and the server, unable to
// bind, ends and is started again on another port. (After 5 seconds the port
// is asked all the same, for programs that hand it to a process outside their
// group, such as a container's proxy.) Stopping sends SIGTERM to the whole group, waits a bounded
// time, then sends SIGKILL, and returns once the leader is reaped and no member of the group runs
// any more (without `childSubreaper`, ended workers may stay zombies until init reaps them).
//
// Its output goes to a log created for each start with an unpredictable name,
// O_EXCL and mode 0600, in $XDG_RUNTIME_DIR (else the temporary directory); a
// part of it is shown when the server fails to start, and it is removed when
// the server stops.
//
// The options hold what differs between a program and a test harness:
// - childSubreaper: the host makes itself the subreaper of its children, so
//   that it reaps the group's workers itself and the port is free at once;
// - stopOnSignals: the signal thread (Signals.hxx) stops the group when the
//   program is interrupted, even while the server is starting;
// - restart() starts it again, on the same port for tests that stop a server
//   on purpose, on a free one for a host that found it ended(); processGroup()
//   names the group.
//
// Nothing is left behind when the host dies without stopping it, SIGKILL
// included: a launcher watches a lifeline, the read end of a pipe whose write
// end only the host holds, and stops its group when it reads end of file; its
// workers end with it (a parent-death signal). Any other program is asked to
// end (SIGTERM) when the thread that started it ends: start it from a thread
// that lives as long as the server, such as the main thread.
//
// stop() and ended() are thread-safe, stop() idempotent; start-up and
// restart() belong to one thread at a time.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <sys/types.h>
#include <vector>

namespace quillproof
{
class ServerStartError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

struct ServerRunnerOptions
{
    // One worker: grammalecte-server answers one request at a time anyway,
    // and each worker costs about 78 MB and a slow first request. With a
    // launcher, the size of its pool (poolSize() in PoolSize.hxx).
    int workers = 1;
    // grammalecte-pool.py, to serve the program's application with a pool;
    // empty: run the program itself.
    std::filesystem::path launcher;
    std::chrono::seconds readyTimeout{60};
    bool childSubreaper = false;
    bool stopOnSignals = false;
    // Called about every 50 ms while the server starts (for a spinner).
    std::function<void()> waiting;
    // What the runner did, for a verbose host: "started PROGRAM (process group
    // N) at URL", "stopped the Grammalecte server". May run on the signal thread.
    std::function<void(std::string const&)> note;
};

class ServerRunner
{
public:
    // `configured` (the ServerProgram setting) when it is set, else
    // grammalecte-server on PATH; nothing when there is none.
    static std::optional<std::filesystem::path>
    findProgram(std::optional<std::string> const& configured);
    // grammalecte-pool.py: $QUILLPROOF_SERVER_LAUNCHER when set, else the one
    // installed beside the component libraries, else the source tree's; empty
    // when it is not executable.
    static std::filesystem::path defaultLauncher();

    // Throws ServerStartError when the server does not start or answer in time.
    ServerRunner(std::filesystem::path program, ServerRunnerOptions options);
    ServerRunner(ServerRunner const&) = delete;
    ServerRunner& operator=(ServerRunner const&) = delete;
    ~ServerRunner();

    std::string baseUrl() const;
    int port() const { return m_port; }
    int workers() const { return m_options.workers; }
    // The group's id (its leader's process id); 0 when stopped.
    pid_t processGroup() const;

    void stop() noexcept;
    // Stops the server if it runs and starts it again, on the same port or a
    // free one. Throws ServerStartError.
    enum class Port
    {
        Same,
        Fresh
    };
    void restart(Port port = Port::Same);
    // Whether the server was started and has ended since without stop() (it
    // crashed, or was killed); what is left of its group is then stopped.
    // True until stop() or restart(). Thread-safe. `within`: how long to wait
    // for it to end, for a caller that has just seen a request to it fail: a
    // killed group's processes end one by one, and the worker that held the
    // connection may end before the launcher.
    bool ended(std::chrono::milliseconds within = {}) noexcept;

private:
    enum class Outcome
    {
        Ready,
        PortTaken
    };
    void start(bool samePort);
    Outcome startOnce();
    std::vector<std::string> arguments() const;
    std::string logTail() const;
    void openLog();
    void removeLog() noexcept;
    // m_mutex must be held.
    void closeLifeline() noexcept;
    // Stops every process of the group; m_mutex must be held.
    void stopGroup(bool leaderReaped) noexcept;

    std::filesystem::path m_program;
    ServerRunnerOptions m_options;
    int m_port = 0;
    mutable std::mutex m_mutex;
    pid_t m_group = 0;     // also the leader's process id; 0 when not running; under m_mutex
    pid_t m_leader = 0;    // the last leader started, for messages; the starting thread's only
    int m_logFd = -1;      // under m_mutex
    int m_lifelineFd = -1; // the write end of the launcher's lifeline; under m_mutex
    bool m_ended = false;  // ended() saw it end; until stop() or a restart; under m_mutex
    std::string m_logPath; // under m_mutex
};
} // namespace quillproof
