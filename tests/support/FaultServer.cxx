/*
 * Runs a small HTTP server on the loopback address that misbehaves on demand, so that a client's
 * handling of bad answers can be tested. The accept thread owns the listening socket and gives
 * each connection its own thread, which reads one request, records it, then plays out the
 * behaviour copied when it was accepted. The behaviour, its generation numbers, the request log,
 * the list of open connections and the stop flag are shared under m_mutex. m_changed wakes threads
 * that wait on that state, and a pipe wakes the accept thread out of poll. Waits are cut into
 * short ticks or tied to the stop flag, so that the destructor can join the threads soon.
 */
#include "support/FaultServer.hxx"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <stdexcept>
#include <utility>

namespace quilltest
{
namespace
{
using SteadyClock = std::chrono::steady_clock;

constexpr std::size_t MAX_HEADER_BYTES = 64 * 1024;
constexpr std::size_t MAX_REQUEST_BODY_BYTES = 16u << 20;
// Huge sends whole chunks of this size, so its Content-Length is exact only while HUGE_BODY_BYTES
// is a multiple of it.
constexpr std::size_t HUGE_CHUNK_BYTES = 64 * 1024;
constexpr std::chrono::seconds READ_LIMIT{10};
// Every blocking socket call returns at least this often, so that a stopping
// server is noticed quickly.
constexpr std::chrono::milliseconds TICK{100};

// Returns a socket that is bound but not yet listening; the caller owns it. Port 0 lets the system
// pick a free port, which localPort then reads back.
int boundSocket(int port)
{
    int const fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        throw std::runtime_error("FaultServer: no socket");
    // Without SO_REUSEADDR, applyListening could fail to bind the same port again while earlier
    // connections on it still linger in the system.
    int const on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
    {
        ::close(fd);
        throw std::runtime_error("FaultServer: cannot bind 127.0.0.1");
    }
    return fd;
}

int localPort(int fd)
{
    sockaddr_in address{};
    socklen_t length = sizeof address;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return -1;
    return ntohs(address.sin_port);
}

// After a TICK without progress, recv and send fail with EAGAIN, which the loops take as the
// moment to check the stop flag and their deadline.
void setTimeouts(int fd)
{
    timeval tick{};
    // 100 ms become 100000 µs. tv_usec must stay below one second, so a TICK of a second or more
    // would need tv_sec too.
    tick.tv_usec = std::chrono::microseconds(TICK).count();
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tick, sizeof tick);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tick, sizeof tick);
    // Sends small writes at once instead of gathering them, so that an answer given byte by byte
    // really reaches the client that way.
    int const on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

std::string reasonPhrase(int status)
{
    switch (status)
    {
    case 200:
        return "OK";
    case 301:
        return "Moved Permanently";
    case 302:
        return "Found";
    case 401:
        return "Unauthorized";
    case 404:
        return "Not Found";
    case 500:
        return "Internal Server Error";
    default:
        return "Status";
    }
}

std::string lowerCase(std::string text)
{
    // The unsigned char parameter matters: std::tolower is undefined for negative values, which a
    // plain char above 127 may have.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// The Content-Length of a request's header block; 0 when there is none.
std::size_t contentLength(std::string const& headers)
{
    // Header names are case-insensitive, so the search runs on a lower-case copy. The leading line
    // break in the pattern keeps it from matching inside another header's name or value.
    std::string const lower = lowerCase(headers);
    std::size_t const at = lower.find("\r\ncontent-length:");
    if (at == std::string::npos)
        return 0;
    // 17 is the length of the pattern: two characters of line break and fifteen of
    // "content-length:".
    std::size_t pos = at + 17;
    while (pos < lower.size() && lower[pos] == ' ')
        ++pos;
    std::size_t length = 0;
    while (pos < lower.size() && std::isdigit(static_cast<unsigned char>(lower[pos])))
    {
        length = length * 10 + static_cast<std::size_t>(lower[pos] - '0');
        // Stops at the first value over the limit, so the multiplication cannot overflow.
        // "99999999999" returns 99999999 after eight digits, which readRequest then refuses as too
        // long.
        if (length > MAX_REQUEST_BODY_BYTES)
            return length;
        ++pos;
    }
    return length;
}
} // namespace

FaultServer::FaultServer() : FaultServer(Behaviour::answer(200, {})) {}

// The thread starts last, when the sockets and the pipe it uses exist. A constructor that throws
// gets no destructor call, so each failure closes what was opened before it.
FaultServer::FaultServer(Behaviour behaviour) : m_behaviour(std::move(behaviour))
{
    m_listener = boundSocket(0);
    m_port = localPort(m_listener);
    // Decided here, not by the accept thread: a setBehaviour right after
    // construction may already have replaced m_behaviour when it starts.
    m_listening = m_behaviour.fault != Fault::Refuse;
    if (m_listening && ::listen(m_listener, 64) != 0)
    {
        ::close(m_listener);
        throw std::runtime_error("FaultServer: cannot listen");
    }
    // Non-blocking on both ends: the accept loop can drain the pipe until it is empty without
    // hanging, and a writer never waits on a full pipe.
    if (::pipe2(m_wake, O_CLOEXEC | O_NONBLOCK) != 0)
    {
        ::close(m_listener);
        throw std::runtime_error("FaultServer: no pipe");
    }
    m_acceptThread = std::thread([this] { acceptLoop(); });
}

// The accept thread is joined before the connections are collected, so none can be added
// afterwards. The descriptors are closed last, when no thread uses them.
FaultServer::~FaultServer()
{
    {
        std::lock_guard guard(m_mutex);
        m_stopping = true;
    }
    m_changed.notify_all();
    char const byte = 's';
    [[maybe_unused]] auto written = ::write(m_wake[1], &byte, 1);
    m_acceptThread.join();

    std::list<Connection> open;
    {
        std::lock_guard guard(m_mutex);
        // Joining happens outside the lock, because connection threads take m_mutex in stopping()
        // and pause() and would otherwise never finish.
        open.splice(open.end(), m_open);
    }
    for (Connection& connection : open)
        connection.thread.join();
    ::close(m_listener);
    ::close(m_wake[0]);
    ::close(m_wake[1]);
}

// Returns once the accept thread has applied the change, so a connection made afterwards meets the
// new behaviour. Connections already being served keep their own copy.
void FaultServer::setBehaviour(Behaviour behaviour)
{
    std::unique_lock lock(m_mutex);
    m_behaviour = std::move(behaviour);
    std::uint64_t const generation = ++m_generation;
    char const byte = 'b';
    // The result can be ignored: if the byte is lost, poll still times out after a TICK and the
    // loop sees the new generation.
    [[maybe_unused]] auto written = ::write(m_wake[1], &byte, 1);
    // The test is >= because the loop jumps to the newest generation: with callers waiting for 4
    // and 5, m_applied may go straight to 5 and must release both.
    m_changed.wait(lock, [&] { return m_applied >= generation || m_stopping; });
}

std::string FaultServer::baseUrl() const
{
    return "http://127.0.0.1:" + std::to_string(m_port);
}

std::vector<std::string> FaultServer::requests() const
{
    std::lock_guard guard(m_mutex);
    return m_requests;
}

// Counts exact matches whatever the method. The query is part of the path, so "POST /check?x=1"
// counts for "/check?x=1" and not for "/check".
std::size_t FaultServer::requestCount(std::string_view path) const
{
    std::lock_guard guard(m_mutex);
    return static_cast<std::size_t>(std::count_if(
        m_requests.begin(), m_requests.end(),
        [&](std::string const& line)
        {
            std::size_t const space = line.find(' ');
            return space != std::string::npos && std::string_view(line).substr(space + 1) == path;
        }));
}

// Runs on the accept thread, which alone touches m_listener.
void FaultServer::applyListening(bool listen)
{
    if (listen)
    {
        ::listen(m_listener, 64);
        return;
    }
    // A listening socket cannot stop listening; a fresh one bound to the same
    // port, without listen(), makes the system refuse connections there.
    ::close(m_listener);
    m_listener = boundSocket(m_port);
}

void FaultServer::acceptLoop()
{
    bool listening = m_listening;
    for (;;)
    {
        {
            std::lock_guard guard(m_mutex);
            if (m_stopping)
                break;
            // The socket is switched before m_applied moves, all under the lock, so setBehaviour
            // cannot return while the port still acts the old way.
            if (m_applied != m_generation)
            {
                bool const wanted = m_behaviour.fault != Fault::Refuse;
                if (wanted != listening)
                    applyListening(wanted);
                listening = wanted;
                m_applied = m_generation;
                m_changed.notify_all();
            }
        }
        reapFinished();

        // Built anew each round, since applyListening may have replaced m_listener.
        std::array<pollfd, 2> fds{
            pollfd{m_wake[0], POLLIN, 0},
            pollfd{m_listener, static_cast<short>(listening ? POLLIN : 0), 0}};
        if (::poll(fds.data(), fds.size(), static_cast<int>(TICK.count())) <= 0)
            continue;
        if (fds[0].revents & POLLIN)
        {
            char drain[64];
            // The bytes carry no meaning, as the state is read under the lock at the top of the
            // loop. Left unread, they would make every later poll return at once.
            while (::read(m_wake[0], drain, sizeof drain) > 0)
            {
            }
        }
        if (!listening || !(fds[1].revents & POLLIN))
            continue;
        int const fd = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            continue;
        // Counts accepted connections, including those closed just below for exceeding the limit.
        ++m_connections;
        std::lock_guard guard(m_mutex);
        if (m_open.size() >= MAX_CONNECTIONS)
        {
            ::close(fd);
            continue;
        }
        // A std::list keeps its elements in place when others are added, removed or spliced, so
        // the thread may hold a reference to its own entry.
        Connection& connection = m_open.emplace_back();
        connection.thread = std::thread(
            [this, fd, &connection, behaviour = m_behaviour]
            {
                serve(fd, behaviour);
                ::close(fd);
                // Set as the thread's last act, so that reapFinished waits only for its exit.
                connection.done = true;
            });
    }
}

void FaultServer::reapFinished()
{
    std::list<Connection> finished;
    {
        std::lock_guard guard(m_mutex);
        for (auto it = m_open.begin(); it != m_open.end();)
        {
            // Taken before the splice: afterwards the iterator belongs to the other list, and
            // stepping it would leave m_open.
            auto const next = std::next(it);
            if (it->done)
                finished.splice(finished.end(), m_open, it);
            it = next;
        }
    }
    for (Connection& connection : finished)
        connection.thread.join();
}

// True when the whole duration has passed, false as soon as the server stops. A notification from
// setBehaviour does not cut it short, since the predicate looks only at m_stopping.
bool FaultServer::pause(std::chrono::milliseconds duration)
{
    std::unique_lock lock(m_mutex);
    return !m_changed.wait_for(lock, duration, [this] { return m_stopping; });
}

bool FaultServer::stopping() const
{
    std::lock_guard guard(m_mutex);
    return m_stopping;
}

// Appends what one recv gives and returns true; false means the client closed, a real error, a
// stop or the deadline. The deadline is checked only after a recv that brought nothing.
bool FaultServer::receiveSome(int fd, std::string& data, SteadyClock::time_point deadline)
{
    for (;;)
    {
        char buffer[4096];
        ssize_t const n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n > 0)
        {
            data.append(buffer, static_cast<std::size_t>(n));
            return true;
        }
        if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR))
            return false;
        if (stopping() || SteadyClock::now() > deadline)
            return false;
    }
}

