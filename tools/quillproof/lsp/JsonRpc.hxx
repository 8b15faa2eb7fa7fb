// JSON-RPC 2.0 as the language server speaks it: one message per framed body,
// no batches.
//
//   Dispatcher rpc([&](Json const& message) { writer.write(serialize(message)); });
//   rpc.onRequest("initialize", [&](Json const& params) { return Json{...}; });
//   rpc.onNotification("textDocument/didOpen", [&](Json const& params) { ... });
//   rpc.handle(parseMessage(body));      // answers, or calls a handler, or drops it
//   if (rpc.exited()) return rpc.exitCode();
//
// The dispatcher owns the protocol's life cycle: before `initialize` it
// answers every request with ServerNotInitialized and drops notifications
// (but `exit`); after `shutdown` it refuses requests with InvalidRequest;
// `exit` ends it with 0 after a shutdown, 1 without. A second `initialize` is
// refused. Handlers report bad parameters by throwing RpcError (or any
// nlohmann::json exception, read as InvalidParams); a notification's error is
// given to the log function, since a notification has nobody to answer.
//
// `$/cancelRequest` may be noted from another thread (cancel()), so that a
// request still waiting in a queue (told with waiting()) is answered with
// RequestCancelled instead of being run. A cancel for a request that is not
// waiting (answered already, or never seen) is forgotten: a later request
// may use the same id. handle() belongs to one thread; the state queries may be
// asked from any.
#pragma once

#include <nlohmann/json.hpp>

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>

namespace quillproof::lsp
{
using Json = nlohmann::json;

namespace errc
{
inline constexpr int PARSE_ERROR = -32700;
inline constexpr int INVALID_REQUEST = -32600;
inline constexpr int METHOD_NOT_FOUND = -32601;
inline constexpr int INVALID_PARAMS = -32602;
inline constexpr int INTERNAL_ERROR = -32603;
inline constexpr int SERVER_NOT_INITIALIZED = -32002;
inline constexpr int REQUEST_CANCELLED = -32800;
} // namespace errc

// Nesting of arrays and objects deeper than this is refused as a parse
// error: deep values would cost stack in code that walks them.
inline constexpr std::size_t MAX_JSON_DEPTH = 64;

class RpcError : public std::runtime_error
{
public:
    RpcError(int code, std::string const& message) : std::runtime_error(message), m_code(code) {}
    int code() const { return m_code; }

private:
    int m_code;
};

struct Incoming
{
    enum class Kind
    {
        Request,
        Notification,
        Response, // an answer to a request of ours
        Invalid,  // `error` is the answer to send
    };
    Kind kind = Kind::Invalid;
    Json id; // requests and responses: a number or a string
    std::string method;
    Json params; // an empty object when absent or null
    Json error;  // Invalid: the error response
};

// Reads one body. Never throws: what cannot be read becomes Kind::Invalid
// with the error response to send (ParseError or InvalidRequest).
Incoming parseMessage(std::string_view body);

Json makeResponse(Json const& id, Json result);
Json makeError(Json const& id, int code, std::string const& message);

// An integer member of a message (a line, a character, a version), within
// the protocol's integer range (-2^31 to 2^31 - 1); an integral number
// written as 3.0 counts. Anything else (1e300, 2.5, "3", missing) throws
// RpcError(InvalidParams) naming the member: converting it would be undefined.
std::int64_t integerMember(Json const& object, char const* name);
Json makeNotification(std::string const& method, Json params);
Json makeRequest(Json const& id, std::string const& method, Json params);

// The message as sent: compact, and never throwing on text that is no UTF-8
// (replaced; the documents are checked on the way in anyway).
std::string serialize(Json const& message);

class Dispatcher
{
public:
    using Send = std::function<void(Json const&)>;
    using Log = std::function<void(std::string const&)>;
    using RequestHandler = std::function<Json(Json const& params)>;
    using NotificationHandler = std::function<void(Json const& params)>;

    explicit Dispatcher(Send send, Log log = {});

    void onRequest(std::string method, RequestHandler handler);
    void onNotification(std::string method, NotificationHandler handler);

    void handle(Incoming const& message);
    // Thread-safe: a request read and waiting to be handled.
    void waiting(Json const& id);
    // Thread-safe: notes a $/cancelRequest for a request still waiting.
    void cancel(Json const& id);

    bool initialized() const { return m_state != State::Starting; }
    bool shutDown() const
    {
        State const state = m_state.load();
        return state == State::ShuttingDown || state == State::Exited;
    }
    bool exited() const { return m_state == State::Exited; }
    int exitCode() const { return m_exitCode; }

private:
    enum class State
    {
        Starting,
        Running,
        ShuttingDown,
        Exited
    };
    void handleRequest(Incoming const& message);
    void handleNotification(Incoming const& message);
    bool takeCancelled(Json const& id);

    Send m_send;
    Log m_log;
    std::map<std::string, RequestHandler, std::less<>> m_requests;
    std::map<std::string, NotificationHandler, std::less<>> m_notifications;
    // Written by handle()'s thread, read also by the timer's (shutDown()).
    std::atomic<State> m_state{State::Starting};
    int m_exitCode = 1;
    std::mutex m_cancelMutex;
    // Ids as serialized, of the requests waiting (as many as the queue holds)
    // and of those among them that were cancelled.
    std::multiset<std::string> m_waiting;
    std::set<std::string> m_cancelled;
};
} // namespace quillproof::lsp
