/*
 * Runs the server for one editor session. A reader thread passes framed messages through a bounded
 * queue to the calling thread, which hands them to the LanguageServer, while a timer thread sleeps
 * until the server's next due time or until it is woken. Two pipes make the blocking waits
 * interruptible: one wakes the timer, the other ends standard input. At the end both threads are
 * joined first, then the pool, the server and the checker go, in that order, because each may
 * still be used by those before it.
 */
#include "LspMain.hxx"

#include "Checking.hxx"
#include "Framing.hxx"
#include "JsonRpc.hxx"
#include "LanguageServer.hxx"
#include "LspCommandLine.hxx"
#include "WorkerPool.hxx"
#include "session/Redact.hxx"
#include "text/TerminalSafe.hxx"

#include <korvel/model/Exception.hxx>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <fcntl.h>
#include <iostream>
#include <mutex>
#include <poll.h>
#include <thread>
#include <unistd.h>

namespace quillproof::lsp
{
namespace
{
constexpr int SETUP_FAILED = 2;
// Bytes of messages read but not handled yet: past it the reader waits, so a
// client that floods the server holds memory to this and one message.
constexpr std::size_t QUEUE_LIMIT = DEFAULT_MESSAGE_LIMIT;

// Standard input as a stream buffer that also ends when `stopFd` turns readable.
class StoppableInput : public std::streambuf
{
public:
    StoppableInput(int fd, int stopFd) : m_fd(fd), m_stopFd(stopFd) {}

protected:
    // The stream calls this when its buffer is used up, so each successful read may overwrite the
    // whole buffer.
    int_type underflow() override
    {
        pollfd fds[2] = {{m_fd, POLLIN, 0}, {m_stopFd, POLLIN, 0}};
        for (;;)
        {
            if (::poll(fds, 2, -1) < 0)
            {
                if (errno == EINTR)
                    continue;
                return traits_type::eof();
            }
            // Looked at before the input, so a stop wins even while the client keeps sending.
            if (fds[1].revents != 0)
                return traits_type::eof();
            ssize_t const got = ::read(m_fd, m_buffer, sizeof m_buffer);
            // A signal, or a non-blocking descriptor with nothing to read after all, is no end of
            // input: poll again.
            if (got < 0 && (errno == EINTR || errno == EAGAIN))
                continue;
            if (got <= 0)
                return traits_type::eof();
            setg(m_buffer, m_buffer, m_buffer + got);
            // to_int_type keeps a 0xFF byte apart from eof(), which a plain signed char would not.
            return traits_type::to_int_type(m_buffer[0]);
        }
    }

private:
    int m_fd;
    int m_stopFd;
    char m_buffer[65536];
};

// Turns a call from another thread into something poll can wait for: poke() makes the read end
// readable until drain() empties it.
class Pipe
{
public:
    Pipe()
    {
        // Non-blocking matters at both ends: drain() reads until nothing is left, and poke() must
        // not hang on a full pipe. O_CLOEXEC keeps the ends out of programs that this process
        // executes.
        if (::pipe2(m_fds, O_CLOEXEC | O_NONBLOCK) != 0)
            throw std::runtime_error("no pipe");
    }
    ~Pipe()
    {
        ::close(m_fds[0]);
        ::close(m_fds[1]);
    }
    int readFd() const { return m_fds[0]; }
    void poke() const
    {
        char const byte = 1;
        // A write that fails because the pipe is full loses nothing: the bytes already there keep
        // the read end readable.
        [[maybe_unused]] auto const written = ::write(m_fds[1], &byte, 1);
    }
    void drain() const
    {
        char buffer[64];
        while (::read(m_fds[0], buffer, sizeof buffer) > 0)
        {
        }
    }

private:
    int m_fds[2] = {-1, -1};
};

// Messages between the reading thread and the handling one.
class MessageQueue
{
public:
    // False when the queue was closed meanwhile.
    bool push(Incoming message, std::size_t bytes)
    {
        std::unique_lock lock(m_mutex);
        // The test for zero bytes lets a message larger than the whole limit in once the queue is
        // empty; without it the reader would wait forever. With 60% of the limit queued, a message
        // of 50% waits until the first ones are popped.
        m_space.wait(lock,
                     [&] { return m_closed || m_bytes == 0 || m_bytes + bytes <= QUEUE_LIMIT; });
        if (m_closed)
            return false;
        m_bytes += bytes;
        m_items.emplace_back(std::move(message), bytes);
        m_ready.notify_one();
        return true;
    }
    // Nothing once closed and empty.
    std::optional<Incoming> pop()
    {
        std::unique_lock lock(m_mutex);
        m_ready.wait(lock, [&] { return m_closed || !m_items.empty(); });
        // Closing does not drop queued messages: the wait also ends with items left, and these are
        // handed out first. What the client sent just before its input ended is thus still
        // handled.
        if (m_items.empty())
            return std::nullopt;
        auto [message, bytes] = std::move(m_items.front());
        m_items.pop_front();
        m_bytes -= bytes;
        m_space.notify_all();
        return std::move(message);
    }
    // Wakes both sides, a reader waiting for space and a handler waiting for a message. Calling it
    // twice is harmless, and both readMessages and run call it.
    void close()
    {
        std::lock_guard lock(m_mutex);
        m_closed = true;
        m_ready.notify_all();
        m_space.notify_all();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_ready;
    std::condition_variable m_space;
    std::deque<std::pair<Incoming, std::size_t>> m_items;
    std::size_t m_bytes = 0;
    bool m_closed = false;
};

void readMessages(std::streambuf* input, MessageQueue& queue, Dispatcher& rpc)
{
    MessageReader reader(input);
    for (;;)
    {
        ReadResult read = reader.next();
        if (read.status == ReadStatus::End)
            break;
        if (read.status == ReadStatus::Skipped)
        {
            std::cerr << "quillproof lsp: " << terminalSafe(read.problem) << '\n';
            continue;
        }
        Incoming message = parseMessage(read.body);
        // Noted at once, so a request still waiting in the queue is not run.
        if (message.kind == Incoming::Kind::Request)
            rpc.waiting(message.id);
        // The cancellation is applied here, ahead of the messages still queued, and is then queued
        // like any other message.
        if (message.kind == Incoming::Kind::Notification && message.method == "$/cancelRequest" &&
            message.params.is_object() && message.params.contains("id"))
            rpc.cancel(message.params["id"]);
        if (!queue.push(std::move(message), read.body.size()))
            break;
    }
    queue.close();
}

void runTimer(LanguageServer& server, ComponentChecker& checker, Pipe const& wake,
              std::atomic<bool> const& stopping)
{
    while (!stopping.load())
    {
        // With nothing due, poll waits without limit, until a descriptor wakes it.
        int timeout = -1;
        if (auto const due = server.nextDue())
        {
            auto const wait = std::chrono::duration_cast<std::chrono::milliseconds>(
                *due - std::chrono::steady_clock::now());
            // The cast drops fractions, so 1 is added to avoid waking early: 4.7 ms left becomes
            // 4, then 5. A time 20 ms past gives -19 and is clamped to 0, which polls without
            // waiting. Longer waits are cut to a minute and worked out again on the next round.
            timeout = static_cast<int>(std::clamp<std::int64_t>(wait.count() + 1, 0, 60000));
        }
        // When eventFd() is negative, the count passed to poll is 1 and the second entry is left
        // out.
        pollfd fds[2] = {{wake.readFd(), POLLIN, 0}, {checker.eventFd(), POLLIN, 0}};
        ::poll(fds, checker.eventFd() >= 0 ? 2 : 1, timeout);
        // Emptied before the server is asked for work: a poke that comes during tick() stays in
        // the pipe and ends the next poll at once.
        wake.drain();
        if (checker.takeProofreadAgain())
            server.proofreadAgain();
        server.tick();
    }
}

} // namespace

int run(int argc, char** argv)
{
    auto parsed = parseLspCommandLine(argc, argv);
    if (!parsed.commandLine)
        return parsed.exitCode;
    std::ios::sync_with_stdio(false);
    MessageWriter writer(std::cout);
    // Set by whichever thread fails to write, and looked at by the handling loop after each
    // message.
    std::atomic<bool> outputBroken{false};
    auto const sendMessage = [&](std::string const& message)
    {
        if (!writer.write(message))
            outputBroken.store(true);
    };
    // Any thread logs: the session's notes come from the thread that starts
    // the local server, the component's warnings from the checking threads.
    std::mutex logMutex;
    auto const logToEditor = [&](std::string const& text)
    {
        std::string const shown = redactUserInfo(text);
        {
            std::lock_guard lock(logMutex);
            std::cerr << "quillproof lsp: " << terminalSafe(shown) << '\n';
        }
        // Type 2 is a warning in LSP. This is sent after logMutex is released, as that lock only
        // keeps lines on standard error whole.
        sendMessage(
            serialize(makeNotification("window/logMessage", {{"type", 2}, {"message", shown}})));
    };

    std::unique_ptr<ComponentChecker> checker;
    try
    {
        checker = std::make_unique<ComponentChecker>(*parsed.commandLine, logToEditor);
    }
    catch (korvel::model::Exception const& error)
    {
        std::cerr << "quillproof lsp: " << terminalSafe(redactUserInfo(error.Message.toStdUtf8()))
                  << '\n';
        return SETUP_FAILED;
    }
    catch (std::exception const& error)
    {
        std::cerr << "quillproof lsp: " << terminalSafe(redactUserInfo(error.what())) << '\n';
        return SETUP_FAILED;
    }

    Pipe wake;
    Pipe stopInput;
    std::atomic<bool> stopping{false};
    int status = 1;
    {
        // Declared before the server because the hooks refer to it, yet it has to be destroyed
        // first. The optional allows that: reset() ends it early, where scope order would destroy
        // the server before it.
        std::optional<WorkerPool> pool(std::in_place, checker->jobs());
        ServerHooks hooks;
        hooks.send = sendMessage;
        hooks.post = [&pool](std::function<void()> task) { pool->post(std::move(task)); };
        hooks.wake = [&wake] { wake.poke(); };
        hooks.shutDown = [&checker] { checker->shutDown(); };
        LanguageServer server(*checker, hooks);

        MessageQueue queue;
        StoppableInput input(STDIN_FILENO, stopInput.readFd());
        std::thread reader([&] { readMessages(&input, queue, server.dispatcher()); });
        std::thread timer([&] { runTimer(server, *checker, wake, stopping); });

        // Ends when the queue is closed and empty, after an exit, or once the output is broken.
        while (auto message = queue.pop())
        {
            server.handle(*message);
            if (server.dispatcher().exited() || outputBroken.load())
                break;
        }
        status = server.dispatcher().exited() ? server.dispatcher().exitCode() : 1;

        // The flag is set before the poke, so the woken timer finds it on its next loop test. The
        // reader may be blocked in either of two places: stopInput frees it from poll, closing the
        // queue frees it from push.
        stopping.store(true);
        wake.poke();
        stopInput.poke();
        queue.close();
        // Joined while the pool still exists, since a last tick() may post checks to it.
        timer.join();
        reader.join();
        // The pool goes before the server: its checks refer to it.
        pool.reset();
    }
    // The session stops the local server and unloads the component.
    checker.reset();
    return status;
}
} // namespace quillproof::lsp
