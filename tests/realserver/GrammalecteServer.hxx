// A private grammalecte-server for tests, on 127.0.0.1 and a free port: the
// hosts' own runner (app/server/ServerRunner.hxx), as a harness uses it.
//
//   auto& server = quilltest::GrammalecteServer::shared();   // one per test binary
//   std::string url = server.baseUrl();                     // "http://127.0.0.1:PORT"
//
// The server runs in a process group of its own with few workers; stopping it
// stops the whole group, since its workers would otherwise keep the port open.
#pragma once

#include "server/ServerRunner.hxx"

#include <chrono>
#include <memory>
#include <string>
#include <sys/types.h>

namespace quilltest
{
class GrammalecteServer
{
public:
    // True when the grammalecte-server program is on PATH.
    static bool available();
    // Starts the server and waits (bounded) until "/get_options/fr" answers;
    // throws std::runtime_error when it cannot.
    // With `pool`, Grammalecte's application under the hosts' launcher
    // (grammalecte-pool.py) with that many workers, as quillproof runs it.
    explicit GrammalecteServer(int workers = 1, bool pool = false);
    GrammalecteServer(GrammalecteServer const&) = delete;
    GrammalecteServer& operator=(GrammalecteServer const&) = delete;
    ~GrammalecteServer();

    // The server shared by every test of the binary, started on first use and
    // stopped at exit.
    static GrammalecteServer& shared();

    int port() const { return m_runner->port(); }
    std::string baseUrl() const { return m_runner->baseUrl(); }
    bool running() const { return processGroup() > 0; }
    // The server's process group (the id of its main process); 0 when stopped.
    pid_t processGroup() const { return m_runner->processGroup(); }
    // Stops the server and all its workers; waits until the port is closed.
    void stop() { m_runner->stop(); }
    // Starts it again on the same port.
    void restart() { m_runner->restart(); }

private:
    std::unique_ptr<quillproof::ServerRunner> m_runner;
};

// Polls, every 10 ms, until no process of `group` runs (zombies waiting for
// their reaper do not count); true when none does within `limit`.
bool groupEndsWithin(pid_t group, std::chrono::milliseconds limit);
} // namespace quilltest
