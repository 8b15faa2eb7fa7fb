/*
 * Supplies the benchmarks with fixture data, process-wide settings, and an in-process HTTP server
 * on a loopback port. The server's constructor opens the listener and starts an acceptor thread,
 * which hands each connection to a detached thread that reads requests and sends back a fixed
 * answer. Those threads share one state object: atomics carry the counts and the stop flag, while
 * a mutex guards the set of open sockets. The destructor stops the acceptor first and then waits
 * for that set to empty, because the detached threads cannot be joined.
 */
#include "BenchSupport.hxx"

#include <korvel/configuration/Store.hxx>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string_view>
#include <thread>

namespace quillbench
{
namespace
{
// Ends in a slash so that a property name can be appended directly.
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

OUString fixtureText(std::string_view name)
{
    return OUString::fromUtf8(fixture(name));
}

// Both values go into one batch and are committed together. The store is global and nothing here
// restores the old values, so they outlast the server they point to until the next call.
void useServer(std::string const& baseUrl)
{
    std::u16string const node(NODE);
    korvel::configuration::Store::global()
        .batch()
        .set(node + u"BaseURL", korvel::model::Any(OUString::fromUtf8(baseUrl)))
        .set(node + u"IsEnabled", korvel::model::Any(true))
        .commit();
}

std::string realServer()
{
    char const* url = std::getenv("QUILL_BENCH_SERVER");
    return url ? std::string(url) : std::string();
}

korvel::model::Reference<lingucomponent::grammalecte::GrammalecteChecker> makeChecker()
{
    return korvel::model::Reference<lingucomponent::grammalecte::GrammalecteChecker>(
        new lingucomponent::grammalecte::GrammalecteChecker());
}

std::int32_t proofreadUncached(benchmark::State& state,
                               lingucomponent::grammalecte::GrammalecteChecker& checker,
                               OUString const& text)
{
    korvel::lang::Locale const locale = french();
    std::int32_t errors = 0;
    for (auto _ : state)
    {
        // Runs inside the timed loop, so emptying the cache is part of the measured time.
        checker.onConfigurationChanged();
        auto result = checker.doProofreading(u"bench", text, locale, 0, text.getLength(), {});
        errors = result.aErrors.getLength();
        benchmark::DoNotOptimize(result);
    }
    return errors;
}

korvel::lang::Locale french()
{
    return korvel::lang::Locale{OUString(u"fr"), OUString(u"FR"), OUString()};
}

struct FakeServer::Impl
{
    Options options;
    int listener = -1;
    int port = 0;
    std::atomic<bool> stopping{false};
    std::atomic<std::size_t> requests{0};
    std::atomic<std::size_t> connections{0};
    std::thread acceptor;
    std::mutex mutex;
    std::condition_variable idle;
    // Guarded by `mutex`; a socket is in the set from before its thread starts until just before
    // it is closed.
    std::set<int> open; // sockets of the connection threads still running

