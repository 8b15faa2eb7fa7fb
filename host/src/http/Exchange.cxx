// linguistic::http::post and get over libcurl.
//
// Each thread keeps one easy handle for its whole life: the handle owns the
// connection cache, so consecutive exchanges of a thread to one server reuse a
// kept-alive connection (less than half the cost of a fresh handle per
// exchange). curl_easy_reset after each exchange clears its options but keeps
// the connections, the DNS cache and the TLS sessions.
#include <linguistic/http.hxx>

#include <curl/curl.h>

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <cctype>
#include <exception>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <string_view>

namespace linguistic::http
{
namespace
{
constexpr char PROTOCOLS[] = "http,https";
// Far beyond any sensible exchange, and small enough that milliseconds fit a long.
constexpr std::int64_t MAX_TIMEOUT_SECONDS = 365LL * 24 * 3600;

CURLcode initCurl()
{
    static std::once_flag once;
    static CURLcode result = CURLE_OK;
    std::call_once(once, [] { result = curl_global_init(CURL_GLOBAL_DEFAULT); });
    return result;
}

// The calling thread's handle, made on first use and cleaned up when the thread ends.
class ThreadHandle
{
public:
    ThreadHandle() = default;
    ThreadHandle(ThreadHandle const&) = delete;
    ThreadHandle& operator=(ThreadHandle const&) = delete;
    ~ThreadHandle()
    {
        if (m_curl)
            curl_easy_cleanup(m_curl);
    }

