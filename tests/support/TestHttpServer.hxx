// TestHttpServer: a real HTTP or HTTPS server on 127.0.0.1 for tests.
//
//   quilltest::TestHttpServer server([](httplib::Request const& request,
//                                         httplib::Response& response) {
//       response.set_content(request.body, "text/plain");
//   });
//   post(server.baseUrl() + "/gc_text/fr", ...);
//   EXPECT_EQ(server.connectionCount(), 1u);
//
//   quilltest::TestCertificate certificate("127.0.0.1");
//   quilltest::TestHttpServer secure(handler, certificate.files());
//
// The server listens on a port the system picks, is ready when the constructor
// returns, and answers every method and path with the one handler. Requests
// are served on the server's own threads (`threads` of them, one per open
// connection), so a handler that shares data with the test must synchronize.
// Connections are kept alive for many requests. The destructor stops the
// server, closes the connections still open (a client that keeps its
// connections does not make it wait) and joins its threads; a handler still
// running must return for it to finish.
//
// Not a general server: it binds loopback only and trusts its clients.
//
// Linking this library also tells ThreadSanitizer to ignore the memory
// functions that the uninstrumented cpp-httplib calls (a weak
// __tsan_default_suppressions; a test may define its own instead).
#pragma once

#include <httplib.h>

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <thread>

namespace quilltest
{
// Files in PEM form, for an HTTPS server.
struct TlsFiles
{
    std::string certificateFile;
    std::string privateKeyFile;
};

struct TestHttpServerOptions
{
    // At most this many connections are served at once.
    std::size_t threads = 16;
    // Further server settings, applied before the server listens.
    std::function<void(httplib::Server&)> configure;
};

class TestHttpServer
{
public:
    using Handler = std::function<void(httplib::Request const&, httplib::Response&)>;

    explicit TestHttpServer(Handler handler, TestHttpServerOptions const& options = {});
    // HTTPS with this certificate and key.
    TestHttpServer(Handler handler, TlsFiles const& tls, TestHttpServerOptions const& options = {});
    TestHttpServer(TestHttpServer const&) = delete;
    TestHttpServer& operator=(TestHttpServer const&) = delete;
    ~TestHttpServer();

    int port() const { return m_port; }
    // "http://127.0.0.1:PORT" ("https://..." with TLS), without a trailing slash.
    std::string baseUrl() const;
    // Requests that reached the handler.
    std::size_t requestCount() const { return m_requests.load(); }
    // Connections accepted.
    std::size_t connectionCount() const { return m_connections.load(); }

private:
    void start(Handler handler, TestHttpServerOptions const& options);
    void closeOpenConnections() const;

    std::unique_ptr<httplib::Server> m_server;
    bool m_tls = false;
    int m_port = 0;
    std::atomic<std::size_t> m_requests{0};
    std::atomic<std::size_t> m_connections{0};
    std::atomic<bool> m_finished{false};
    std::thread m_thread;
};

// A self-signed certificate for one host name (or IP address) and its key,
// written by the openssl command into a fresh temporary directory that the
// destructor removes.
class TestCertificate
{
public:
    explicit TestCertificate(std::string const& hostName);
    TestCertificate(TestCertificate const&) = delete;
    TestCertificate& operator=(TestCertificate const&) = delete;
    ~TestCertificate();

    TlsFiles files() const { return {m_directory + "/cert.pem", m_directory + "/key.pem"}; }

private:
    std::string m_directory;
};

// A port on 127.0.0.1 where nothing listens: bound by the system, then released.
int unusedPort();

// A handler: a Grammalecte server that answers the reachability probe
// (its options) and HTTP 500 to every check.
void answersProbeFailsChecks(httplib::Request const& request, httplib::Response& response);
} // namespace quilltest
