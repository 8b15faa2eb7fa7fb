/*
 * Reads JSON-RPC bodies into Incoming values, builds the outgoing messages and steers each
 * incoming one by the state of the session. A body passes parseMessage, which classifies it or
 * prepares an error answer, and then Dispatcher::handle, which sends that error, drops the message
 * or calls the handler registered under its method name. The state moves from Starting to Running
 * to ShuttingDown as the initialize and shutdown handlers succeed, and an exit notification ends
 * it from anywhere. The two sets of ids behind m_cancelMutex let another thread mark a queued
 * request before its turn comes.
 */
#include "JsonRpc.hxx"

#include <cmath>
#include <limits>

namespace quillproof::lsp
{
namespace
{

// The deepest nesting of arrays and objects in `body`, counted outside
// strings, stopping early once it passes the limit.
bool nestsTooDeep(std::string_view body)
{
    // An opening bracket is counted before it is compared, so 64 nested arrays pass and the 65th
    // opening returns true. Balance is not judged here: a stray closer at depth 0 is passed over
    // and left to the parser.
    std::size_t depth = 0;
    bool inString = false;
    bool escaped = false;
    for (char const c : body)
    {
        if (inString)
        {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                inString = false;
            // Brackets inside a string are text: "[[[" adds no depth. The escape flag keeps an
            // escaped quote from ending the string early.
            continue;
        }
        if (c == '"')
            inString = true;
        else if (c == '[' || c == '{')
        {
            if (++depth > MAX_JSON_DEPTH)
                return true;
        }
        else if ((c == ']' || c == '}') && depth > 0)
            --depth;
    }
    return false;
}

Incoming invalid(Json const& id, int code, std::string const& message)
{
    Incoming result;
    result.kind = Incoming::Kind::Invalid;
    result.error = makeError(id, code, message);
    return result;
}

bool isId(Json const& id)
{
    return id.is_string() || id.is_number_integer();
}
} // namespace

Incoming parseMessage(std::string_view body)
{
    // Measured on the raw bytes before parsing, so that no deep tree is built that would then have
    // to be walked and destroyed.
    if (nestsTooDeep(body))
        return invalid(nullptr, errc::PARSE_ERROR, "the message nests too deep");
    Json message = Json::parse(body, nullptr, false);
    if (message.is_discarded())
        return invalid(nullptr, errc::PARSE_ERROR, "the message is not JSON");
    if (!message.is_object())
        return invalid(nullptr, errc::INVALID_REQUEST, "a message must be a JSON object");
    // Settled before the other checks, so that their error answers can carry the request's id; it
    // stays null when the id is missing or of a wrong type.
    Json id = nullptr;
    auto const idField = message.find("id");
    bool const hasId = idField != message.end();
    if (hasId && isId(*idField))
        id = *idField;
    auto const version = message.find("jsonrpc");
    if (version == message.end() || *version != "2.0")
        return invalid(id, errc::INVALID_REQUEST, "\"jsonrpc\" must be \"2.0\"");
    // A null id passes here and is judged further down, because a response may carry one:
    // {"jsonrpc":"2.0","id":null,"error":{}} is still read as a Response.
    if (hasId && !isId(*idField) && !idField->is_null())
        return invalid(nullptr, errc::INVALID_REQUEST, "\"id\" must be a number or a string");

    Incoming result;
    auto const method = message.find("method");
    if (method == message.end())
    {
        if (hasId && (message.contains("result") || message.contains("error")))
        {
            result.kind = Incoming::Kind::Response;
            result.id = id;
            return result;
        }
        return invalid(id, errc::INVALID_REQUEST, "a message needs a \"method\"");
    }
    if (!method->is_string())
        return invalid(id, errc::INVALID_REQUEST, "\"method\" must be a string");
    auto const params = message.find("params");
    // A null "params" is taken as none: some clients send it for "shutdown".
    if (params != message.end() && !params->is_null() && !params->is_object() &&
        !params->is_array())
        return invalid(id, errc::INVALID_REQUEST, "\"params\" must be an object or an array");
    if (hasId && idField->is_null())
        return invalid(nullptr, errc::INVALID_REQUEST, "a request's \"id\" must not be null");
    result.kind = hasId ? Incoming::Kind::Request : Incoming::Kind::Notification;
    result.id = id;
    result.method = method->get<std::string>();
    if (params != message.end() && !params->is_null())
        result.params = std::move(*params);
    else
        result.params = Json::object();
    return result;
}

Json makeResponse(Json const& id, Json result)
{
    return Json{{"jsonrpc", "2.0"}, {"id", id}, {"result", std::move(result)}};
}

Json makeError(Json const& id, int code, std::string const& message)
{
    return Json{{"jsonrpc", "2.0"}, {"id", id}, {"error", {{"code", code}, {"message", message}}}};
}

Json makeNotification(std::string const& method, Json params)
{
    return Json{{"jsonrpc", "2.0"}, {"method", method}, {"params", std::move(params)}};
}

Json makeRequest(Json const& id, std::string const& method, Json params)
{
    return Json{{"jsonrpc", "2.0"}, {"id", id}, {"method", method}, {"params", std::move(params)}};
}

std::string serialize(Json const& message)
{
    // The indent of -1 gives one line; the last argument puts U+FFFD in place of malformed bytes.
    return message.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::int64_t integerMember(Json const& object, char const* name)
{
    constexpr std::int64_t LOWEST = std::numeric_limits<std::int32_t>::min();
    constexpr std::int64_t HIGHEST = std::numeric_limits<std::int32_t>::max();
    auto const found = object.is_object() ? object.find(name) : object.end();
    if (object.is_object() && found != object.end())
    {
        Json const& value = *found;
        // Compared as unsigned first: 18446744073709551615 read as a signed value would turn into
        // -1 and pass the range.
        if (value.is_number_unsigned() && value.get<std::uint64_t>() <= std::uint64_t(HIGHEST))
            return value.get<std::int64_t>();
        // is_number_integer() is true for unsigned values as well, so those too large for the test
        // above are kept out here.
        if (value.is_number_integer() && !value.is_number_unsigned() &&
            value.get<std::int64_t>() >= LOWEST && value.get<std::int64_t>() <= HIGHEST)
            return value.get<std::int64_t>();
        if (value.is_number_float())
        {
            double const number = value.get<double>();
            if (std::isfinite(number) && number == std::floor(number) && number >= double(LOWEST) &&
                number <= double(HIGHEST))
                return static_cast<std::int64_t>(number);
        }
    }
    throw RpcError(errc::INVALID_PARAMS,
                   std::string("\"") + name +
                       "\" must be an integer from -2147483648 to 2147483647");
}

Dispatcher::Dispatcher(Send send, Log log) : m_send(std::move(send)), m_log(std::move(log)) {}

void Dispatcher::onRequest(std::string method, RequestHandler handler)
{
    m_requests[std::move(method)] = std::move(handler);
}

void Dispatcher::onNotification(std::string method, NotificationHandler handler)
{
    m_notifications[std::move(method)] = std::move(handler);
}

void Dispatcher::waiting(Json const& id)
{
    if (!isId(id))
        return;
    std::lock_guard lock(m_cancelMutex);
    // The serialized form keeps the number 1 and the string "1" apart. An id queued twice is
    // entered twice.
    m_waiting.insert(id.dump());
}

void Dispatcher::cancel(Json const& id)
{
    if (!isId(id))
        return;
    std::string const key = id.dump();
    std::lock_guard lock(m_cancelMutex);
    if (m_waiting.contains(key))
        m_cancelled.insert(key);
}

bool Dispatcher::takeCancelled(Json const& id)
{
    std::string const key = id.dump();
    std::lock_guard lock(m_cancelMutex);
    // Erased by iterator, since erasing by key would drop every queued request with the same id,
    // and a later cancel for the second would be forgotten.
    if (auto const at = m_waiting.find(key); at != m_waiting.end())
        m_waiting.erase(at);
    return m_cancelled.erase(key) > 0;
}

void Dispatcher::handle(Incoming const& message)
{
    if (m_state == State::Exited)
        return;
    switch (message.kind)
    {
    case Incoming::Kind::Invalid:
        m_send(message.error);
        return;
    case Incoming::Kind::Response:
        return; // our requests need no answer
    case Incoming::Kind::Request:
        handleRequest(message);
        return;
    case Incoming::Kind::Notification:
        handleNotification(message);
        return;
    }
}

void Dispatcher::handleRequest(Incoming const& message)
{
    Json const& id = message.id;
    // Asked before the state is looked at, so that each request that gets here leaves the waiting
    // list, even one that is refused below.
    if (takeCancelled(id))
    {
        m_send(makeError(id, errc::REQUEST_CANCELLED, "cancelled"));
        return;
    }
    bool const isInitialize = message.method == "initialize";
    if (m_state == State::Starting && !isInitialize)
    {
        m_send(makeError(id, errc::SERVER_NOT_INITIALIZED, "the server is not initialized yet"));
        return;
    }
    if (m_state == State::ShuttingDown)
    {
        m_send(makeError(id, errc::INVALID_REQUEST, "the server is shutting down"));
        return;
    }
    if (m_state != State::Starting && isInitialize)
    {
        m_send(makeError(id, errc::INVALID_REQUEST, "the server is initialized already"));
        return;
    }
    auto const handler = m_requests.find(message.method);
    if (handler == m_requests.end())
    {
        m_send(makeError(id, errc::METHOD_NOT_FOUND, "unknown method " + message.method));
        return;
    }
    // The handler's exceptions are sorted from the special to the general: Json::exception is
    // itself a std::exception, and behind the last catch it would be answered as an internal
    // error.
    Json result;
    try
    {
        result = handler->second(message.params);
    }
    catch (RpcError const& error)
    {
        m_send(makeError(id, error.code(), error.what()));
        return;
    }
    catch (Json::exception const& error)
    {
        m_send(makeError(id, errc::INVALID_PARAMS, error.what()));
        return;
    }
    catch (std::exception const& error)
    {
        m_send(makeError(id, errc::INTERNAL_ERROR, error.what()));
        return;
    }
    // The state moves only when the handler returned: an initialize that threw leaves Starting,
    // and the client may try again. It moves before the answer is sent, so the new state holds by
    // the time the client reads it.
    if (isInitialize)
        m_state = State::Running;
    else if (message.method == "shutdown")
        m_state = State::ShuttingDown;
    m_send(makeResponse(id, std::move(result)));
}

void Dispatcher::handleNotification(Incoming const& message)
{
    if (message.method == "exit")
    {
        // Read before the state is overwritten, which would make every exit look like one without
        // a shutdown.
        m_exitCode = m_state.load() == State::ShuttingDown ? 0 : 1;
        m_state = State::Exited;
        if (auto const handler = m_notifications.find("exit"); handler != m_notifications.end())
            handler->second(message.params);
        return;
    }
    // Handled ahead of the state check, so a cancel counts in every state but Exited.
    if (message.method == "$/cancelRequest")
    {
        if (message.params.is_object() && message.params.contains("id"))
            cancel(message.params["id"]);
        return;
    }
    if (m_state != State::Running)
        return;
    auto const handler = m_notifications.find(message.method);
    if (handler == m_notifications.end())
        return; // "$/..." and unknown notifications may be ignored
    try
    {
        handler->second(message.params);
    }
    catch (std::exception const& error)
    {
        if (m_log)
            m_log(message.method + ": " + error.what());
    }
}
} // namespace quillproof::lsp