bool FaultServer::readRequest(int fd, std::string& method, std::string& path)
{
    auto const deadline = SteadyClock::now() + READ_LIMIT;
    std::string data;
    std::size_t headerEnd;
    while ((headerEnd = data.find("\r\n\r\n")) == std::string::npos)
        if (data.size() > MAX_HEADER_BYTES || !receiveSome(fd, data, deadline))
            return false;
    // Leaves out the blank line but keeps the line break of the last header.
    std::string const headers = data.substr(0, headerEnd + 2);
    std::size_t const length = contentLength(headers);
    if (length > MAX_REQUEST_BODY_BYTES)
        return false;
    // The body is read to its end though nobody uses it: closing a socket with unread data would
    // reset the connection. With the blank line found at 34 and a length of 5, the loop ends at 43
    // bytes.
    while (data.size() - (headerEnd + 4) < length)
        if (!receiveSome(fd, data, deadline))
            return false;

    std::size_t const firstSpace = headers.find(' ');
    std::size_t const secondSpace = headers.find(' ', firstSpace + 1);
    // Checked after both searches: with no first space, npos + 1 wraps to 0 and the second search
    // merely fails as well.
    if (firstSpace == std::string::npos || secondSpace == std::string::npos)
        return false;
    method = headers.substr(0, firstSpace);
    path = headers.substr(firstSpace + 1, secondSpace - firstSpace - 1);
    return true;
}