    void accept();
    void serve(int socket);
};

namespace
{
bool sendAll(int socket, std::string const& data)
{
    std::size_t sent = 0;
    while (sent < data.size())
    {
        // send may take only part of the data, hence the loop. MSG_NOSIGNAL turns a peer that has
        // gone into an error return instead of a SIGPIPE that would end the process.
        ssize_t const n = ::send(socket, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        sent += static_cast<std::size_t>(n);
    }
    return true;
}

// The value of a header in a request head, by case-insensitive name.
std::string headerValue(std::string_view head, std::string_view name)
{
    // Starting at the first line break skips the request line. In "POST / HTTP/1.1\r\nHost: x\r\n"
    // (26 bytes) the breaks are at 15 and 24; after "Host: x" is tested, 24 + 2 is no longer below
    // 26 and the loop ends.
    std::size_t line = head.find("\r\n");
    while (line != std::string_view::npos && line + 2 < head.size())
    {
        std::size_t const begin = line + 2;
        std::size_t const end = head.find("\r\n", begin);
        std::string_view const text = head.substr(begin, end - begin);
        // The length test comes first because it keeps both the colon lookup and the comparison
        // within the line.
        if (text.size() > name.size() && text[name.size()] == ':' &&
            std::equal(name.begin(), name.end(), text.begin(),
                       [](char a, char b) { return std::tolower(a) == std::tolower(b); }))
        {
            std::string_view value = text.substr(name.size() + 1);
            while (!value.empty() && value.front() == ' ')
                value.remove_prefix(1);
            return std::string(value);
        }
        line = end;
    }
    return {};
}
} // namespace

void FakeServer::Impl::accept()
{
    while (!stopping)
    {
        int const socket = ::accept(listener, nullptr, nullptr);
        if (socket < 0)
        {
            // An interrupted call or a connection aborted before it was accepted is retried; any
            // other error ends the acceptor.
            if (stopping || (errno != EINTR && errno != ECONNABORTED))
                return;
            continue;
        }
        ++connections;
        int const yes = 1;
        setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
        {
            // Registered before the thread exists, so once the acceptor is joined the destructor
            // finds every connection still running.
            std::lock_guard lock(mutex);
            open.insert(socket);
        }
        // Detached, so that a server seeing a connection per request does
        // not keep a finished thread per request; the destructor waits for
        // `open` to empty instead.
        std::thread(
            [this, socket]
            {
                serve(socket);
                // One lock covers erase and close. Otherwise the system could reuse the descriptor
                // number while the old entry is still in the set, and the destructor could shut
                // down the wrong socket.
                std::lock_guard lock(mutex);
                open.erase(socket);
                ::close(socket);
                idle.notify_all();
            })
            .detach();
    }
}

void FakeServer::Impl::serve(int socket)
{
    std::string const head =
        "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
        std::to_string(options.body.size()) + "\r\n" +
        (options.keepAlive ? "" : "Connection: close\r\n") + "\r\n";
    std::string const answer = head + options.body;
    std::string buffer;
    char chunk[16384];
    while (!stopping)
    {
        std::size_t headEnd;
        while ((headEnd = buffer.find("\r\n\r\n")) == std::string::npos)
        {
            ssize_t const n = ::recv(socket, chunk, sizeof chunk, 0);
            if (n <= 0)
                return;
            buffer.append(chunk, static_cast<std::size_t>(n));
        }
        // Keeps the line break that ends the last header, but not the blank line.
        std::string_view const requestHead(buffer.data(), headEnd + 2);
        // A missing header gives an empty string, which strtoul reads as 0: no body.
        std::size_t const length =
            std::strtoul(headerValue(requestHead, "Content-Length").c_str(), nullptr, 10);
        bool const clientCloses = headerValue(requestHead, "Connection") == "close";
        // The 4 is the blank-line separator: a head ending at 100 with a 50-byte body makes 154
        // bytes.
        std::size_t const total = headEnd + 4 + length;
        while (buffer.size() < total)
        {
            ssize_t const n = ::recv(socket, chunk, sizeof chunk, 0);
            if (n <= 0)
                return;
            buffer.append(chunk, static_cast<std::size_t>(n));
        }
        // Bytes beyond this request stay in the buffer as the start of the next one.
        buffer.erase(0, total);
        if (options.delay.count() > 0)
            std::this_thread::sleep_for(options.delay);
        // Counted before sending, so a client holding its answer already finds it in the count.
        ++requests;
        // Head and body in one write, so that no acknowledgement is waited for.
        if (!sendAll(socket, answer) || !options.keepAlive || clientCloses)
        {
            ::shutdown(socket, SHUT_WR);
            return;
        }
    }
}

FakeServer::FakeServer(Options options) : m_impl(std::make_unique<Impl>())
{
    m_impl->options = std::move(options);
    m_impl->listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (m_impl->listener < 0)
        throw std::runtime_error("cannot make a socket");
    int const yes = 1;
    setsockopt(m_impl->listener, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    // The port stays zero, so the system picks a free one; getsockname then writes it back into
    // `address`.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (::bind(m_impl->listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(m_impl->listener, 512) != 0 ||
        ::getsockname(m_impl->listener, reinterpret_cast<sockaddr*>(&address), &size) != 0)
    {
        ::close(m_impl->listener);
        throw std::runtime_error("cannot listen on a loopback port");
    }
    m_impl->port = ntohs(address.sin_port);
    // Started last, since the thread uses the listener and options at once.
    m_impl->acceptor = std::thread([impl = m_impl.get()] { impl->accept(); });
}

FakeServer::~FakeServer()
{
    // Set before the shutdown, so that the woken threads see it and leave.
    m_impl->stopping = true;
    // Wakes the acceptor, then every connection thread.
    ::shutdown(m_impl->listener, SHUT_RDWR);
    // After the join no new socket can enter the set walked below.
    m_impl->acceptor.join();
    ::close(m_impl->listener);
    std::unique_lock lock(m_impl->mutex);
    // Only shut down, which ends a blocked recv; each connection thread closes its own socket.
    for (int socket : m_impl->open)
        ::shutdown(socket, SHUT_RDWR);
    // Waiting releases the mutex, which the threads need to remove themselves. A thread sleeping
    // through `delay` finishes that sleep first.
    m_impl->idle.wait(lock, [this] { return m_impl->open.empty(); });
}

std::string FakeServer::baseUrl() const
{
    return "http://127.0.0.1:" + std::to_string(m_impl->port);
}

std::size_t FakeServer::requests() const
{
    return m_impl->requests.load();
}

std::size_t FakeServer::connections() const
{
    return m_impl->connections.load();
}
} // namespace quillbench
