#include "support/TestHttpServer.hxx"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <utility>

// Debian's cpp-httplib is not built for ThreadSanitizer: the first use of a
// function-local static on two server threads at once passes a guard check that
// the sanitizer cannot see, and the string copy and compare that follow look
// like a race. This ignores only the memory functions that library calls
// itself; our code, the handlers included, stays checked. Weak, so that a test
// that needs suppressions of its own can define the function again.
extern "C" __attribute__((weak)) char const* __tsan_default_suppressions()
{
    return "called_from_lib:libcpp-httplib.so\n";
}

namespace quilltest
{
namespace
{
// The server's worker pool, counting the connections handed to it: httplib
// queues one task per accepted connection.
class CountingQueue : public httplib::TaskQueue
{
public:
    CountingQueue(std::size_t threads, std::atomic<std::size_t>& connections)
        : m_pool(threads), m_connections(connections)
    {
    }

    void enqueue(std::function<void()> task) override
    {
        ++m_connections;
        m_pool.enqueue(std::move(task));
    }
    void shutdown() override { m_pool.shutdown(); }

private:
    httplib::ThreadPool m_pool;
    std::atomic<std::size_t>& m_connections;
};

int localPort(int fd)
{
    sockaddr_in address{};
    socklen_t length = sizeof address;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
        address.sin_family != AF_INET)
        return -1;
    return ntohs(address.sin_port);
}
} // namespace

TestHttpServer::TestHttpServer(Handler handler, TestHttpServerOptions const& options)
    : m_server(std::make_unique<httplib::Server>())
{
    start(std::move(handler), options);
}

TestHttpServer::TestHttpServer(Handler handler, TlsFiles const& tls,
                               TestHttpServerOptions const& options)
    : m_server(std::make_unique<httplib::SSLServer>(tls.certificateFile.c_str(),
                                                    tls.privateKeyFile.c_str())),
      m_tls(true)
{
    if (!m_server->is_valid())
        throw std::runtime_error("TestHttpServer: unusable certificate or key");
    start(std::move(handler), options);
}

void TestHttpServer::start(Handler handler, TestHttpServerOptions const& options)
{
    auto serve = [this, handler = std::move(handler)](httplib::Request const& request,
                                                      httplib::Response& response)
    {
        ++m_requests;
        handler(request, response);
    };
    for (auto add : {&httplib::Server::Get, &httplib::Server::Options})
        (m_server.get()->*add)(".*", serve);
    using WithBody =
        httplib::Server& (httplib::Server::*)(std::string const&, httplib::Server::Handler);
    for (WithBody add : {static_cast<WithBody>(&httplib::Server::Post),
                         static_cast<WithBody>(&httplib::Server::Put),
                         static_cast<WithBody>(&httplib::Server::Patch),
                         static_cast<WithBody>(&httplib::Server::Delete)})
        (m_server.get()->*add)(".*", serve);
    m_server->set_keep_alive_max_count(1000);
    // Answers go out in several writes; without this each waits for a delayed ACK.
    m_server->set_tcp_nodelay(true);
    std::size_t const threads = options.threads;
    m_server->new_task_queue = [this, threads]
    { return new CountingQueue(threads, m_connections); };
    if (options.configure)
        options.configure(*m_server);

    m_port = m_server->bind_to_any_port("127.0.0.1");
    if (m_port <= 0)
        throw std::runtime_error("TestHttpServer: cannot bind 127.0.0.1");
    m_thread = std::thread(
        [this]
        {
            m_server->listen_after_bind();
            m_finished = true;
        });
    // stop() does nothing until the server runs, so wait for that.
    while (!m_server->is_running() && !m_finished)
        std::this_thread::sleep_for(std::chrono::microseconds(100));
}

TestHttpServer::~TestHttpServer()
{
    m_server->stop();
    // A worker waits several seconds on a kept-alive connection the client
    // does not close; closing the server's end lets it go at once.
    while (!m_finished)
    {
        closeOpenConnections();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    m_thread.join();
}

std::string TestHttpServer::baseUrl() const
{
    return (m_tls ? "https://127.0.0.1:" : "http://127.0.0.1:") + std::to_string(m_port);
}

// The server's ends are the sockets whose local port is the server's (a client
// in this process has the server's port as its peer port). shutdown() leaves
// the descriptor to its owner, so no descriptor is closed under another thread.
void TestHttpServer::closeOpenConnections() const
{
    std::error_code error;
    for (auto const& entry : std::filesystem::directory_iterator("/proc/self/fd", error))
    {
        int fd = -1;
        try
        {
            fd = std::stoi(entry.path().filename().string());
        }
        catch (std::exception const&)
        {
            continue;
        }
        if (localPort(fd) == m_port)
            ::shutdown(fd, SHUT_RDWR);
    }
}

TestCertificate::TestCertificate(std::string const& hostName)
{
    std::string pattern = (std::filesystem::temp_directory_path() / "quill-cert-XXXXXX").string();
    if (!mkdtemp(pattern.data()))
        throw std::runtime_error("TestCertificate: no temporary directory");
    m_directory = pattern;
    in6_addr address{};
    bool const isAddress = inet_pton(AF_INET, hostName.c_str(), &address) == 1 ||
                           inet_pton(AF_INET6, hostName.c_str(), &address) == 1;
    std::string const command =
        "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2"
        " -subj '/CN=" +
        hostName + "' -addext 'subjectAltName=" + (isAddress ? "IP:" : "DNS:") + hostName +
        "' -keyout '" + m_directory + "/key.pem' -out '" + m_directory +
        "/cert.pem' >/dev/null 2>&1";
    if (std::system(command.c_str()) != 0)
    {
        std::filesystem::remove_all(m_directory);
        throw std::runtime_error("TestCertificate: openssl failed");
    }
}

TestCertificate::~TestCertificate()
{
    std::error_code error;
    std::filesystem::remove_all(m_directory, error);
}

int unusedPort()
{
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0)
        throw std::runtime_error("unusedPort: no socket");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    int port = -1;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0)
        port = localPort(fd);
    ::close(fd);
    if (port <= 0)
        throw std::runtime_error("unusedPort: cannot bind 127.0.0.1");
    return port;
}

void answersProbeFailsChecks(httplib::Request const& request, httplib::Response& response)
{
    if (request.path == "/get_options/fr")
        response.set_content("{\"values\":{}}", "application/json");
    else
        response.status = 500;
}
} // namespace quilltest