bool FaultServer::sendAll(int fd, std::string_view data)
{
    auto const deadline = SteadyClock::now() + MAX_HOLD;
    while (!data.empty())
    {
        // send may take only part of the data, hence the loop. MSG_NOSIGNAL turns a departed
        // client into an error instead of a SIGPIPE that would end the test process.
        ssize_t const n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
        if (n > 0)
        {
            data.remove_prefix(static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
            return false;
        if (stopping() || SteadyClock::now() > deadline)
            return false;
    }
    return true;
}

// Keeps the connection open, sending nothing, until the client leaves, the
// server stops or MAX_HOLD has passed.
void FaultServer::holdUntilClientLeaves(int fd)
{
    auto const deadline = SteadyClock::now() + MAX_HOLD;
    while (!stopping() && SteadyClock::now() < deadline)
    {
        pollfd client{fd, POLLIN | POLLRDHUP, 0};
        if (::poll(&client, 1, static_cast<int>(TICK.count())) <= 0)
            continue;
        char buffer[1024];
        // Whatever the client still sends is thrown away; only 0, its orderly close, or a real
        // error ends the hold.
        ssize_t const n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR))
            return;
    }
}

// After the last byte: lets the client read everything before the
// connection goes, instead of resetting it under the client's feet.
void FaultServer::closeGracefully(int fd)
{
    ::shutdown(fd, SHUT_WR);
    auto const deadline = SteadyClock::now() + std::chrono::seconds(1);
    std::string ignored;
    while (receiveSome(fd, ignored, deadline))
        ignored.clear();
}

