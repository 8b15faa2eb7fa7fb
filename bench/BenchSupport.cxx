#include "BenchSupport.hxx"

#include <korvel/configuration/Store.hxx>

#include <httplib.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>

namespace quillbench
{
namespace
{
constexpr char16_t const NODE[] = u"/org.quillwork.Office.Linguistic/GrammarChecking/Grammalecte/";
}

std::string fixture(std::string_view name)
{
    std::string const path = std::string(QUILL_BENCH_FIXTURES) + "/" + std::string(name);
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read " + path);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

OUString fixtureText(std::string_view name) { return OUString::fromUtf8(fixture(name)); }

void useServer(std::string const& baseUrl)
{
    std::u16string const node(NODE);
    korvel::configuration::Store::global()
        .batch()
        .set(node + u"BaseURL", korvel::uno::Any(OUString::fromUtf8(baseUrl)))
        .set(node + u"IsEnabled", korvel::uno::Any(true))
        .commit();
}

std::string realServer()
{
    char const* url = std::getenv("QUILL_BENCH_SERVER");
    return url ? std::string(url) : std::string();
}

korvel::uno::Reference<lingucomponent::grammalecte::GrammalecteChecker> makeChecker()
{
    return korvel::uno::Reference<lingucomponent::grammalecte::GrammalecteChecker>(
        new lingucomponent::grammalecte::GrammalecteChecker());
}

korvel::lang::Locale french()
{
    return korvel::lang::Locale{OUString(u"fr"), OUString(u"FR"), OUString()};
}

struct FakeServer::Impl
{
    httplib::Server server;
    std::thread thread;
    int port = 0;
    mutable std::mutex mutex;
    std::set<int> clientPorts;
    std::size_t requests = 0;
};

FakeServer::FakeServer(Options options) : m_impl(std::make_unique<Impl>())
{
    auto& server = m_impl->server;
    int const threads = options.threads;
    server.new_task_queue = [threads] { return new httplib::ThreadPool(threads); };
    server.set_keep_alive_max_count(options.keepAlive ? 1000000 : 1);
    // Headers and body go out in separate writes; without this the client's
    // delayed acknowledgement adds 40 ms to every answer.
    server.set_tcp_nodelay(true);
    auto answer = [impl = m_impl.get(), body = std::move(options.body), delay = options.delay](
                      httplib::Request const& request, httplib::Response& response) {
        {
            // A connection shows as the client port it comes from.
            std::lock_guard lock(impl->mutex);
            impl->clientPorts.insert(request.remote_port);
            ++impl->requests;
        }
        if (delay.count() > 0)
            std::this_thread::sleep_for(delay);
        response.set_content(body, "application/json");
    };
    server.Post("/gc_text/fr", answer);
    server.Get("/get_options/fr", answer);
    m_impl->port = server.bind_to_any_port("127.0.0.1");
    if (m_impl->port <= 0)
        throw std::runtime_error("cannot bind a loopback port");
    m_impl->thread = std::thread([&server] { server.listen_after_bind(); });
    while (!server.is_running())
        std::this_thread::yield();
}

FakeServer::~FakeServer()
{
    m_impl->server.stop();
    m_impl->thread.join();
}

std::string FakeServer::baseUrl() const
{
    return "http://127.0.0.1:" + std::to_string(m_impl->port);
}

std::size_t FakeServer::requests() const
{
    std::lock_guard lock(m_impl->mutex);
    return m_impl->requests;
}

std::size_t FakeServer::connections() const
{
    std::lock_guard lock(m_impl->mutex);
    return m_impl->clientPorts.size();
}
} // namespace quillbench
