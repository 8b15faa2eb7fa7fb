#include "realserver/GrammalecteServer.hxx"

#include "server/ProcessGroup.hxx"

#include <mutex>
#include <stdexcept>
#include <thread>

namespace quilltest
{
bool GrammalecteServer::available()
{
    return quillproof::ServerRunner::findProgram(std::nullopt).has_value();
}

GrammalecteServer::GrammalecteServer(int workers, bool pool)
{
    auto const program = quillproof::ServerRunner::findProgram(std::nullopt);
    if (!program)
        throw std::runtime_error(
            "grammalecte-server is not on PATH (Debian package grammalecte-cli)");
    // A test binary is no child subreaper and keeps its own signal handling.
    quillproof::ServerRunnerOptions options;
    options.workers = workers;
    if (pool)
    {
        options.launcher = quillproof::ServerRunner::defaultLauncher();
        if (options.launcher.empty())
            throw std::runtime_error("the server launcher grammalecte-pool.py is not there");
    }
    m_runner = std::make_unique<quillproof::ServerRunner>(*program, options);
}

GrammalecteServer::~GrammalecteServer() = default;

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

bool groupEndsWithin(pid_t group, std::chrono::milliseconds limit)
{
    auto const deadline = std::chrono::steady_clock::now() + limit;
    for (;;)
    {
        if (quillproof::runningMembers(group).empty())
            return true;
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}
} // namespace quilltest
