#include "realserver/GrammalecteServer.hxx"

#include <mutex>
#include <stdexcept>

namespace quilltest
{
bool GrammalecteServer::available()
{
    return quillproof::ServerRunner::findProgram(std::nullopt).has_value();
}

GrammalecteServer::GrammalecteServer(int workers)
{
    auto const program = quillproof::ServerRunner::findProgram(std::nullopt);
    if (!program)
        throw std::runtime_error(
            "grammalecte-server is not on PATH (Debian package grammalecte-cli)");
    // A test binary is no child subreaper and keeps its own signal handling.
    quillproof::ServerRunnerOptions options;
    options.workers = workers;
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
} // namespace quilltest