// Leaves closing fd to the thread that calls it, so a plain return is enough to drop the
// connection.
void FaultServer::serve(int fd, Behaviour const& behaviour)
{
    setTimeouts(fd);
    std::string method;
    std::string path;
    if (!readRequest(fd, method, path))
        return;
    {
        std::lock_guard guard(m_mutex);
        // Recorded before any fault plays out, so a request shows in requests() even if it gets no
        // answer, and is there by the time a client has one.
        m_requests.push_back(method + ' ' + path);
    }

    // The framing must end with its own line break; the blank line that closes the headers is
    // added here.
    auto const head = [&](std::string const& framing)
    {
        std::string text = "HTTP/1.1 " + std::to_string(behaviour.status) + ' ' +
                           reasonPhrase(behaviour.status) +
                           "\r\nContent-Type: application/json\r\n" + framing;
        if (!behaviour.location.empty())
            text += "Location: " + behaviour.location + "\r\n";
        return text + "Connection: close\r\n\r\n";
    };
    auto const contentLengthHeader = [](std::uint64_t bytes)
    { return "Content-Length: " + std::to_string(bytes) + "\r\n"; };

    // Comes before the fault, so one path can stay healthy while the others fail. The comparison
    // includes the query.
    if (!behaviour.healthyPath.empty() && path == behaviour.healthyPath)
    {
        sendAll(fd, "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 2\r\n"
                    "Connection: close\r\n\r\n{}");
        closeGracefully(fd);
        return;
    }
    switch (behaviour.fault)
    {
    case Fault::Refuse: // never accepted
    case Fault::CloseWithoutAnswer:
        return;
    case Fault::Silent:
        holdUntilClientLeaves(fd);
        return;
    case Fault::StallAfterHeaders:
        // Promises 1000 bytes and sends none, so the client is left waiting for a body.
        if (sendAll(fd, head(contentLengthHeader(1000))))
            holdUntilClientLeaves(fd);
        return;
    case Fault::CloseMidBody:
        // Promises the full length but sends half: a body of 10 bytes arrives as 5. An empty body
        // gives a complete answer, so this fault needs some text.
        if (sendAll(fd, head(contentLengthHeader(behaviour.body.size()))))
            sendAll(fd, std::string_view(behaviour.body).substr(0, behaviour.body.size() / 2));
        closeGracefully(fd);
        return;
    case Fault::Trickle:
    {
        if (!sendAll(fd, head(contentLengthHeader(1'000'000))))
            return;
        auto const deadline = SteadyClock::now() + MAX_HOLD;
        // Every space is progress for the client, so a timeout on idle time alone may never fire.
        while (SteadyClock::now() < deadline && pause(behaviour.delay))
            if (!sendAll(fd, " "))
                return;
        return;
    }
    case Fault::EndlessHeaders:
    {
        if (!sendAll(fd, "HTTP/1.1 200 OK\r\n"))
            return;
        // Each line is 1012 bytes, and the blank line that would end the headers never comes.
        static std::string const line = "X-Filler: " + std::string(1000, 'a') + "\r\n";
        auto const deadline = SteadyClock::now() + MAX_HOLD;
        while (SteadyClock::now() < deadline && sendAll(fd, line))
        {
        }
        return;
    }
    case Fault::Answer:
    {
        std::string const answer =
            head(contentLengthHeader(behaviour.body.size())) + behaviour.body;
        // The delay applies to each byte, headers included: an answer of 200 bytes with 10 ms
        // takes about two seconds.
        if (behaviour.delay.count() == 0)
            sendAll(fd, answer);
        else
            for (char const c : answer)
                if (!pause(behaviour.delay) || !sendAll(fd, std::string_view(&c, 1)))
                    return;
        closeGracefully(fd);
        return;
    }
    case Fault::Huge:
    {
        if (!sendAll(fd, head(behaviour.chunked ? std::string("Transfer-Encoding: chunked\r\n")
                                                : contentLengthHeader(HUGE_BODY_BYTES))))
            return;
        // One small buffer, written again and again: the answer never exists whole.
        static std::string const chunk(HUGE_CHUNK_BYTES, ' ');
        static std::string const chunkHead = []
        {
            char text[32];
            // Chunk sizes are written in hexadecimal: 65536 becomes "10000".
            std::snprintf(text, sizeof text, "%zx\r\n", HUGE_CHUNK_BYTES);
            return std::string(text);
        }();
        for (std::uint64_t sent = 0; sent < HUGE_BODY_BYTES; sent += HUGE_CHUNK_BYTES)
        {
            if (behaviour.chunked && !sendAll(fd, chunkHead))
                return;
            if (!sendAll(fd, chunk))
                return;
            // Counts what the system accepted for sending, which may run ahead of what the client
            // has read. The total runs over all connections.
            m_hugeBytesSent += HUGE_CHUNK_BYTES;
            if (behaviour.chunked && !sendAll(fd, "\r\n"))
                return;
        }
        // The chunk of size zero marks the end; without it the client would see a body cut short.
        if (behaviour.chunked)
            sendAll(fd, "0\r\n\r\n");
        closeGracefully(fd);
        return;
    }
    }
}
} // namespace quilltest
