// FaultServer: a loopback HTTP server that misbehaves on request.
//
//   quilltest::FaultServer server(FaultServer::Behaviour::stallAfterHeaders());
//   ... the client under test talks to server.baseUrl() ...
//   server.setBehaviour(FaultServer::Behaviour::answer(200, json));
//   EXPECT_EQ(server.requestCount("/gc_text/fr"), 2u);
//
// It speaks just enough HTTP/1.1 to be taken for a server: it reads one
// request per connection (request line, headers, a body of Content-Length
// bytes) and then does what the current behaviour says. Every answer it
// completes carries "Connection: close", so each request arrives on a fresh
// connection and a behaviour change applies to the very next request.
//
// Bounds: it binds 127.0.0.1 only, serves at most MAX_CONNECTIONS connections
// at once (one thread each), holds no connection longer than MAX_HOLD, and
// never keeps a large body in memory: a huge answer is written in chunks
// from one small buffer and stops as soon as the client goes away. The
// destructor stops every thread; connections still open are closed.
//
// Thread safety: every member function may be called from any thread.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <list>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace quilltest
{
class FaultServer
{
public:
    enum class Fault
    {
        Refuse,             // the port is bound but nobody listens: connections are refused
        Silent,             // reads the request and never answers
        CloseWithoutAnswer, // reads the request and closes the connection
        StallAfterHeaders,  // sends a status line and headers announcing a body, then nothing
        CloseMidBody,       // sends headers and half of the announced body, then closes
        Trickle,            // sends headers, then one body byte per `delay`, without end
        EndlessHeaders,     // sends a status line, then header lines without end
        Answer,             // sends `status`, a Location header when set, and `body`
        Huge,               // sends a 200 answer of HUGE_BODY_BYTES, streamed
    };

    struct Behaviour
    {
        Fault fault = Fault::Answer;
        int status = 200;
        std::string body;
        std::string location; // sent as a Location header when not empty
        // Answer: pause before each byte of the whole answer; Trickle: pause between body bytes.
        std::chrono::milliseconds delay{0};
        bool chunked = false; // Huge: chunked transfer coding instead of Content-Length
        // Requests for this path get a plain 200 answer "{}" whatever the fault
        // (a server whose probe works while its checking fails).
        std::string healthyPath;

        static Behaviour refuse() { return make(Fault::Refuse); }
        static Behaviour silent() { return make(Fault::Silent); }
        static Behaviour closeWithoutAnswer() { return make(Fault::CloseWithoutAnswer); }
        static Behaviour stallAfterHeaders() { return make(Fault::StallAfterHeaders); }
        static Behaviour closeMidBody(std::string body)
        {
            return make(Fault::CloseMidBody, 200, std::move(body));
        }
        static Behaviour trickle(std::chrono::milliseconds delay)
        {
            Behaviour behaviour = make(Fault::Trickle);
            behaviour.delay = delay;
            return behaviour;
        }
        static Behaviour endlessHeaders() { return make(Fault::EndlessHeaders); }
        static Behaviour answer(int status, std::string body)
        {
            return make(Fault::Answer, status, std::move(body));
        }
        static Behaviour slowAnswer(std::string body, std::chrono::milliseconds delay)
        {
            Behaviour behaviour = make(Fault::Answer, 200, std::move(body));
            behaviour.delay = delay;
            return behaviour;
        }
        static Behaviour redirect(int status, std::string location)
        {
            Behaviour behaviour = make(Fault::Answer, status, "moved");
            behaviour.location = std::move(location);
            return behaviour;
        }
        static Behaviour huge(bool chunked)
        {
            Behaviour behaviour = make(Fault::Huge);
            behaviour.chunked = chunked;
            return behaviour;
        }

    private:
        static Behaviour make(Fault fault, int status = 200, std::string body = {})
        {
            Behaviour behaviour;
            behaviour.fault = fault;
            behaviour.status = status;
            behaviour.body = std::move(body);
            return behaviour;
        }
    };

    static constexpr std::uint64_t HUGE_BODY_BYTES = std::uint64_t(1) << 30;
    static constexpr std::size_t MAX_CONNECTIONS = 32;
    static constexpr std::chrono::seconds MAX_HOLD{30};

    // Answers 200 with an empty body until told otherwise.
    FaultServer();
    explicit FaultServer(Behaviour behaviour);
    FaultServer(FaultServer const&) = delete;
    FaultServer& operator=(FaultServer const&) = delete;
    ~FaultServer();

    // Applies to connections accepted from now on; returns once it does
    // (for Refuse: once the port refuses connections).
    void setBehaviour(Behaviour behaviour);

    int port() const { return m_port; }
    // "http://127.0.0.1:PORT", without a trailing slash.
    std::string baseUrl() const;

    // Requests read completely, as "METHOD /path", in arrival order.
    std::vector<std::string> requests() const;
    // Requests read completely for this path (any method).
    std::size_t requestCount(std::string_view path) const;
    std::size_t connectionCount() const { return m_connections.load(); }
    // Body bytes the Huge behaviour has handed to the system so far.
    std::uint64_t hugeBytesSent() const { return m_hugeBytesSent.load(); }

private:
    struct Connection
    {
        std::thread thread;
        std::atomic<bool> done{false};
    };

    void acceptLoop();
    void applyListening(bool listen);
    void reapFinished();
    void serve(int fd, Behaviour const& behaviour);
    bool readRequest(int fd, std::string& method, std::string& path);
    bool receiveSome(int fd, std::string& data, std::chrono::steady_clock::time_point deadline);
    bool sendAll(int fd, std::string_view data);
    void holdUntilClientLeaves(int fd);
    void closeGracefully(int fd);
    // Waits up to `duration`; false when the server is stopping.
    bool pause(std::chrono::milliseconds duration);
    bool stopping() const;

    int m_port = 0;
    int m_listener = -1;      // owned by the accept thread once it runs
    bool m_listening = false; // the state the accept thread starts from
    int m_wake[2] = {-1, -1};

    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    Behaviour m_behaviour;               // guarded by m_mutex
    std::uint64_t m_generation = 0;      // guarded by m_mutex; bumped by setBehaviour
    std::uint64_t m_applied = 0;         // guarded by m_mutex; generation the accept loop applied
    bool m_stopping = false;             // guarded by m_mutex
    std::vector<std::string> m_requests; // guarded by m_mutex
    std::list<Connection> m_open;        // guarded by m_mutex

    std::atomic<std::size_t> m_connections{0};
    std::atomic<std::uint64_t> m_hugeBytesSent{0};
    std::thread m_acceptThread;
};
} // namespace quilltest