    // Null when libcurl cannot make a handle.
    CURL* get()
    {
        if (!m_curl)
            m_curl = curl_easy_init();
        else
            curl_easy_reset(m_curl);
        return m_curl;
    }

private:
    CURL* m_curl = nullptr;
};

thread_local ThreadHandle t_handle;

struct SlistDeleter
{
    void operator()(curl_slist* list) const noexcept { curl_slist_free_all(list); }
};
using Slist = std::unique_ptr<curl_slist, SlistDeleter>;

struct UrlDeleter
{
    void operator()(CURLU* url) const noexcept { curl_url_cleanup(url); }
};

struct CurlStringDeleter
{
    void operator()(char* text) const noexcept { curl_free(text); }
};

void append(Slist& list, char const* line)
{
    curl_slist* longer = curl_slist_append(list.get(), line);
    if (!longer)
        throw std::bad_alloc();
    list.release();
    list.reset(longer);
}

// A line break would start another header line; a NUL would cut the text short.
bool breaksLine(std::string_view text)
{
    return text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

bool isLoopbackHost(std::string host)
{
    std::transform(host.begin(), host.end(), host.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (!host.empty() && host.back() == '.')
        host.pop_back();
    // libcurl answers "localhost" and its subdomains itself, with loopback addresses.
    std::string_view const name = host;
    if (name == "localhost" || name.ends_with(".localhost"))
        return true;
    in_addr v4{};
    if (inet_pton(AF_INET, host.c_str(), &v4) == 1)
        return (ntohl(v4.s_addr) >> 24) == 127;
    if (name.size() > 2 && name.front() == '[' && name.back() == ']')
    {
        std::string inner(name.substr(1, name.size() - 2));
        inner = inner.substr(0, inner.find('%')); // a zone index does not matter
        in6_addr v6{};
        if (inet_pton(AF_INET6, inner.c_str(), &v6) != 1)
            return false;
        if (IN6_IS_ADDR_LOOPBACK(&v6))
            return true;
        return IN6_IS_ADDR_V4MAPPED(&v6) && v6.s6_addr[12] == 127;
    }
    return false;
}

// Parses the URL as libcurl will; false with a message when it is no URL at all.
bool checkUrl(char const* url, bool& loopback, std::string& message)
{
    std::unique_ptr<CURLU, UrlDeleter> parsed(curl_url());
    if (!parsed)
        throw std::bad_alloc();
    CURLUcode rc = curl_url_set(parsed.get(), CURLUPART_URL, url, 0);
    if (rc == CURLUE_OUT_OF_MEMORY)
        throw std::bad_alloc();
    if (rc != CURLUE_OK)
    {
        message = std::string("bad URL: ") + curl_url_strerror(rc);
        return false;
    }
    char* rawHost = nullptr;
    rc = curl_url_get(parsed.get(), CURLUPART_HOST, &rawHost, 0);
    std::unique_ptr<char, CurlStringDeleter> host(rawHost);
    if (rc == CURLUE_OUT_OF_MEMORY)
        throw std::bad_alloc();
    loopback = rc == CURLUE_OK && host && isLoopbackHost(host.get());
    return true;
}

// One log line: no line breaks, no trailing blanks.
std::string oneLine(std::string text)
{
    std::replace_if(
        text.begin(), text.end(), [](char c) { return c == '\r' || c == '\n'; }, ' ');
    while (!text.empty() && text.back() == ' ')
        text.pop_back();
    return text;
}

struct Receiver
{
    std::string body;
    bool tooLarge = false;
    std::exception_ptr failure;
};

std::size_t receive(char* data, std::size_t size, std::size_t count, void* userData)
{
    auto& receiver = *static_cast<Receiver*>(userData);
    std::size_t const bytes = size * count;
    if (bytes > MAX_RESPONSE_BYTES - receiver.body.size())
    {
        receiver.tooLarge = true;
        return 0; // ends the exchange with CURLE_WRITE_ERROR
    }
    try
    {
        receiver.body.append(data, bytes);
    }
    catch (std::bad_alloc const&)
    {
        receiver.failure = std::current_exception();
        return 0;
    }
    return bytes;
}

// Sets a handle's options one after another and keeps the first refusal: a
// libcurl that refuses the protocol, redirect or TLS options must not run the
// exchange without them.
class OptionSetter
{
public:
    explicit OptionSetter(CURL* curl) : m_curl(curl) {}

    template <class Value> void set(CURLoption option, Value value)
    {
        if (!m_refusal.empty())
            return;
        if (CURLcode const rc = curl_easy_setopt(m_curl, option, value); rc != CURLE_OK)
        {
            curl_easyoption const* const known = curl_easy_option_by_id(option);
            m_refusal = std::string("libcurl refused the option CURLOPT_") +
                        (known ? known->name : std::to_string(option).c_str()) + ": " +
                        curl_easy_strerror(rc);
        }
    }
    // Empty while every option was taken.
    std::string const& refusal() const { return m_refusal; }

private:
    CURL* const m_curl;
    std::string m_refusal;
};

Response failed(std::string message)
{
    Response response;
    response.message = OString(message);
    return response;
}

Response exchange(Request const& request, bool isPost)
{
    std::string const url = request.url.toStdUtf8();
    bool loopback = false;
    std::string message;
    if (url.find('\0') != std::string::npos)
        return failed("bad URL: NUL character");
    if (!checkUrl(url.c_str(), loopback, message))
        return failed(message);
    if (breaksLine(request.contentType.view()) ||
        std::any_of(request.extraList.begin(), request.extraList.end(),
                    [](OString const& line) { return breaksLine(line.view()); }))
        return failed("header line with a line break or NUL");

    if (CURLcode rc = initCurl(); rc != CURLE_OK)
        return failed(std::string("libcurl not ready: ") + curl_easy_strerror(rc));
    CURL* curl = t_handle.get();
    if (!curl)
        return failed("libcurl gave no handle");

    Slist headers;
    // Without this libcurl waits up to a second for "100 Continue" before a
    // larger body, which a server speaking HTTP/1.0 never sends.
    append(headers, "Expect:");
    // An empty value removes the header libcurl would add for a POST.
    append(headers, ("Content-Type: " + request.contentType.toStdString()).c_str());
    for (OString const& line : request.extraList)
        append(headers, line.getStr());

    Receiver receiver;
    receiver.body.reserve(16 * 1024);
    char errorText[CURL_ERROR_SIZE] = {};
    std::int64_t const seconds = std::clamp<std::int64_t>(request.timeout, 1, MAX_TIMEOUT_SECONDS);

    OptionSetter options(curl);
    options.set(CURLOPT_URL, url.c_str());
    options.set(CURLOPT_NOSIGNAL, 1L);
    options.set(CURLOPT_ERRORBUFFER, errorText);
    options.set(CURLOPT_PROTOCOLS_STR, PROTOCOLS);
    options.set(CURLOPT_REDIR_PROTOCOLS_STR, PROTOCOLS);
    options.set(CURLOPT_FOLLOWLOCATION, 1L);
    options.set(CURLOPT_MAXREDIRS, MAX_REDIRECTS);
    options.set(CURLOPT_TIMEOUT_MS, static_cast<long>(seconds * 1000));
    options.set(CURLOPT_SSL_VERIFYPEER, request.verifyTLS ? 1L : 0L);
    options.set(CURLOPT_SSL_VERIFYHOST, request.verifyTLS ? 2L : 0L);
    if (loopback)
        options.set(CURLOPT_NOPROXY, "*");
    options.set(CURLOPT_HTTPHEADER, headers.get());
    options.set(CURLOPT_WRITEFUNCTION, receive);
    options.set(CURLOPT_WRITEDATA, &receiver);
    if (isPost)
    {
        // The request outlives the exchange, so libcurl may read the bytes in place.
        options.set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.getLength()));
        options.set(CURLOPT_POSTFIELDS, request.body.getStr());
    }
    else
        options.set(CURLOPT_HTTPGET, 1L);

    if (!options.refusal().empty())
    {
        // The options point into this frame; the kept handle must not hold them.
        curl_easy_reset(curl);
        return failed(options.refusal());
    }

    CURLcode const rc = curl_easy_perform(curl);
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    // The options point into this frame; the kept handle must not hold them.
    curl_easy_reset(curl);
    errorText[CURL_ERROR_SIZE - 1] = '\0';
    if (receiver.failure)
        std::rethrow_exception(receiver.failure);
    if (rc == CURLE_OUT_OF_MEMORY)
        throw std::bad_alloc();

    Response response;
    response.status = status;
    if (rc != CURLE_OK)
    {
        if (receiver.tooLarge)
            message = "answer larger than " + std::to_string(MAX_RESPONSE_BYTES) + " bytes";
        else if (errorText[0] != '\0')
            message = errorText;
        else
            message = curl_easy_strerror(rc);
    }
    else if (status < 200 || status > 299)
        message = "HTTP status " + std::to_string(status);
    else
        response.ok = true;
    response.message = OString(oneLine(std::move(message)));
    response.body = std::move(receiver.body);
    return response;
}
} // namespace

Response post(Request const& request)
{
    return exchange(request, true);
}

Response get(Request const& request)
{
    return exchange(request, false);
}
} // namespace linguistic::http
