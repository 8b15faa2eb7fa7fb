/*
 * Runs a child process and talks JSON-RPC to it over pipes, each message framed by a
 * Content-Length header. Sending writes straight to the child's input. Reading goes through one
 * loop: readUntil empties m_buffer with nextMessage, then has readSome wait for more bytes, until
 * the wanted message, the deadline or the end of output. The handshake and the shutdown are built
 * on that same loop. Call initialize before open, and finish last, since it closes the input.
 */
#include "LspProcess.hxx"

#include <cerrno>
#include <csignal>
#include <poll.h>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

namespace quilltest
{
namespace
{
using Clock = std::chrono::steady_clock;

// Clamped at zero because poll takes a negative timeout as "wait forever": a deadline 5 ms past
// gives 0, not -5.
int millisecondsLeft(Clock::time_point deadline)
{
    auto const left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    return static_cast<int>(std::max<std::int64_t>(0, left.count()));
}
} // namespace

LspProcess::LspProcess(Invocation const& invocation)
{
    m_pid = spawnProgram(invocation, m_in, m_out, m_err, false);
}

LspProcess::~LspProcess()
{
    // A set m_status means finish already reaped the child, so its pid may belong to another
    // process by now. Otherwise waitpid after the kill keeps a zombie from staying behind.
    if (m_pid > 0 && !m_status)
    {
        ::kill(m_pid, SIGKILL);
        ::waitpid(m_pid, nullptr, 0);
    }
    for (int const fd : {m_in, m_out, m_err})
        if (fd >= 0)
            ::close(fd);
}

// The length counts the bytes of the UTF-8 dump, not characters. A pipe may accept only part of a
// message, so the loop resumes from `written`. Once m_in is closed, nothing is sent.
void LspProcess::send(Json const& message)
{
    std::string const body = message.dump();
    std::string const framed = "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    std::size_t written = 0;
    while (m_in >= 0 && written < framed.size())
    {
        ssize_t const done = ::write(m_in, framed.data() + written, framed.size() - written);
        if (done < 0 && errno == EINTR)
            continue;
        if (done <= 0)
            throw std::runtime_error("quillproof lsp took no more input");
        written += static_cast<std::size_t>(done);
    }
}

bool LspProcess::initialize(Json const& options, std::chrono::milliseconds limit)
{
    int const id = m_nextId++;
    send({{"jsonrpc", "2.0"},
          {"id", id},
          {"method", "initialize"},
          {"params",
           {{"processId", nullptr},
            {"capabilities", {{"general", {{"positionEncodings", {"utf-32"}}}}}},
            {"initializationOptions", options}}}});
    // Notifications carry no id, so the default null keeps them from matching.
    bool const answered =
        readUntil([id](Json const& message) { return message.value("id", Json()) == id; }, limit)
            .has_value();
    send({{"jsonrpc", "2.0"}, {"method", "initialized"}, {"params", Json::object()}});
    return answered;
}

void LspProcess::open(std::string const& uri, std::string const& languageId,
                      std::string const& text)
{
    send({{"jsonrpc", "2.0"},
          {"method", "textDocument/didOpen"},
          {"params",
           {{"textDocument",
             {{"uri", uri}, {"languageId", languageId}, {"version", 1}, {"text", text}}}}}});
}

std::optional<LspProcess::Json>
LspProcess::readUntil(std::function<bool(Json const&)> const& wanted,
                      std::chrono::milliseconds limit)
{
    auto const deadline = Clock::now() + limit;
    for (;;)
    {
        while (auto message = nextMessage())
        {
            // Recorded before the test, so messages passed over remain in m_received; a later
            // readUntil does not see them again.
            m_received.push_back(*message);
            if (wanted(*message))
                return message;
        }
        if (Clock::now() >= deadline || !readSome(millisecondsLeft(deadline)))
            return std::nullopt;
    }
}

int LspProcess::finish(std::chrono::milliseconds limit)
{
    int const id = m_nextId++;
    auto const deadline = Clock::now() + limit;
    send({{"jsonrpc", "2.0"}, {"id", id}, {"method", "shutdown"}, {"params", nullptr}});
    readUntil([id](Json const& message) { return message.value("id", Json()) == id; }, limit);
    send({{"jsonrpc", "2.0"}, {"method", "exit"}, {"params", nullptr}});
    ::close(m_in);
    // Marks the descriptor as closed so that the destructor does not close it twice.
    m_in = -1;
    // Keeps draining the pipes so that the child cannot block on a full one while ending. These
    // bytes are not parsed into m_received.
    while (readSome(millisecondsLeft(deadline)) && Clock::now() < deadline)
    {
    }
    while (!m_status && Clock::now() < deadline)
    {
        int status = 0;
        pid_t const done = ::waitpid(m_pid, &status, WNOHANG);
        // A death by signal is reported the way a shell does: SIGKILL, 9, gives 137.
        if (done == m_pid)
            m_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        else
            ::poll(nullptr, 0, 10); // the process closed its output and is ending
    }
    return m_status.value_or(-1);
}

bool LspProcess::readSome(int timeoutMs)
{
    if (m_out < 0)
        return false;
    // m_out comes first so that a closed m_err can be left out by passing a count of 1.
    pollfd fds[2] = {{m_out, POLLIN, 0}, {m_err, POLLIN, 0}};
    int const ready = ::poll(fds, m_err >= 0 ? 2 : 1, timeoutMs);
    if (ready < 0 && errno != EINTR)
        return false;
    char chunk[65536];
    // Stderr is read before stdout, whose end returns early and would lose error text that arrived
    // with it.
    if (m_err >= 0 && fds[1].revents != 0)
    {
        ssize_t const got = ::read(m_err, chunk, sizeof chunk);
        if (got > 0)
            m_errors.append(chunk, static_cast<std::size_t>(got));
        else
        {
            ::close(m_err);
            m_err = -1;
        }
    }
    if (fds[0].revents != 0)
    {
        ssize_t const got = ::read(m_out, chunk, sizeof chunk);
        if (got <= 0)
        {
            ::close(m_out);
            m_out = -1;
            return false;
        }
        m_buffer.append(chunk, static_cast<std::size_t>(got));
    }
    return true;
}

std::optional<LspProcess::Json> LspProcess::nextMessage()
{
    std::size_t const headerEnd = m_buffer.find("\r\n\r\n");
    if (headerEnd == std::string::npos)
        return std::nullopt;
    std::string const header = m_buffer.substr(0, headerEnd);
    std::size_t const at = header.find("Content-Length: ");
    if (at == std::string::npos)
        throw std::runtime_error("a message without Content-Length: " + header);
    // 16 is the length of "Content-Length: "; stoul stops at the first non-digit.
    std::size_t const length = std::stoul(header.substr(at + 16));
    // For "Content-Length: 2", headerEnd is 17, the body starts at 21, and 23 bytes are needed.
    // With fewer, the buffer stays untouched until more arrives.
    if (m_buffer.size() < headerEnd + 4 + length)
        return std::nullopt;
    Json message = Json::parse(m_buffer.substr(headerEnd + 4, length));
    m_buffer.erase(0, headerEnd + 4 + length);
    return message;
}
} // namespace quilltest
